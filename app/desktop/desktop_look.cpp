#include "app/desktop/desktop_look.h"

#include <QGuiApplication>
#include <QPalette>

#include <thread>

#include "app/support/log.h"
#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/theme/appearance.h"

namespace korvel::app {

namespace {

std::optional<bool> flag(const DesktopLook::Environment& environment, const char* name) {
    const auto raw = environment ? environment(name) : std::nullopt;
    if (!raw) return std::nullopt;
    if (*raw == "1" || *raw == "on" || *raw == "true") return true;
    if (*raw == "0" || *raw == "off" || *raw == "false") return false;
    return std::nullopt;
}

}  // namespace

DesktopLook DesktopLook::decide(const platform::desktop::DesktopPreferences& said, bool paletteDark,
                                const Environment& environment) {
    DesktopLook look;
    look.scheme = said.dark.value_or(paletteDark) ? ui::Appearance::dark : ui::Appearance::light;
    look.reduceMotion = flag(environment, "KORVEL_REDUCE_MOTION").value_or(said.reduceMotion.value_or(false));
    look.fullKeyboardAccess = flag(environment, "KORVEL_FULL_KEYBOARD_ACCESS").value_or(true);
    return look;
}

void DesktopLook::follow(Executor& main, Environment environment) {
    // The palette's lightness as the application started, before its own palette hides it.
    const bool paletteDark = QGuiApplication::palette().color(QPalette::Window).lightnessF() < 0.5;
    decide({}, paletteDark, environment).apply();
    std::thread([door = main.door(), paletteDark, environment = std::move(environment)] {
        std::string why;
        auto said = platform::desktop::readDesktopPreferences(std::nullopt, std::chrono::milliseconds(300), &why);
        door->post([said, paletteDark, environment, why] {
            if (!why.empty()) appLog("korvel: the desktop's look preferences are not known: " + why);
            if (said.dark || said.reduceMotion) decide(said, paletteDark, environment).apply();
        });
    }).detach();
}

void DesktopLook::apply() const {
    ui::ControlEnvironment::setReduceMotion(reduceMotion);
    ui::ControlEnvironment::setFullKeyboardAccess(fullKeyboardAccess);
    ui::Appearances::setDesktop(scheme);
}

}  // namespace korvel::app
