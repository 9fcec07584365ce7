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
#include "app/ui/windowing/binding.h"

namespace korvel::app {

namespace {

std::string title(SoundCard card) { return localized(cardText(card).title); }

// A rounded block drawn in a swatch behind its children.
class Block final : public QWidget {
public:
    Block(ui::Theme::Swatch fill, QWidget* parent) : QWidget(parent), fill_(fill) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), ui::Theme::Radius::card, ui::Theme::Radius::card);
        p.fillPath(path, fill_.color(ui::Appearances::of(this)));
    }

private:
    ui::Theme::Swatch fill_;
};

}  // namespace

SoundDrawer::SoundDrawer(const PanelSource& source, Executor& main, Observed<std::optional<SoundCard>>& open,
                         QWidget* parent)
    : QWidget(parent), main_(main), open_(open) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 4, 16, 8);
    column->setSpacing(static_cast<int>(ui::Theme::Space::section));
    notice_ = new Block(ui::Theme::wash, this);
    auto* notice = new QVBoxLayout(notice_);
    notice->setContentsMargins(12, 12, 12, 12);
    notice->setSpacing(static_cast<int>(ui::Theme::Space::tight));
    notice->addWidget(new InkText(say("Your plugins are off"), ui::Theme::TextSize::callout, ui::Theme::ink,
                                  QFont::DemiBold, notice_));
    auto* why = new InkText(say("korvel stopped 3 times in a row, so it started without them. The EQ itself is working."),
                            ui::Theme::TextSize::small, ui::Theme::inkSecondary, QFont::Normal, notice_);
    why->setCut(InkText::Cut::wrap);
    notice->addWidget(why);
    noticeNames_ = new InkText({}, ui::Theme::TextSize::small, ui::Theme::inkSecondary, QFont::Normal, notice_);
    notice->addWidget(noticeNames_);
    auto* again = new ui::ActionButton(ui::ActionButton::Kind::control, say("Turn them back on"), 34, false, notice_);
    again->onActivate = [retry = source.tryAll] {
        if (retry) retry();
    };
    notice->addWidget(again, 0, Qt::AlignLeft);
    column->addWidget(notice_);
    const SoundCardSource& cardSource = source.cards;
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
                                             if (open.peek() == card) open.set(std::nullopt);
                                             return;
                                         }
                                         // Opening one card closes the other, and the focus
                                         // follows to the row that opened.
                                         const bool other = open.peek() && open.peek() != card;
                                         open.set(card);
                                         if (other) focusLater(card);
                                     }};
            auto* view = new SoundCardView(card, cardSource, main, isOpen, this);
            cards_.push_back(view);
            stack->addWidget(view);
        }
        column->addLayout(stack);
    }
    auto* seeAll = new ui::RaisedRow(say("See all plugins"), 36, this);
    seeAll->setAccessibleName(say("See all plugins"));
    seeAll->setAccessibleDescription(say("Manage in Settings"));
    seeAll->onActivate = [open = source.openSettings] {
        if (open) open(SettingsTab::plugins);
    };
    seeAll_ = seeAll;
    column->addWidget(seeAll);
    app::bind(*this, main, [this, read = source.hostedPlugins] {
        std::vector<std::string> names;
        for (const auto& plugin : read ? read() : std::vector<PluginInfo>{})
            if (plugin.state == "manual_retry") {
                auto card = soundCard(plugin.id);
                names.push_back(card ? title(*card) : pluginName(plugin.id));
            }
        // The notice comes and goes with the panel's motion for rows.
        ui::reveal(notice_, !names.empty());
        QStringList joined;
        for (const auto& name : names) joined << QString::fromStdString(name);
        noticeNames_->setText(say("Off: ") + QLocale().createSeparatedList(joined));
    });

    // An open card whose plugin stops running closes; the focus follows a card that leaves.
    app::bind(*this, main, [this, &open, read = cardSource.plugins] {
        const auto plugins = read ? read() : std::nullopt;
        std::vector<SoundCard> running;
        for (SoundCardView* view : cards_)
            if (plugins && cardHasSettings(view->card(), *plugins)) running.push_back(view->card());
        if (running_ && *running_ != running) gone(*running_, running);
        running_ = running;
        const auto shown = open.get();
        if (shown && !(plugins && cardHasSettings(*shown, *plugins))) open.set(std::nullopt);
    });
}

std::optional<SoundCard> SoundDrawer::stop(SoundCard gone, const std::vector<SoundCard>& before,
                                           const std::vector<SoundCard>& listed) {
    auto isListed = [&](SoundCard c) { return std::find(listed.begin(), listed.end(), c) != listed.end(); };
    if (isListed(gone)) return gone;
    auto at = std::find(before.begin(), before.end(), gone);
    if (at != before.end()) {
        const std::size_t i = static_cast<std::size_t>(at - before.begin());
        for (std::size_t k = 1; k < before.size(); ++k) {
            const SoundCard next = before[(i + k) % before.size()];
            if (isListed(next)) return next;
        }
    }
    if (!listed.empty()) return listed.front();
    return std::nullopt;
}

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
    for (SoundCardView* view : cards_)
        if (SoundCards::hasControls(view->card())) listed.push_back(view->card());
    // It had the user's attention when its row has the focus or it was the open card.
    SoundCardView* row = card(*left);
    const bool attention = (row && window()->focusWidget() == row) || open_.peek() == left;
    if (open_.peek() && std::find(now.begin(), now.end(), *open_.peek()) == now.end()) open_.set(std::nullopt);
    if (attention) focusLater(stop(*left, before, listed));
}

void SoundDrawer::focusLater(std::optional<SoundCard> which) {
    main_.post([self = QPointer<SoundDrawer>(this), which] {
        if (!self) return;
        QWidget* target = which ? static_cast<QWidget*>(self->card(*which)) : static_cast<QWidget*>(self->seeAll_);
        if (target) target->setFocus(Qt::OtherFocusReason);
    });
}

SoundCardView* SoundDrawer::card(SoundCard card) const {
    for (SoundCardView* view : cards_)
        if (view->card() == card) return view;
    return nullptr;
}

}  // namespace korvel::app
