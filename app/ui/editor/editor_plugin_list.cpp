/*
 * Builds a scrolling column of sound card rows with a link to more plugins below it. The rows are
 * made once, in the constructor, and `rows_` keeps them by card in display order for the lookups.
 * Their dots follow the plugin state from `source_` through the bound function, while the picked
 * row is set from outside with `setPicked`. Activating a row only calls `pick`; it marks nothing
 * by itself.
 */
#include "app/ui/editor/editor_plugin_list.h"

#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/client/app_message.h"
#include "app/store/sound_cards.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app::ui {

namespace {

// A sound card's row: the status dot before the card's title.
class PluginRow final : public ListRow {
public:
    // `dot` is the diameter of the status circle, and it also sets how far the title is moved
    // aside.
    static constexpr double dot = 7, rowHeight = 31;
    PluginRow(SoundCard card, QWidget* parent)
        : ListRow(say(cardText(card).title), false, false, rowHeight, parent) {
        setFont(Theme::font(Theme::TextSize::callout));
        setToolTip(say(cardText(card).help));
        setObjectName(QString::fromStdString("editor." + cardIdentifier(card)));
    }
    // The bound function calls this for each row on every run, so a row whose state is unchanged
    // skips the repaint.
    void setOn(bool on) {
        if (on == on_) return;
        on_ = on;
        update();
    }
    bool on() const { return on_; }
    QString accessibleValue() const override { return on_ ? say("On") : say("Off"); }

protected:
    std::optional<TextLine> paintContent(QPainter& painter, const QRectF& frame, const QColor& colour,
                                         std::optional<QFont::Weight> weight, const ControlPhase& phase) override {
        const QRectF circle(frame.left() + ListRow::inset, frame.center().y() - dot / 2, dot, dot);
        // Saved and restored around the dot, so the base class paints the title without this pen,
        // brush and render hint.
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        if (on_) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(Theme::accent.color(appearance()));
            painter.drawEllipse(circle);
        } else {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(Theme::inkSecondary.color(appearance()), 1));
            // The 1-wide outline is drawn half inside and half outside its path, so pulling the
            // path in by 0.5 gives the hollow dot the same outer size as the filled one.
            painter.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
        }
        painter.restore();
        // The base class gets a frame that starts further right by the dot and a gap, so the title
        // keeps clear of the dot.
        return ListRow::paintContent(painter, frame.adjusted(dot + Theme::Space::item, 0, 0, 0), colour, weight, phase);
    }

private:
    bool on_ = false;
};

}  // namespace

EditorPluginList::EditorPluginList(HeldView<PluginCardsView> source, Executor& main, std::function<void(SoundCard)> pick,
                                   std::function<void()> more, QWidget* parent)
    : QWidget(parent), source_(std::move(source)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(Theme::Space::item, 0, Theme::Space::item, 12);
    column->setSpacing(0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* box = new QWidget(scroll);
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    const auto groups = soundCardGroups();
    for (const auto& [group, members] : groups) {
        // A single group needs no heading, and then `headings_` stays empty.
        if (groups.size() >= 2) {
            const QString title = say(groupTitle(group));
            auto* heading = new QLabel(title.toUpper(), box);
            heading->setFont(Theme::font(Theme::TextSize::caption, QFont::DemiBold));
            heading->setContentsMargins(static_cast<int>(ListRow::inset), static_cast<int>(Theme::Space::tight), 0, 0);
            rows->addWidget(heading);
            // Keeps the title as translated, while the label shows it in capitals.
            headings_.push_back(title);
        }
        for (SoundCard card : members) {
            auto* row = new PluginRow(card, box);
            // Captures copies of `pick` and `card`, since the row calls this long after the
            // constructor's parameters are gone.
            row->onActivate = [pick, card] { pick(card); };
            rows->addWidget(row);
            rows_.emplace_back(card, row);
        }
    }
    // The stretch takes the spare height, so a short list stays together at the top.
    rows->addStretch(1);
    scroll->setWidget(box);
    column->addWidget(scroll, 1);
    more_ = new TextLink(say("More plugins…"), true, this);
    more_->setToolTip(say("Opens Settings, Plugins"));
    more_->onActivate = std::move(more);
    column->addSpacing(static_cast<int>(Theme::Space::item));
    // Added to the outer column, not the scrolled box, so the link stays in view while the rows
    // scroll.
    column->addWidget(more_, 0, Qt::AlignLeft);
    bind(*this, main, [this] {
        // The view is read only while it is live. Without it, or without a plugin state, every row
        // is shown as off.
        const auto plugins = source_.live() ? source_->plugins() : std::nullopt;
        // The cast holds because the constructor puts only `PluginRow` objects into `rows_`.
        for (const auto& [card, row] : rows_) static_cast<PluginRow*>(row)->setOn(plugins && soundCardOn(card, *plugins));
    });
}

void EditorPluginList::setPicked(std::optional<SoundCard> card) {
    // An empty `card` equals no row's card, so passing none clears the mark everywhere.
    for (const auto& [c, row] : rows_) row->setPicked(card == c);
}

// Answers null for a card that has no row, so callers must check, as `lit` does.
ListRow* EditorPluginList::row(SoundCard card) const {
    for (const auto& [c, row] : rows_)
        if (c == card) return row;
    return nullptr;
}

std::vector<SoundCard> EditorPluginList::cards() const {
    std::vector<SoundCard> out;
    for (const auto& [card, row] : rows_) out.push_back(card);
    return out;
}

bool EditorPluginList::lit(SoundCard card) const {
    auto* r = row(card);
    return r && static_cast<PluginRow*>(r)->on();
}

}  // namespace korvel::app::ui
