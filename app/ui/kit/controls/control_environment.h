#pragma once
// What a surrounding view hands down to every control inside it, and the user's settings
// controls read: a forced control state, the busy text of a running action, reduced
// motion and whether keyboard focus is shown. A value set on a widget holds for
// everything inside it; the nearest setting wins. Main thread only.

#include <optional>

#include <QString>
#include <QWidget>

#include "app/ui/kit/controls/control_look.h"

namespace korvel::app::ui {

struct ControlEnvironment {
    // Every control inside `widget` draws `state` whatever its pointer and focus say
    // (none: they draw their own state again). Clicks and keys still act as the control's
    // own enabled state allows.
    static void force(QWidget* widget, std::optional<ControlState> state);
    static std::optional<ControlState> forced(const QWidget* widget);
    // While an action runs: its owner disables the control and sets the text shown in
    // place of its label; the control keeps its enabled colours.
    static void setBusy(QWidget* widget, std::optional<QString> text);
    static std::optional<QString> busy(const QWidget* widget);

    // The user asked for reduced motion: movement is dropped, fades remain.
    static bool reduceMotion();
    static void setReduceMotion(bool on);
    // The input being handled is a key press under 0.32 s old: a change made from the
    // keyboard snaps into place instead of gliding. Key presses are watched from the first
    // call of either function on.
    static bool keyPressJustNow();
    static void watchKeyPresses();
    // Keyboard focus is drawn only while this is on (on by default: Tab reaches every
    // control on these desktops).
    static bool fullKeyboardAccess();
    static void setFullKeyboardAccess(bool on);
    // The user asked the desktop to always show scroll bars (off by default: the kit's
    // thin overlay bars).
    static bool alwaysShowScrollBars();
    static void setAlwaysShowScrollBars(bool on);
    // Whether `widget`'s focus ring shows: it has the focus, keyboard access is on, and the
    // keyboard was used in its window since the pointer was last pressed there. A window
    // opens with its first control focused and no ring; Tab brings the ring, a click
    // takes it away.
    static bool focusShown(const QWidget* widget);
};

}  // namespace korvel::app::ui
