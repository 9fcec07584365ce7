// Every control of the kit in each of its states, light and dark, drawn and compared with
// the reviewed images in tests/fixtures/ui-kit (a changed look is a reviewed change of
// those images), beside the rules each sheet shows, asserted on the widgets drawn: each
// control at the size it asks for, its face and the marks around it in the colours its
// look table names for the state, its text whole, the slider's knob at its value, the
// severity glyphs in their colours, every icon inside its box and unlike the others, the
// open list under its button with its side list beside it.
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <QFontMetricsF>
#include <QGridLayout>
#include <QLabel>

#include <gtest/gtest.h>

#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/controls/segments.h"
#include "app/ui/kit/controls/toggles.h"
#include "app/ui/kit/icons/icon.h"
#include "app/ui/kit/icons/severity_label.h"
#include "app/ui/kit/popup/popup_list_button.h"
#include "app/ui/kit/popup/popup_list_host.h"
#include "app/ui/kit/sliders/detent_slider.h"
#include "tests/app/ui/kit/kit_fixture.h"
#include "tests/app/ui/kit/reference_image.h"
#include "tests/app/ui/kit/shown_whole.h"

namespace korvel::app::ui {

// Names the appearance in test output.
void PrintTo(Appearance appearance, std::ostream* out) {
    *out << (appearance == Appearance::dark ? "dark" : "light");
}

namespace {

using testing::Face;

const std::vector<std::optional<ControlState>> kStates{ControlState::rest, ControlState::hover, ControlState::pressed,
                                                       ControlState::focus, ControlState::disabled};

using Maker = std::function<QWidget*()>;
// The look a row's control draws for a phase, from its style's table; none where the
// table is not the control's whole face (a tick box's box beside its label).
using LookOf = std::function<std::optional<ControlLook>(const ControlPhase&)>;

struct Row {
    Maker make;
    LookOf look = [](const ControlPhase&) { return std::nullopt; };
    // Whether the face shows just inside the frame's left edge (a link's text starts there).
    bool edgeShowsFace = true;
};

// A drawn sheet: the face, its picture, and each cell's control by row and column.
struct Sheet {
    std::unique_ptr<Face> face;
    QImage image;
    std::vector<std::vector<QWidget*>> controls;
};

// One row per control, one column per forced state; each control sits in a cell of its own
// that carries the state.
Sheet sheet(Appearance appearance, const std::vector<Row>& rows, const std::vector<std::optional<ControlState>>& states) {
    Sheet drawn{std::make_unique<Face>(appearance), {}, {}};
    Face& face = *drawn.face;
    auto* grid = new QGridLayout(&face);
    grid->setContentsMargins(8, 8, 8, 8);
    grid->setSpacing(2);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        drawn.controls.emplace_back();
        for (std::size_t c = 0; c < states.size(); ++c) {
            auto* cell = new QWidget;
            auto* inner = new QGridLayout(cell);
            inner->setContentsMargins(0, 0, 0, 0);
            QWidget* control = rows[r].make();
            inner->addWidget(control, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
            if (states[c]) ControlEnvironment::force(cell, states[c]);
            grid->addWidget(cell, static_cast<int>(r), static_cast<int>(c), Qt::AlignLeft | Qt::AlignVCenter);
            drawn.controls.back().push_back(control);
        }
    }
    face.adjustSize();
    face.show();
    face.grab();
    EXPECT_TRUE(face.clock.settle());
    drawn.image = face.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    return drawn;
}

// `over` laid on the opaque `under` at `alpha` (of 0 to 1), as a painter's source-over does.
QColor laid(QColor under, QColor over, double alpha) {
    const double a = over.alphaF() * alpha;
    auto mix = [&](int u, int o) { return static_cast<int>(std::lround(u * (1 - a) + o * a)); };
    return QColor(mix(under.red(), over.red()), mix(under.green(), over.green()), mix(under.blue(), over.blue()));
}

::testing::AssertionResult near(QColor drawn, QColor expected, int levels) {
    const int off = testing::channelOff(drawn.rgb(), expected.rgb());
    if (off <= levels) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "drawn " << drawn.name().toStdString() << ", the table names "
                                         << expected.name().toStdString() << " (" << off << " levels off)";
}

// Every control of the sheet lies at the size it asks for, and draws what its look table
// names for its column's state: its face's fill just inside its frame's left edge, and
// just outside it the focus ring and the hover's glow where the look has them, the bare
// surface where it has neither, all at the look's opacity.
void expectDrawnAsTheirLooks(const Sheet& drawn, const std::vector<Row>& rows,
                             const std::vector<std::optional<ControlState>>& states, Appearance appearance) {
    const QColor surface = Theme::surface.color(appearance);
    int looked = 0;
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < states.size(); ++c) {
            QWidget* widget = drawn.controls[r][c];
            SCOPED_TRACE(std::string(widget->metaObject()->className()) + " row " + std::to_string(r) + ", column " +
                         std::to_string(c));
            EXPECT_EQ(widget->size(), widget->sizeHint().expandedTo(widget->minimumSize()).boundedTo(widget->maximumSize()));
            auto* control = dynamic_cast<Control*>(widget);
            const std::optional<ControlLook> look =
                rows[r].look(states[c] ? ControlPhase::forced(*states[c]) : ControlPhase{});
            if (!control || !look || look->gradient || look->shadow) continue;
            ++looked;
            const QRectF frame = control->frame().translated(widget->mapTo(drawn.face.get(), QPoint(0, 0)));
            const int middle = static_cast<int>(frame.center().y());
            QColor face = surface;
            if (look->fill) {
                QColor fill = look->fill->scaled(look->brightness).color(appearance);
                face = laid(surface, fill, look->fillOpacity * look->opacity);
            }
            if (rows[r].edgeShowsFace) {
                EXPECT_TRUE(near(drawn.image.pixelColor(static_cast<int>(frame.left()) + 4, middle), face, 3)) << "its face";
            }
            QColor mark = surface;
            if (look->glow) mark = laid(mark, Theme::accentEdge.color(appearance), look->opacity);
            if (look->ring) mark = laid(mark, Theme::accentInk.color(appearance), look->opacity);
            EXPECT_TRUE(near(drawn.image.pixelColor(static_cast<int>(frame.left()) - 2, middle), mark, 3))
                << "beside its frame" << (look->ring ? ", its ring" : "");
        }
    EXPECT_GT(looked, 0);
}

// The one-line text of a control fits its frame with `padding` on either side, in the
// weight its look draws it.
::testing::AssertionResult textFits(const Control& control, const QString& text, double padding,
                                    std::optional<QFont::Weight> weight) {
    QFont font = control.font();
    if (weight) font.setWeight(*weight);
    const double needed = QFontMetricsF(font).horizontalAdvance(text) + 2 * padding;
    if (needed <= control.frame().width() + 0.5) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << text.toStdString() << "\" needs " << needed << " pt, its frame is "
                                         << control.frame().width();
}

// How close the pixel nearest to `colour` inside `widget` comes to it, in levels.
int nearestTo(const Sheet& drawn, const QWidget& widget, QColor colour) {
    const QRect box(widget.mapTo(drawn.face.get(), QPoint(0, 0)), widget.size());
    int best = 255;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            best = std::min(best, testing::channelOff(drawn.image.pixel(x, y) | 0xff000000u, colour.rgb()));
    return best;
}

struct Gallery : ::testing::TestWithParam<Appearance> {
    std::string name(const std::string& family) const {
        return family + (GetParam() == Appearance::dark ? "-dark" : "-light");
    }
    QColor onSurface(const Theme::Swatch& swatch) const {
        return laid(Theme::surface.color(GetParam()), swatch.color(GetParam()), 1);
    }
};

const std::size_t kRest = 0;

TEST_P(Gallery, Buttons) {
    auto busy = [](QWidget* w) {
        w->setEnabled(false);
        ControlEnvironment::setBusy(w, QString("Saving…"));
        return w;
    };
    const std::vector<Row> rows{
        {[] { return new ActionButton(ActionButton::Kind::main, "Continue", 34, true); },
         [](const ControlPhase& p) { return ActionButton::mainLook(p); }},
        {[] { return new ActionButton(ActionButton::Kind::control, "Export", 28); },
         [](const ControlPhase& p) { return ActionButton::controlLook(p, false); }},
        {[] {
             auto* b = new ActionButton(ActionButton::Kind::control, "Delete", 28);
             b->setDestructive(true);
             return b;
         },
         [](const ControlPhase& p) { return ActionButton::controlLook(p, true); }},
        {[] { return new ActionButton(ActionButton::Kind::outline, "Learn more", 28, true); },
         [](const ControlPhase& p) { return ActionButton::outlineLook(p); }},
        {[] { return new IconButton(Icon::settings); }, [](const ControlPhase& p) { return IconButton::look(p, Theme::ink); }},
        {[=] { return busy(new ActionButton(ActionButton::Kind::main, "Save", 28)); }},
    };
    const Sheet drawn = sheet(GetParam(), rows, kStates);
    expectDrawnAsTheirLooks(drawn, rows, kStates, GetParam());
    // Each button is as tall as it was asked to be, and its label (the busy text while its
    // action runs) fits with the padding of that height.
    const double heights[] = {34, 28, 28, 28, IconButton::standardSide, 28};
    const QString labels[] = {"Continue", "Export", "Delete", "Learn more", "", "Saving…"};
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (QWidget* widget : drawn.controls[r]) {
            auto& control = dynamic_cast<Control&>(*widget);
            EXPECT_DOUBLE_EQ(control.frame().height(), heights[r]) << r;
            if (labels[r].isEmpty()) continue;
            const auto look = rows[r == 5 ? 0 : r].look(ControlPhase::forced(ControlState::rest));
            EXPECT_TRUE(textFits(control, labels[r], ActionButton::padding(heights[r]), look->weight)) << r;
        }
    // The destructive label is drawn in the error colour, on the control's grey.
    const QColor grey = laid(Theme::surface.color(GetParam()), Theme::wash.color(GetParam()), 1);
    EXPECT_LE(nearestTo(drawn, *drawn.controls[2][kRest], laid(grey, Theme::error.color(GetParam()), 1)), 12);
    EXPECT_GT(nearestTo(drawn, *drawn.controls[1][kRest], laid(grey, Theme::error.color(GetParam()), 1)), 40);
    testing::expectMatchesReference(drawn.image, name("buttons"));
}

TEST_P(Gallery, RowsLinksAndChips) {
    auto wide = [](QWidget* w) {
        w->setFixedWidth(160);
        return w;
    };
    const std::vector<Row> rows{
        {[] { return new TextLink("Open settings", true); }, [](const ControlPhase& p) { return TextLink::look(p, false); },
         false},
        {[] {
             auto* link = new TextLink("Forget phone");
             link->setDestructive(true);
             return link;
         },
         [](const ControlPhase& p) { return TextLink::look(p, true); }, false},
        {[=] { return wide(new ListRow("Flat")); }, [](const ControlPhase& p) { return ListRow::look(p, false, false); }},
        {[=] { return wide(new ListRow("Bass boost", true)); }, [](const ControlPhase& p) { return ListRow::look(p, true, false); }},
        {[=] { return wide(new ListRow("Menu row", false, true, 24)); },
         [](const ControlPhase& p) { return ListRow::look(p, false, true); }},
        {[=] { return wide(new RaisedRow("Limiter")); }, [](const ControlPhase& p) { return RaisedRow::lookFor(p); }},
        {[=] { return wide(new BackRow("Sound")); }, [](const ControlPhase& p) { return BackRow::lookFor(p); }},
        {[] { return new AccentRingButton("Get started", 34); }, [](const ControlPhase& p) { return AccentRingButton::lookFor(p); }},
        {[] { return new PlainIconButton(Icon::undo); }, [](const ControlPhase& p) { return PlainIconButton::lookFor(p); }},
        {[] { return new PlainIconButton(Icon::explanation, std::nullopt); }},
        {[] { return new BandChip("1 kHz", Theme::bandColor(1000)); }, [](const ControlPhase& p) { return BandChip::look(p, false); }},
        {[] { return new BandChip("63", Theme::bandColor(63), true, true); },
         [](const ControlPhase& p) { return BandChip::look(p, true); }},
        {[] { return new AddBandButton; }, [](const ControlPhase& p) { return AddBandButton::lookFor(p); }},
    };
    const Sheet drawn = sheet(GetParam(), rows, kStates);
    expectDrawnAsTheirLooks(drawn, rows, kStates, GetParam());
    // The rows take the width they were given, in every state.
    for (std::size_t r : {2, 3, 4, 5, 6})
        for (QWidget* row : drawn.controls[r]) EXPECT_EQ(row->width(), 160) << r;
    // A picked band chip is outlined in its band's colour, one not picked shows none; the
    // destructive link is drawn in the error colour.
    EXPECT_GT(nearestTo(drawn, *drawn.controls[10][kRest], onSurface(Theme::bandColor(1000))), 40);
    EXPECT_LE(nearestTo(drawn, *drawn.controls[11][kRest], onSurface(Theme::bandColor(63))), 6);
    EXPECT_LE(nearestTo(drawn, *drawn.controls[1][kRest], onSurface(Theme::error)), 12);
    testing::expectMatchesReference(drawn.image, name("rows"));
}

TEST_P(Gallery, Toggles) {
    auto on = [] { return Binding<bool>::kept(true); };
    auto off = [] { return Binding<bool>::kept(false); };
    const std::vector<Row> rows{
        {[=] { return new PillToggle(on(), "Spectrum"); }, [](const ControlPhase& p) { return PillToggle::look(p, true); }},
        {[=] { return new PillToggle(off(), "Spectrum"); }, [](const ControlPhase& p) { return PillToggle::look(p, false); }},
        {[=] { return new PillToggle(on(), Icon::keepOpen, "Keep open"); },
         [](const ControlPhase& p) { return PillToggle::look(p, true); }},
        {[=] { return new PillToggle(off(), Icon::keepOpen, "Keep open"); },
         [](const ControlPhase& p) { return PillToggle::look(p, false); }},
        {[=] { return new OnOffSwitch(on(), true, "Equaliser"); }},
        {[=] { return new OnOffSwitch(off(), true); }},
        {[=] { return new OnOffSwitch(on(), false); }},
        {[=] { return new TickBox(on(), "Start at login"); }},
        {[=] { return new TickBox(off(), "Start at login"); }},
    };
    const Sheet drawn = sheet(GetParam(), rows, kStates);
    expectDrawnAsTheirLooks(drawn, rows, kStates, GetParam());
    // What is on shows its accent at rest (a pill its dot, the main switch its full
    // accent, another switch and a tick box the ticked accent); what is off never does,
    // but for the focus ring.
    const std::pair<std::size_t, std::size_t> onAndOff[] = {{0, 1}, {4, 5}, {6, 5}, {7, 8}};
    const Theme::Swatch accents[] = {Theme::accentInk, Theme::accent, Theme::accentTicked, Theme::accentTicked};
    for (std::size_t i = 0; i < std::size(onAndOff); ++i) {
        const auto [onRow, offRow] = onAndOff[i];
        const QColor accent = onSurface(accents[i]);
        EXPECT_LE(nearestTo(drawn, *drawn.controls[onRow][kRest], accent), 6) << onRow;
        for (std::size_t c = 0; c < kStates.size(); ++c) {
            if (kStates[c] == ControlState::focus) continue;
            EXPECT_GT(nearestTo(drawn, *drawn.controls[offRow][c], accent), 40) << offRow;
        }
    }
    // A pill's label fits it.
    for (QWidget* pill : drawn.controls[0])
        EXPECT_TRUE(textFits(dynamic_cast<Control&>(*pill), "Spectrum", 9, PillToggle::look({}, true).weight));
    testing::expectMatchesReference(drawn.image, name("toggles"));
}

TEST_P(Gallery, FieldsSegmentsAndSliders) {
    auto value = [] { return QString("Headphones"); };
    auto none = [] { return std::vector<PopUpEntry>{}; };
    auto field = [](const ControlPhase& p) { return PopUpListButton::fieldLook(p); };
    const std::vector<Row> rows{
        {[=] { return new PopUpListButton("Output", value, none); }, field},
        {[=] { return new PopUpListButton("Output", value, none, PopUpListButton::Look::field(PopUpStyle::Size::compact)); },
         field},
        {[=] { return new PopUpListButton("Output", value, none, PopUpListButton::Look::field(PopUpStyle::Size::tight)); },
         field},
        {[=] { return new PopUpListButton("Preset", value, none, PopUpListButton::Look::bareText()); },
         [](const ControlPhase& p) { return PopUpListButton::bareLook(p); }},
        {[=] { return new PopUpListButton("More", Icon::more, none); }},
        {[] {
             return Segments::over(Binding<int>::kept(1), std::vector<std::pair<int, QString>>{{0, "Low"}, {1, "Mid"}, {2, "High"}});
         },
         [](const ControlPhase& p) { return Segments::fieldLook(p); }, false},
        {[] {
            auto* slider = new DetentSlider(Binding<double>::kept(3), {-12, 12, SliderScale::linear, {}, 0, Detents::step(1), 3});
            slider->setFixedWidth(150);
            return slider;
        }},
        {[] {
            auto* slider = new DetentSlider(Binding<double>::kept(0.7), {});
            slider->setFixedWidth(150);
            return slider;
        }},
    };
    const Sheet drawn = sheet(GetParam(), rows, kStates);
    expectDrawnAsTheirLooks(drawn, rows, kStates, GetParam());
    // Each field has room for its whole value.
    for (std::size_t r : {0, 1, 2, 3})
        for (QWidget* popUp : drawn.controls[r]) EXPECT_TRUE(textFits(dynamic_cast<Control&>(*popUp), "Headphones", 0, {})) << r;
    // The slider's knob sits where its value lies along its travel (the width less the
    // mark room on each side and the knob): 3 of -12 to 12, 0.7 of 0 to 1.
    const double fractions[] = {15.0 / 24, 0.7};
    const double reach = Theme::ControlStates::markReach;
    for (std::size_t r : {6, 7})
        for (QWidget* widget : drawn.controls[r]) {
            auto& slider = dynamic_cast<DetentSlider&>(*widget);
            const double travel = slider.width() - 2 * reach - DetentSlider::knobWidth;
            EXPECT_NEAR(slider.knobRect().center().x(), reach + DetentSlider::knobWidth / 2 + fractions[r - 6] * travel, 0.5)
                << r;
        }
    testing::expectMatchesReference(drawn.image, name("fields"));
}

TEST_P(Gallery, LabelsAndReadouts) {
    const std::vector<Row> rows{
        {[] { return new SeverityLabel("The output is clipping.", Severity::warning); }},
        {[] { return new SeverityLabel("The engine stopped.", Severity::error, Theme::inkSecondary); }},
        {[] { return new Readout("-3.5 dB", {"-12.0 dB"}); }},
    };
    const Sheet drawn = sheet(GetParam(), rows, {std::nullopt});
    // Each label shows its whole text, its glyph in its severity's colour; the readout keeps
    // room for the widest text it names.
    for (std::size_t r : {0, 1}) {
        auto& label = dynamic_cast<SeverityLabel&>(*drawn.controls[r][0]);
        EXPECT_TRUE(testing::shownWhole(label));
        const QColor glyph = laid(Theme::surface.color(GetParam()), SeverityLabel::glyphColour(label.severity(), GetParam()), 1);
        EXPECT_LE(nearestTo(drawn, label, glyph), 6) << r;
    }
    QWidget& readout = *drawn.controls[2][0];
    EXPECT_GE(readout.width(), QFontMetricsF(readout.font()).horizontalAdvance("-12.0 dB"));
    testing::expectMatchesReference(drawn.image, name("labels"));
}

TEST_P(Gallery, EveryIcon) {
    Face face(GetParam());
    face.setFixedSize(16 * 28 + 8, 4 * 28 + 8);
    face.show();
    QImage image = face.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    auto box = [](int i) { return QRect(4 + (i % 16) * 28 + 4, 4 + (i / 16) * 28 + 4, 20, 20); };
    for (int i = 0; i < kIconCount; ++i) Icons::paint(p, static_cast<Icon>(i), QRectF(box(i)), Theme::ink.color(GetParam()));
    p.end();
    // Every icon draws inside its box (a pixel of edge at most) and nothing beside it in its
    // cell, and no two icons are alike.
    const QColor surface = Theme::surface.color(GetParam());
    auto inked = [&](int x, int y) { return !near(image.pixelColor(x, y), surface, 6); };
    std::vector<QImage> drawn;
    for (int i = 0; i < kIconCount; ++i) {
        SCOPED_TRACE(i);
        const QRect inside = box(i).adjusted(-1, -1, 1, 1);
        int in = 0, out = 0;
        for (int y = inside.top() - 3; y <= inside.bottom() + 3; ++y)
            for (int x = inside.left() - 3; x <= inside.right() + 3; ++x)
                if (inked(x, y)) ++(inside.contains(x, y) ? in : out);
        EXPECT_GT(in, 10) << "an icon drawn empty";
        EXPECT_EQ(out, 0) << "drawn outside its box";
        drawn.push_back(image.copy(box(i)));
        for (int j = 0; j < i; ++j) EXPECT_NE(drawn[i], drawn[j]) << "drawn as icon " << j;
    }
    testing::expectMatchesReference(image, name("icons"));
}

TEST_P(Gallery, AnOpenListWithItsSideList) {
    Face face(GetParam());
    face.setFixedSize(420, 300);
    PopUpListHost* host = PopUpListHost::install(&face);
    host->lists().afterRest = [](std::function<void()> task) { task(); };
    auto entries = [] {
        std::vector<PopUpEntry> list;
        list.push_back(PopUpEntry::heading("Presets"));
        PopUpItem flat{.title = "Flat", .ticked = true};
        list.push_back(PopUpEntry::item(flat));
        list.push_back(PopUpEntry::item(PopUpItem{.title = "Rename…", .icon = Icon::rename, .shortcut = QString("F2")}));
        list.push_back(PopUpEntry::item(PopUpItem{.title = "Unavailable", .enabled = false}));
        list.push_back(PopUpEntry::separator());
        list.push_back(PopUpEntry::sideList("Export as", Icon::exportFile, std::nullopt,
                                            {PopUpEntry::item(PopUpItem{.title = "Text"}),
                                             PopUpEntry::item(PopUpItem{.title = "Graphic", .ticked = true})}));
        list.push_back(PopUpEntry::item(PopUpItem{.title = "Delete", .icon = Icon::remove, .destructive = true}));
        list.push_back(PopUpEntry::note("Changes are saved at once."));
        return list;
    };
    auto* button = new PopUpListButton("Preset", [] { return QString("Flat"); }, entries);
    button->setParent(&face);
    button->move(12, 12);
    face.show();
    button->toggle();
    host->lists().openSide(5);
    const QImage image = face.grab().toImage();
    // The list lies inside the window, with its rows inside it; the side list to its right,
    // over no more than the list's 5 pt edge, inside the window too, its first row level with
    // the row that opened it.
    const PopUpLists& lists = host->lists();
    const QRectF window(QPointF(0, 0), QSizeF(face.size()));
    EXPECT_TRUE(window.contains(lists.listFrame));
    EXPECT_TRUE(window.contains(lists.sideFrame));
    for (const auto& [index, row] : lists.rowFrames) EXPECT_TRUE(lists.listFrame.contains(row)) << index;
    for (const auto& [index, row] : lists.sideRowFrames) EXPECT_TRUE(lists.sideFrame.contains(row)) << index;
    EXPECT_GE(lists.sideFrame.left(), lists.listFrame.right() - 5);
    ASSERT_TRUE(lists.rowFrames.count(5) && !lists.sideRowFrames.empty());
    EXPECT_NEAR(lists.sideRowFrames.begin()->second.top(), lists.rowFrames.at(5).top(), 1);
    testing::expectMatchesReference(image, name("popup-list"));
}

INSTANTIATE_TEST_SUITE_P(Appearances, Gallery, ::testing::Values(Appearance::light, Appearance::dark),
                         [](const auto& info) { return info.param == Appearance::dark ? "Dark" : "Light"; });

}  // namespace
}  // namespace korvel::app::ui
