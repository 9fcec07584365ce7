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
class SeeAllRow;

// The notice that korvel started without its downloaded plugins: what happened, which
// plugins are off, and "Turn them back on".
class PluginsOffNotice final : public QWidget {
public:
    PluginsOffNotice(const PanelSource& source, Executor& main, QWidget* parent = nullptr);
    // The waiting plugins' names joined as a list in the user's language ("A, B, and C"):
    // each its card's title, else the name korvel knows for it, else its id.
    static QString names(const std::vector<PluginInfo>& hosted);
    QString namesLine() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    InkText* names_;
};

class SoundDrawer final : public QWidget {
public:
    // Where the drawer's keyboard focus can stand: a card's row, or the "See all plugins"
    // row (the link).
    struct Stop {
        std::optional<SoundCard> row;  // none: the link
        static Stop of(SoundCard card) { return Stop{card}; }
        static Stop link() { return Stop{}; }
        bool operator==(const Stop&) const = default;
    };
    // The second line of the "See all plugins" row.
    static QString seeAllLine();

    SoundDrawer(const PanelSource& source, Executor& main, Observed<std::optional<SoundCard>>& open,
                QWidget* parent = nullptr);
    std::vector<SoundCardView*> cards() const { return cards_; }
    SoundCardView* card(SoundCard card) const;
    // Where the keyboard focus goes when `gone` leaves the running cards: its own row when
    // it has controls, else the next card with controls after it in `before` (wrapping),
    // else the first card with controls; the link when no card has.
    static Stop stop(SoundCard gone, const std::vector<SoundCard>& before, const std::vector<SoundCard>& listed);
    PluginsOffNotice& pluginsOffNotice() const { return *notice_; }
    SeeAllRow& seeAll() const { return *seeAll_; }

private:
    // Moves the keyboard focus to a stop once the current update is done.
    void focusLater(Stop stop);
    // The running cards changed: the focus follows the first card that left.
    void gone(const std::vector<SoundCard>& before, const std::vector<SoundCard>& now);
    Executor& main_;
    Observed<std::optional<SoundCard>>& open_;
    std::optional<std::vector<SoundCard>> running_;
    std::vector<SoundCardView*> cards_;
    PluginsOffNotice* notice_;
    SeeAllRow* seeAll_;
};

}  // namespace korvel::app
