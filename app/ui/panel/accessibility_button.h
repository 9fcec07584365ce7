#pragma once
// The one way korvel asks for the volume keys from the whole desktop: where the desktop
// portal gives programs global shortcuts, the portal shows its own approval of the three
// keys. `AccessibilityAsk` is what pressing the button will do, with its texts;
// `AccessibilityButton` is the button, in the panel's style or the settings window's. Main
// thread only.

#include <functional>
#include <string>

#include "app/ui/kit/controls/buttons.h"

namespace korvel::app {

// `desktop`: korvel never asked, and pressing makes the desktop show its approval;
// `settings`: it asked before (the user may have refused, or approved only some keys),
// and pressing asks again, which the desktop answers with its approval or from its
// shortcut settings.
enum class AccessibilityAsk { desktop, settings };

struct AccessibilityAskWords {
    // The button's title.
    static std::string label(AccessibilityAsk ask);
    // The button's tool tip.
    static std::string help(AccessibilityAsk ask);
    // The button's accessible name.
    static std::string spoken(AccessibilityAsk ask);
    // What the settings say beside the button.
    static std::string keysNote(AccessibilityAsk ask);
};

class AccessibilityButton final : public ui::ActionButton {
public:
    // The panel's outlined button, 24 high in the callout size; the settings window's
    // standard control button at its button height (26).
    enum class Style { panel, settings };
    // `request` performs the ask (the keys record that they asked).
    AccessibilityButton(std::function<void()> request, Style style = Style::panel, QWidget* parent = nullptr);
    void setAsk(AccessibilityAsk ask);
    AccessibilityAsk ask() const { return ask_; }

private:
    AccessibilityAsk ask_ = AccessibilityAsk::desktop;
};

}  // namespace korvel::app
