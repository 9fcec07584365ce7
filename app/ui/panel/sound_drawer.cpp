/*
 * Builds the notice about plugins that are off, the grouped sound cards and the row that leads to
 * the plugin settings. Which card is open lives in an observed value held outside the drawer, and
 * the cards read and write it through their own bindings. A bound block compares the running cards
 * with those of its previous pass, closes an open card that has stopped running and works out
 * where the keyboard focus goes. Focus moves are posted to the main executor instead of being made
 * inside the update.
 */
#include "app/ui/panel/sound_drawer.h"

#include <algorithm>

#include <QPainter>
#include <QPointer>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/client/app_message.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/motion/reveal.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/panel/ink_text.h"
#include "app/ui/panel/panel_header.h"
#include "app/ui/panel/see_all_row.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app {

namespace {

std::string title(SoundCard card) { return localized(cardText(card).title); }

}  // namespace

PluginsOffNotice::PluginsOffNotice(const PanelSource& source, Executor& main, QWidget* parent) : QWidget(parent) {
    auto* notice = new QVBoxLayout(this);
    notice->setContentsMargins(12, 12, 12, 12);
    notice->setSpacing(static_cast<int>(ui::Theme::Space::tight));
    notice->addWidget(new InkText(say("Your plugins are off"), ui::Theme::TextSize::callout, ui::Theme::ink,
                                  QFont::DemiBold, this));
    auto* why = new InkText(say("korvel stopped 3 times in a row, so it started without them. The EQ itself is working."),
                            ui::Theme::TextSize::small, ui::Theme::inkSecondary, QFont::Normal, this);
    why->setCut(InkText::Cut::wrap);
    notice->addWidget(why);
    names_ = new InkText({}, ui::Theme::TextSize::small, ui::Theme::inkSecondary, QFont::Normal, this);
    notice->addWidget(names_);
    auto* again = new ui::ActionButton(ui::ActionButton::Kind::control, say("Turn them back on"), 34, false, this);
    again->onActivate = [stages = source.sound.plugins] {
        if (stages.live()) stages->tryAll();
    };
    notice->addWidget(again, 0, Qt::AlignLeft);
    // With no live plugin source the list is empty, so the names come out empty and the notice is
    // told to hide.
    app::bind(*this, main, [this, stages = source.sound.plugins] {
        const QString names = PluginsOffNotice::names(stages.live() ? stages->hostedList() : std::vector<PluginInfo>{});
        // The notice comes and goes with the panel's motion for rows.
        ui::reveal(this, !names.isEmpty());
        names_->setText(say("Off: ") + names);
    });
}

// Only plugins in the "manual_retry" state count; a hosted list with none of them gives an empty
// string, which is what hides the notice.
QString PluginsOffNotice::names(const std::vector<PluginInfo>& hosted) {
    QStringList names;
    for (const auto& plugin : hosted)
        if (plugin.state == "manual_retry") {
            auto card = soundCard(plugin.id);
            names << QString::fromStdString(card ? title(*card) : pluginName(plugin.id));
        }
    return QLocale().createSeparatedList(names);
}

QString PluginsOffNotice::namesLine() const { return names_->text(); }

void PluginsOffNotice::paintEvent(QPaintEvent*) {
    // A rounded block in the notice fill behind its lines.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), ui::Theme::Radius::card, ui::Theme::Radius::card);
    p.fillPath(path, ui::Theme::wash.color(ui::Appearances::of(this)));
}

QString SoundDrawer::seeAllLine() { return say("Manage in Settings"); }

SoundDrawer::SoundDrawer(const PanelSource& source, Executor& main, Observed<std::optional<SoundCard>>& open,
                         QWidget* parent)
    : QWidget(parent), main_(main), open_(open) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 4, 16, 8);
    column->setSpacing(static_cast<int>(ui::Theme::Space::section));
    notice_ = new PluginsOffNotice(source, main, this);
    column->addWidget(notice_);
    const HeldView<PluginCardsView>& cardSource = source.cards;
    for (const auto& [group, members] : soundCardGroups()) {
        auto* heading = new InkText(QString::fromStdString(localized(groupTitle(group))).toUpper(),
                                    ui::Theme::TextSize::caption, ui::Theme::inkSecondary, QFont::DemiBold, this);
        heading->setContentsMargins(8, 2, 8, 0);
        auto* stack = new QVBoxLayout;
        stack->setSpacing(2);
        stack->addWidget(heading);
        for (SoundCard card : members) {
            // One card open at a time: opening one closes the other.
            ui::Binding<bool> isOpen{[&open, card] { return open.get() == card; },
                                     [this, &open, card](const bool& now) {
                                         if (!now) {
                                             // A close request clears the shared value only while
                                             // this card still holds it. If card B has opened
                                             // since, a late close from card A leaves B open.
                                             if (open.peek() == card) open.set(std::nullopt);
                                             return;
                                         }
                                         // Opening one card closes the other, and the focus
                                         // follows to the row that opened.
                                         const bool other = open.peek() && open.peek() != card;
                                         // Set after `other` is read, since from here on the open
                                         // card is this one and the comparison would be false.
                                         // With nothing open before, `other` is false and the
                                         // focus stays put.
                                         open.set(card);
                                         if (other) focusLater(Stop::of(card));
                                     }};
            auto* view = new SoundCardView(card, cardSource, main, isOpen, this);
            cards_.push_back(view);
            stack->addWidget(view);
        }
        column->addLayout(stack);
    }
    auto* seeAll = new SeeAllRow(say("See all plugins"), seeAllLine(), this);
    seeAll->setObjectName("plugins.see-all");
    seeAll->onActivate = [windows = source.windows] {
        if (windows.live()) windows->openSettings(SettingsTab::plugins);
    };
    seeAll_ = seeAll;
    column->addWidget(seeAll);
    // An open card whose plugin stops running closes; the focus follows a card that leaves.
    app::bind(*this, main, [this, &open, read = cardSource] {
        // No live source, or no plugin list, counts as no card running.
        const auto plugins = read.live() ? read->plugins() : std::nullopt;
        std::vector<SoundCard> running;
        for (SoundCardView* view : cards_)
            if (plugins && cardHasSettings(view->card(), *plugins)) running.push_back(view->card());
        // On the first pass running_ is unset, so nothing counts as having left. gone() must run
        // before running_ is overwritten, as it needs the old list, and before the open card is
        // cleared below, as it checks whether the leaving card was the open one.
        if (running_ && *running_ != running) gone(*running_, running);
        running_ = running;
        const auto shown = open.get();
        if (shown && !(plugins && cardHasSettings(*shown, *plugins))) open.set(std::nullopt);
    });
}

// Searches forward from the leaving card and wraps round. With before = {A, B, C}, B leaving and
// listed = {A}, k = 1 tries C and k = 2 tries index (1 + 2) % 3 = 0, which is A. k stops short of
// before.size(), so B is not tried again.
SoundDrawer::Stop SoundDrawer::stop(SoundCard gone, const std::vector<SoundCard>& before,
                                    const std::vector<SoundCard>& listed) {
    auto isListed = [&](SoundCard c) { return std::find(listed.begin(), listed.end(), c) != listed.end(); };
    if (isListed(gone)) return Stop::of(gone);
    auto at = std::find(before.begin(), before.end(), gone);
    if (at != before.end()) {
        const std::size_t i = static_cast<std::size_t>(at - before.begin());
        for (std::size_t k = 1; k < before.size(); ++k) {
            const SoundCard next = before[(i + k) % before.size()];
            if (isListed(next)) return Stop::of(next);
        }
    }
    if (!listed.empty()) return Stop::of(listed.front());
    return Stop::link();
}

// Handles one leaving card per change, the first in `before` that `now` lacks; new arrivals alone
// do nothing.
void SoundDrawer::gone(const std::vector<SoundCard>& before, const std::vector<SoundCard>& now) {
    if (before.empty()) return;
    std::optional<SoundCard> left;
    for (SoundCard c : before)
        if (std::find(now.begin(), now.end(), c) == now.end()) {
            left = c;
            break;
        }
    if (!left) return;
    // The cards whose rows take the focus, in drawer order.
    std::vector<SoundCard> listed;
    // Chosen by hasControls and not by `now`, so a card that stopped running can still be listed
    // and keep the focus on its own row.
    for (SoundCardView* view : cards_)
        if (SoundCards::hasControls(view->card())) listed.push_back(view->card());
    // It had the user's attention when its row has the focus or it was the open card.
    SoundCardView* row = card(*left);
    // Worked out before the open card is cleared on the next line, which would lose the second
    // half of the test. `left` holds a card here, so a drawer with nothing open does not match it.
    const bool attention = (row && window()->focusWidget() == row) || open_.peek() == left;
    if (open_.peek() && std::find(now.begin(), now.end(), *open_.peek()) == now.end()) open_.set(std::nullopt);
    if (attention) focusLater(stop(*left, before, listed));
}

void SoundDrawer::focusLater(Stop which) {
    // The drawer may be destroyed before the posted task runs, so it is held by a QPointer, which
    // turns null then. The row is looked up when the task runs, and a card without a view leaves
    // the focus where it is.
    main_.post([self = QPointer<SoundDrawer>(this), which] {
        if (!self) return;
        QWidget* target = which.row ? static_cast<QWidget*>(self->card(*which.row)) : static_cast<QWidget*>(self->seeAll_);
        if (target) target->setFocus(Qt::OtherFocusReason);
    });
}

SoundCardView* SoundDrawer::card(SoundCard card) const {
    for (SoundCardView* view : cards_)
        if (view->card() == card) return view;
    return nullptr;
}

}  // namespace korvel::app
