// Every control of the kit in each of its states, light and dark, drawn and compared with
// the reviewed images in tests/fixtures/ui-kit. A changed look is a reviewed change of
// those images.
#include <functional>
#include <ostream>
#include <string>
#include <vector>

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

// One row per control, one column per forced state; each control sits in a cell of its own
// that carries the state.
QImage sheet(Appearance appearance, const std::vector<Maker>& rows, const std::vector<std::optional<ControlState>>& states) {
    Face face(appearance);
    auto* grid = new QGridLayout(&face);
    grid->setContentsMargins(8, 8, 8, 8);
    grid->setSpacing(2);
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < states.size(); ++c) {
            auto* cell = new QWidget;
            auto* inner = new QGridLayout(cell);
            inner->setContentsMargins(0, 0, 0, 0);
            QWidget* control = rows[r]();
            inner->addWidget(control, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
            if (states[c]) ControlEnvironment::force(cell, states[c]);
            grid->addWidget(cell, static_cast<int>(r), static_cast<int>(c), Qt::AlignLeft | Qt::AlignVCenter);
        }
    face.adjustSize();
    face.show();
    face.grab();
    EXPECT_TRUE(face.clock.settle());
    return face.grab().toImage();
}

struct Gallery : ::testing::TestWithParam<Appearance> {
    std::string name(const std::string& family) const {
        return family + (GetParam() == Appearance::dark ? "-dark" : "-light");
    }
};

TEST_P(Gallery, Buttons) {
    auto busy = [](QWidget* w) {
        w->setEnabled(false);
        ControlEnvironment::setBusy(w, QString("Saving…"));
        return w;
    };
    std::vector<Maker> rows{
        [] { return new ActionButton(ActionButton::Kind::main, "Continue", 34, true); },
        [] { return new ActionButton(ActionButton::Kind::control, "Export", 28); },
        [] {
            auto* b = new ActionButton(ActionButton::Kind::control, "Delete", 28);
            b->setDestructive(true);
            return b;
        },
        [] { return new ActionButton(ActionButton::Kind::outline, "Learn more", 28, true); },
        [] { return new IconButton(Icon::settings); },
        [=] { return busy(new ActionButton(ActionButton::Kind::main, "Save", 28)); },
    };
    testing::expectMatchesReference(sheet(GetParam(), rows, kStates), name("buttons"));
}

TEST_P(Gallery, RowsLinksAndChips) {
    auto wide = [](QWidget* w) {
        w->setFixedWidth(160);
        return w;
    };
    std::vector<Maker> rows{
        [] { return new TextLink("Open settings", true); },
        [] {
            auto* link = new TextLink("Forget phone");
            link->setDestructive(true);
            return link;
        },
        [=] { return wide(new ListRow("Flat")); },
        [=] { return wide(new ListRow("Bass boost", true)); },
        [=] { return wide(new ListRow("Menu row", false, true, 24)); },
        [=] { return wide(new RaisedRow("Limiter")); },
        [=] { return wide(new BackRow("Sound")); },
        [] { return new AccentRingButton("Get started", 34); },
        [] { return new PlainIconButton(Icon::undo); },
        [] { return new PlainIconButton(Icon::explanation, std::nullopt); },
        [] { return new BandChip("1 kHz", Theme::bandColor(1000)); },
        [] { return new BandChip("63", Theme::bandColor(63), true, true); },
        [] { return new AddBandButton; },
    };
    testing::expectMatchesReference(sheet(GetParam(), rows, kStates), name("rows"));
}

TEST_P(Gallery, Toggles) {
    auto on = [] { return Binding<bool>::kept(true); };
    auto off = [] { return Binding<bool>::kept(false); };
    std::vector<Maker> rows{
        [=] { return new PillToggle(on(), "Spectrum"); },
        [=] { return new PillToggle(off(), "Spectrum"); },
        [=] { return new PillToggle(on(), Icon::keepOpen, "Keep open"); },
        [=] { return new PillToggle(off(), Icon::keepOpen, "Keep open"); },
        [=] { return new OnOffSwitch(on(), true, "Equaliser"); },
        [=] { return new OnOffSwitch(off(), true); },
        [=] { return new OnOffSwitch(on(), false); },
        [=] { return new TickBox(on(), "Start at login"); },
        [=] { return new TickBox(off(), "Start at login"); },
    };
    testing::expectMatchesReference(sheet(GetParam(), rows, kStates), name("toggles"));
}

TEST_P(Gallery, FieldsSegmentsAndSliders) {
    auto value = [] { return QString("Headphones"); };
    auto none = [] { return std::vector<PopUpEntry>{}; };
    std::vector<Maker> rows{
        [=] { return new PopUpListButton("Output", value, none); },
        [=] { return new PopUpListButton("Output", value, none, PopUpListButton::Look::field(PopUpStyle::Size::compact)); },
        [=] { return new PopUpListButton("Output", value, none, PopUpListButton::Look::field(PopUpStyle::Size::tight)); },
        [=] { return new PopUpListButton("Preset", value, none, PopUpListButton::Look::bareText()); },
        [=] { return new PopUpListButton("More", Icon::more, none); },
        [] {
            return Segments::over(Binding<int>::kept(1), std::vector<std::pair<int, QString>>{{0, "Low"}, {1, "Mid"}, {2, "High"}});
        },
        [] {
            auto* slider = new DetentSlider(Binding<double>::kept(3), {-12, 12, SliderScale::linear, {}, 0, Detents::step(1), 3});
            slider->setFixedWidth(150);
            return slider;
        },
        [] {
            auto* slider = new DetentSlider(Binding<double>::kept(0.7), {});
            slider->setFixedWidth(150);
            return slider;
        },
    };
    testing::expectMatchesReference(sheet(GetParam(), rows, kStates), name("fields"));
}

TEST_P(Gallery, LabelsAndReadouts) {
    std::vector<Maker> rows{
        [] { return new SeverityLabel("The output is clipping.", Severity::warning); },
        [] { return new SeverityLabel("The engine stopped.", Severity::error, Theme::inkSecondary); },
        [] { return new Readout("-3.5 dB", {"-12.0 dB"}); },
    };
    testing::expectMatchesReference(sheet(GetParam(), rows, {std::nullopt}), name("labels"));
}

TEST_P(Gallery, EveryIcon) {
    Face face(GetParam());
    face.setFixedSize(16 * 28 + 8, 4 * 28 + 8);
    face.show();
    QImage image = face.grab().toImage();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < kIconCount; ++i)
        Icons::paint(p, static_cast<Icon>(i), QRectF(4 + (i % 16) * 28 + 4, 4 + (i / 16) * 28 + 4, 20, 20),
                     Theme::ink.color(GetParam()));
    p.end();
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
    testing::expectMatchesReference(face.grab().toImage(), name("popup-list"));
}

INSTANTIATE_TEST_SUITE_P(Appearances, Gallery, ::testing::Values(Appearance::light, Appearance::dark),
                         [](const auto& info) { return info.param == Appearance::dark ? "Dark" : "Light"; });

}  // namespace
}  // namespace korvel::app::ui
