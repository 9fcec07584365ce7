#pragma once
// The sound drawer of the panel's sound page: the sound cards in their groups (Sound,
// Correction, Output), each a row with its title, a one-line status and the plugin's
// switch (or "Try again" when its plugin stopped); a notice when the daemon started
// without its downloaded plugins; and a row that opens the Plugins settings. Main thread
// only.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QWidget>

#include "app/runtime/executor.h"
#include "app/store/sound_cards.h"
#include "app/store/sources/panel_source.h"
#include "app/store/sources/sound_card_source.h"
#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/controls/toggles.h"

namespace korvel::app {

class InkText;

// The drawer's catalogue is the store's (app/store/sound_cards.h); this is only the line a
// card shows for its stopped plugin.
struct SoundCards {
    // A stopped plugin's sentence: "Stopped: <reason>", "Stopped", or "Off: korvel
    // started without it"; none for a running one.
    static std::optional<std::string> notRunning(const PluginInfo& plugin);
};

class SoundCardView final : public QWidget {
public:
    SoundCardView(SoundCard card, const SoundCardSource& source, Executor& main, QWidget* parent = nullptr);
    SoundCard card() const { return card_; }
    ui::OnOffSwitch& onOff() const { return *switch_; }
    ui::ActionButton& tryAgain() const { return *tryAgain_; }
    QString status() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SoundCard card_;
    InkText* title_;
    InkText* status_;
    ui::OnOffSwitch* switch_;
    ui::ActionButton* tryAgain_;
};

class SoundDrawer final : public QWidget {
public:
    SoundDrawer(const PanelSource& source, Executor& main, QWidget* parent = nullptr);
    std::vector<SoundCardView*> cards() const { return cards_; }
    SoundCardView* card(SoundCard card) const;
    QWidget& pluginsOffNotice() const { return *notice_; }
    ui::Control& seeAll() const { return *seeAll_; }

private:
    std::vector<SoundCardView*> cards_;
    QWidget* notice_;
    InkText* noticeNames_;
    ui::Control* seeAll_;
};

}  // namespace korvel::app
