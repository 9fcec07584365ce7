#pragma once
// The sound drawer of the panel's sound page: the sound cards in their groups (Sound,
// Correction, Output), one of them open at a time (the open card is kept in `open`, so it
// outlives the drawer, and an open card whose plugin stops running closes); a notice when
// the daemon started without its downloaded plugins; and a row that opens the Plugins
// settings. Main thread only.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QWidget>

#include "app/runtime/executor.h"
#include "app/runtime/observed.h"
#include "app/store/sound_cards.h"
#include "app/store/sources/panel_source.h"
#include "app/store/sources/sound_card_source.h"
#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/controls/toggles.h"
#include "app/ui/panel/sound_card_view.h"

namespace korvel::app {

class InkText;

class SoundDrawer final : public QWidget {
public:
    SoundDrawer(const PanelSource& source, Executor& main, Observed<std::optional<SoundCard>>& open,
                QWidget* parent = nullptr);
    std::vector<SoundCardView*> cards() const { return cards_; }
    SoundCardView* card(SoundCard card) const;
    // Where the keyboard focus goes when `gone` leaves the running cards: its own row when
    // it has controls, else the next card with controls after it in `before` (wrapping),
    // else the first card with controls; none (the "See all plugins" row) when no card has.
    static std::optional<SoundCard> stop(SoundCard gone, const std::vector<SoundCard>& before,
                                         const std::vector<SoundCard>& listed);
    QWidget& pluginsOffNotice() const { return *notice_; }
    ui::Control& seeAll() const { return *seeAll_; }

private:
    // Moves the keyboard focus to a card's row (none: the "See all plugins" row) once the
    // current update is done.
    void focusLater(std::optional<SoundCard> card);
    // The running cards changed: the focus follows the first card that left.
    void gone(const std::vector<SoundCard>& before, const std::vector<SoundCard>& now);
    Executor& main_;
    Observed<std::optional<SoundCard>>& open_;
    std::optional<std::vector<SoundCard>> running_;
    std::vector<SoundCardView*> cards_;
    QWidget* notice_;
    InkText* noticeNames_;
    ui::Control* seeAll_;
};

}  // namespace korvel::app
