#include "app/ui/panel/sound_drawer.h"

#include <QPainter>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/client/app_message.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/panel/ink_text.h"
#include "app/ui/panel/panel_header.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app {

namespace {

QString say(const std::string& english) { return QString::fromStdString(localized(english)); }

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
    : QWidget(parent) {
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
                                     [&open, card](const bool& now) {
                                         if (now) open.set(card);
                                         else if (open.peek() == card) open.set(std::nullopt);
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
        notice_->setVisible(!names.empty());
        QStringList joined;
        for (const auto& name : names) joined << QString::fromStdString(name);
        noticeNames_->setText(say("Off: ") + QLocale().createSeparatedList(joined));
    });

    // An open card whose plugin stops running closes.
    app::bind(*this, main, [&open, read = cardSource.plugins] {
        const auto shown = open.get();
        const auto plugins = read ? read() : std::nullopt;
        if (shown && !(plugins && cardHasSettings(*shown, *plugins))) open.set(std::nullopt);
    });
}

SoundCardView* SoundDrawer::card(SoundCard card) const {
    for (SoundCardView* view : cards_)
        if (view->card() == card) return view;
    return nullptr;
}

}  // namespace korvel::app
