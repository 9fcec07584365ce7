/*
 * The card is built once, in the constructor, from a note and the state of the views at that
 * moment; nothing here updates it later. Name, description, tip and help link go into one column,
 * which is then measured against the height cap and placed either directly or inside a scroll
 * area. The tip is cut into single words so that words and band chips can wrap together in one
 * flow layout. Chips and accessibility actions both end in `pick`, so the two ways of choosing a
 * band do the same thing.
 */
#include "app/ui/panel/preset_about.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/client/app_message.h"
#include "app/store/tips/tips.h"
#include "app/ui/help/help_bubble.h"
#include "app/ui/help/help_link.h"
#include "app/ui/help/tip_why.h"
#include "app/ui/kit/icons/icon.h"
#include "app/ui/kit/layout/flow_layout.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/panel/band_controls.h"
#include "app/ui/panel/panel_model.h"

namespace korvel::app {

namespace {

constexpr int pad = static_cast<int>(ui::Theme::Space::edge);

// One piece of the tip's words, at its single-line size.
class Word final : public QWidget {
public:
    // The font is set here because `sizeHint` measures with it. Mouse events pass through to the
    // widget beneath, as a word is plain text.
    Word(QString text, QWidget* parent) : QWidget(parent), text_(std::move(text)) {
        QFont f = font();
        f.setPixelSize(static_cast<int>(ui::Theme::TextSize::callout));
        setFont(f);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // A trailing space counts in the advance, so a word brings its own gap to the next one.
    // Fractions round up, 31.2 to 32, so that the end of the text is not cut off.
    QSize sizeHint() const override {
        const QFontMetricsF m(font());
        return {static_cast<int>(std::ceil(m.horizontalAdvance(text_))), static_cast<int>(std::ceil(m.height()))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(ui::Theme::ink.color(ui::Appearances::of(this)));
        p.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter, text_);
    }

private:
    QString text_;
};

class Bulb final : public QWidget {
public:
    explicit Bulb(QWidget* parent) : QWidget(parent) { setFixedSize(14, 14); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        ui::Icons::paint(p, ui::Icon::tip, QRectF(rect()), ui::Theme::accentInk.color(ui::Appearances::of(this)));
    }
};

// The tip's row: to accessibility one static text, "Tip: …", its words and chips passed
// over, with one action per named band ("Band 2") that picks it.
class TipRow final : public QWidget {
public:
    using QWidget::QWidget;
    // Action name and what it does, in the order of the note's named bands. Filled while the card
    // is built and read by `TipRowAccessible` on request.
    std::vector<std::pair<QString, std::function<void()>>> picks;
};

class TipRowAccessible final : public QAccessibleWidget {
public:
    explicit TipRowAccessible(TipRow* row) : QAccessibleWidget(row, QAccessible::StaticText) {}
    // The cast holds because the constructor takes nothing but a `TipRow`.
    TipRow* row() const { return static_cast<TipRow*>(widget()); }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QStringList actionNames() const override {
        QStringList names;
        for (const auto& [name, act] : row()->picks) names << name;
        return names;
    }
    void doAction(const QString& name) override {
        // The first entry with that name wins; an unknown name does nothing.
        for (const auto& [named, act] : row()->picks)
            if (named == name) {
                // Picking closes the bubble, which may take the row with it.
                auto pick = act;
                return pick();
            }
    }
};

// `TipRow` has no meta-object of its own, so Qt passes its base class's name here and the object's
// type has to be tested instead. Null leaves other widgets to the remaining factories.
QAccessibleInterface* tipRowAccessibleFor(const QString&, QObject* object) {
    if (auto* row = dynamic_cast<TipRow*>(object)) return new TipRowAccessible(row);
    return nullptr;
}

}  // namespace

// Band segments pass through whole, and the pieces joined again give the original text. "Cut the
// mud" becomes "Cut ", "the ", "mud"; with two spaces, "a  b" becomes "a ", " ", "b". A segment
// with empty words yields no piece.
std::vector<PresetNote::Segment> PresetAbout::pieces(const std::vector<PresetNote::Segment>& segments) {
    std::vector<PresetNote::Segment> cut;
    for (const PresetNote::Segment& segment : segments) {
        if (segment.band) {
            cut.push_back(segment);
            continue;
        }
        std::size_t from = 0;
        while (from < segment.words.size()) {
            const std::size_t space = segment.words.find(' ', from);
            // The space stays with the word before it. Each pass moves on by at least one byte, so
            // the loop also ends on runs of spaces.
            const std::size_t end = space == std::string::npos ? segment.words.size() : space + 1;
            cut.push_back(PresetNote::Segment::text(segment.words.substr(from, end - from)));
            from = end;
        }
    }
    return cut;
}

// The band selection of the presets view, while the store lives.
PresetAbout::SelectBand PresetAbout::selecting(const HeldView<PresetsView>& presets) {
    // The closure holds its own copy of the view and asks whether it is live when a band is
    // picked, which can be long after the card was made.
    return [presets](std::optional<int> band) {
        if (presets.live()) presets->selectBand(band);
    };
}

void PresetAbout::pick(int band, const SelectBand& select, PanelModel* panel, ui::HelpBubble* bubble) {
    // Without a panel the bubble stays open and the band is just selected.
    if (panel && bubble) bubble->close();
    if (select) select(band);
    // A panel on any page but the first stays where it is, so a pick on the tweak page changes the
    // selection alone.
    if (panel && panel->onScreen.peek() && panel->state.peek() == PanelState::glance) panel->move(PanelState::tweak);
}

PresetAbout::PresetAbout(PresetNote note, const HeldView<PresetsView>& presets, const HeldView<GraphView>& graph, PanelModel* panel,
                         ui::HelpBubble* bubble, int cap, QWidget* parent)
    : QWidget(parent), cap_(cap) {
    // The static makes the factory go in once per process, with the first card, before that card
    // creates its tip row.
    static const bool installed = (QAccessible::installFactory(&tipRowAccessibleFor), true);
    (void)installed;
    setObjectName("preset-about");
    // No parent yet: whether this widget or a scroll area takes the column is decided at the end,
    // once its height is known.
    column_ = new QWidget;
    auto* column = new QVBoxLayout(column_);
    column->setContentsMargins(pad, pad, pad, pad);
    column->setSpacing(static_cast<int>(ui::Theme::Space::item));
    // Keeps the column at its layout's natural size, so it is neither stretched nor squeezed by
    // whatever holds it.
    column->setSizeConstraint(QLayout::SetFixedSize);
    auto* heading = new ui::WrappedText(QString::fromStdString(note.name).toUpper(), ui::Theme::TextSize::micro,
                                        ui::Theme::inkSecondary, QFont::DemiBold, column_);
    // The heading is drawn in capitals; accessibility gets the name as it is written.
    heading->setAccessibleName(QString::fromStdString(note.name));
    heading->setFixedWidth(ui::TipWhy::width);
    column->addWidget(heading);
    if (note.about) {
        auto* about = new ui::WrappedText(QString::fromStdString(*note.about), ui::Theme::TextSize::callout,
                                          ui::Theme::ink, QFont::Normal, column_);
        about->setFixedWidth(ui::TipWhy::width);
        column->addWidget(about);
    }
    if (note.tip) {
        auto* row = new TipRow(column_);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(static_cast<int>(ui::Theme::Space::item));
        line->addWidget(new Bulb(row), 0, Qt::AlignTop);
        auto* words = new QWidget(row);
        auto* flow = new ui::FlowLayout(0, 2, words);
        // The preset in view: as a band drag on the graph began, while one runs.
        const auto preset = graph->inView();
        // With no selection this compares unequal to every index, so no chip is drawn as selected.
        const auto selected = presets.live() ? presets->selectedBand() : std::nullopt;
        // When the graph draws in one colour the chips take the accent ink; otherwise each takes
        // the colour of its band's frequency.
        const bool one = graph->graphColours() == GraphView::GraphColours::one;
        for (const PresetNote::Segment& piece : pieces(note.segments())) {
            if (!piece.band) {
                flow->addWidget(new Word(QString::fromStdString(piece.words), words));
                continue;
            }
            const int index = *piece.band;
            // A reference past the preset's bands is left out; the words read on.
            if (!preset || index < 0 || static_cast<std::size_t>(index) >= preset->bands.size()) continue;
            const double hz = preset->bands[static_cast<std::size_t>(index)].frequency;
            const QString text = BandControls::chipText(hz);
            auto* chip = new ui::BandChip(text, one ? ui::Theme::accentInk : ui::Theme::bandColor(hz), selected == index,
                                          true, words);
            chip->setAccessibleName(text);
            chip->onActivate = [select = selecting(presets), panel, bubble, index] { pick(index, select, panel, bubble); };
            flow->addWidget(chip);
        }
        // What the bulb (14 wide) and the gap after it leave of the text width, so the tip ends
        // flush with the description above.
        const int flowWidth = ui::TipWhy::width - 14 - static_cast<int>(ui::Theme::Space::item);
        // The height depends on how the pieces wrap at this width, so it can be fixed only after
        // the last word and chip are in.
        words->setFixedSize(flowWidth, flow->heightForWidth(flowWidth));
        line->addWidget(words, 1);
        row->setAccessibleName(QString::fromStdString(AppMessage::filled("Tip: %@", {*note.tip}).text));
        // One action per named band, numbered as the band's place in the display order
        // (its index + 1 when the order does not hold it).
        const std::vector<int> order = graph->bandOrder();
        for (const PresetNote::Named& named : note.named) {
            // With the order {2, 0, 1}, band 0 stands at place 1 and is called "Band 2"; a band 4
            // missing from that order is called "Band 5".
            const auto at = std::ranges::find(order, named.band);
            const long long number = 1 + (at == order.end() ? named.band : at - order.begin());
            row->picks.emplace_back(QString::fromStdString(AppMessage::filled("Band %@", {std::to_string(number)}).text),
                                    [select = selecting(presets), panel, bubble, band = named.band] {
                                        pick(band, select, panel, bubble);
                                    });
        }
        column->addWidget(row);
    }
    auto* link = new ui::HelpLink(QUrl(QString::fromStdString(Tips::helpRoot)), column_);
    column->addWidget(link, 0, Qt::AlignLeft);
    // Lays the column out now, ahead of the height check below.
    column_->adjustSize();

    auto* holder = new QVBoxLayout(this);
    holder->setContentsMargins(0, 0, 0, 0);
    if (column_->sizeHint().height() <= cap_) {
        column_->setParent(this);
        holder->addWidget(column_);
    } else {
        // Too tall for the bubble: the same column scrolls, with its indicators.
        auto* scroll = new QScrollArea(this);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        scroll->viewport()->setAutoFillBackground(false);
        scroll->setWidget(column_);
        holder->addWidget(scroll);
    }
    resize(sizeHint());
}

// Uses the same comparison as the constructor, so the size asked for and the choice to scroll
// agree. With a cap of 400, a column 300 high keeps its own size, while one 520 high gets 400 and
// scrolls.
QSize PresetAbout::sizeHint() const {
    const QSize natural = column_->sizeHint();
    if (natural.height() <= cap_) return natural;
    // The extra width makes room for the scroll bar, which is always shown in this case.
    return {natural.width() + 12, cap_};
}

}  // namespace korvel::app
