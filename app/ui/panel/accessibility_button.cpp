/*
 * Supplies the wording for both states of the volume key request and the button that makes it. The
 * button takes its title, tool tip and accessible name from the same state, so they change
 * together. Pressing it only runs the callback it was given; the state stays as it is until the
 * owner sets another.
 */
#include "app/ui/panel/accessibility_button.h"

#include "app/client/app_message.h"
#include "app/ui/kit/theme/theme.h"

namespace korvel::app {

std::string AccessibilityAskWords::label(AccessibilityAsk ask) {
    return localized(ask == AccessibilityAsk::desktop ? "Allow the Volume Keys…" : "Ask for the Volume Keys Again…");
}

std::string AccessibilityAskWords::help(AccessibilityAsk ask) {
    return localized(ask == AccessibilityAsk::desktop
                         ? "The desktop will ask you to approve this. In its message, allow korvel the three volume "
                           "keys. The volume keys then move korvel's volume."
                         : "Asks the desktop again. In its message, or in its keyboard shortcut settings, allow korvel "
                           "the three volume keys. The volume keys then move korvel's volume.");
}

std::string AccessibilityAskWords::spoken(AccessibilityAsk ask) {
    return localized(ask == AccessibilityAsk::desktop ? "Allow the volume keys for korvel"
                                                      : "Ask again for the volume keys for korvel");
}

// The button does not use this text itself; it is for whoever lays out the settings around it.
std::string AccessibilityAskWords::keysNote(AccessibilityAsk ask) {
    return localized(ask == AccessibilityAsk::desktop
                         ? "To move korvel's volume from every window, the volume keys need the desktop's approval. "
                           "The desktop will ask you to approve them."
                         : "To move korvel's volume from every window, the volume keys need the desktop's approval. "
                           "Allow korvel the three volume keys in the desktop's message or in its keyboard shortcut "
                           "settings.");
}

// Without an arrow in either style.
AccessibilityButton::AccessibilityButton(std::function<void()> request, Style style, QWidget* parent)
    : ui::ActionButton(style == Style::panel ? ui::ActionButton::Kind::outline : ui::ActionButton::Kind::control, {},
                       style == Style::panel ? 24 : 26, false, parent) {
    // Only the panel style sets a font here; the settings style keeps the one its base class gives
    // it.
    if (style == Style::panel) setFont(ui::Theme::font(ui::Theme::TextSize::callout));
    onActivate = [request = std::move(request)] {
        // An empty callback is allowed, and pressing the button then does nothing.
        if (request) request();
    };
    // The state already has this value, but the base was built with an empty title, so this call
    // is what fills in the texts.
    setAsk(AccessibilityAsk::desktop);
}

// Sets the texts even when the state is unchanged, which the constructor relies on.
void AccessibilityButton::setAsk(AccessibilityAsk ask) {
    ask_ = ask;
    setText(QString::fromStdString(AccessibilityAskWords::label(ask)));
    setToolTip(QString::fromStdString(AccessibilityAskWords::help(ask)));
    setAccessibleName(QString::fromStdString(AccessibilityAskWords::spoken(ask)));
}

}  // namespace korvel::app
