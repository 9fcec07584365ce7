#include "app/ui/panel/plugins_row.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/client/app_message.h"
#include "app/store/sound_cards.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/motion/motion.h"
#include "app/ui/kit/motion/reveal.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/kit/theme/theme.h"
#include "app/ui/panel/back_header.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app {

PluginsRow::PluginsRow(const PanelSource& source, PanelModel& model, Executor& main, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The first page's row, with how many cards are on beside it.
    first_ = new QWidget(this);
    auto* row = new QHBoxLayout(first_);
    row->setContentsMargins(16, 0, 16, 12);
    // A list row that leads to the sound page: the count of cards on and the chevron are
    // the button's own, and the count is what accessibility reads as its value.
    plugins_ = new ui::ListRow(say("Plugins"), false, false, ui::ListRow::rowHeight, first_);
    plugins_->setGoes(true);
    plugins_->onActivate = [&model] { model.move(PanelState::sound); };
    row->addWidget(plugins_, 1);
    column->addWidget(first_);
    // The sound page's back header.
    sound_ = new QWidget(this);
    auto* back = new QHBoxLayout(sound_);
    back->setContentsMargins(12, 0, 12, 4);
    back_ = new BackHeader(say("Plugins"), say("Plugins"), {}, false, [&model] { model.move(PanelState::glance); }, sound_);
    back_->setFont(ui::Theme::font(ui::Theme::TextSize::body, QFont::DemiBold));
    back->addWidget(back_, 1);
    column->addWidget(sound_);
    sound_->hide();
    app::bind(*this, main, [this, stages = source.sound.plugins] {
        auto plugins = stages.live() ? stages->shownPlugins() : std::nullopt;
        const int on = plugins ? cardsOn(*plugins) : 0;
        plugins_->setDetail(on > 0 ? QString::fromStdString(AppMessage::filled("%@ on", {std::to_string(on)}).text) : QString());
    });
}

void PluginsRow::setPage(PanelState page, bool animate) {
    // The two faces swap by fading, one out and the other in at the same time.
    const ui::Transition swap = animate ? ui::Transition{ui::Motion::crossfade, ui::Motion::crossfade, 0}
                                        : ui::Transition{ui::Motion::snap, ui::Motion::snap, 0};
    ui::reveal(first_, page != PanelState::sound, swap);
    ui::reveal(sound_, page == PanelState::sound, swap);
}

QString PluginsRow::onLine() const { return plugins_->detail(); }

}  // namespace korvel::app
