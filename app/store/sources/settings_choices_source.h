#pragma once
// `SettingsChoicesView`: what the settings window reads and sets of the windows' choices:
// the tab on screen, the looks kept in the user's defaults (appearance, graph colours, the
// clipping icon), bringing the one-time tips back, and the window closing. `WindowsDomain`
// answers it; the window keeps it in a `HeldView`. Reads are observed (see
// `PresetsSource`). Main thread only.

#include "app/store/sources/held_view.h"
#include "app/store/tip_windows.h"
#include "app/store/window_choices.h"

namespace korvel::app {

class SettingsChoicesView {
public:
    using Appearance = WindowChoices::Appearance;
    using GraphColours = WindowChoices::GraphColours;

    // Reads.
    virtual SettingsTab settingsTabNow() = 0;
    virtual Appearance appearanceNow() = 0;
    virtual GraphColours graphColoursNow() = 0;
    virtual bool showClippingNow() = 0;

    // Commands.
    virtual void showSettingsTab(SettingsTab tab) = 0;
    virtual void chooseAppearance(Appearance appearance) = 0;
    // As the user chose them: the choice goes to the settings sync too.
    virtual void chooseGraphColours(GraphColours colours) = 0;
    virtual void chooseShowClipping(bool shown) = 0;
    // Brings the one-time tips back.
    virtual void showTipsAgain() = 0;
    // The settings window closed.
    virtual void settingsClosed() = 0;

protected:
    ~SettingsChoicesView() = default;
};

}  // namespace korvel::app
