#include "app/desktop/desktop_look.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QStyleHints>

#include <thread>

#include "app/support/log.h"
#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/scroll/panel_scroll.h"
#include "app/ui/kit/theme/appearance.h"
#include "platform/notify/scheme_changes.h"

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
    if (auto overlay = flag(environment, "GTK_OVERLAY_SCROLLING"))
        look.alwaysShowScrollBars = !*overlay;
    else
        look.alwaysShowScrollBars = said.alwaysShowScrollBars.value_or(false);
    return look;
}

namespace {

// What follows the desktop's colour scheme on the main thread: the announcements heard,
// and whether one came before the launch's reading answered (that reading is then older
// than what the desktop said since, and its scheme is not applied).
struct SchemeFollower {
    std::unique_ptr<platform::notify::SchemeChanges> changes;
    bool heard = false;
    bool paletteDark = false;
    std::function<void()> applied;

    void take(std::optional<bool> dark) {
        heard = true;
        const ui::Appearance scheme = dark.value_or(paletteDark) ? ui::Appearance::dark : ui::Appearance::light;
        appLog(std::string("korvel: the desktop's colour scheme is now ") +
               (dark ? (*dark ? "dark" : "light") : "not said (the palette's is followed)"));
        ui::Appearances::setDesktop(scheme);
        if (applied) applied();
    }
};

}  // namespace

std::shared_ptr<void> DesktopLook::follow(Executor& main, Environment environment, std::function<void()> applied,
                                          std::optional<std::string> bus) {
    // The palette's lightness as the application started, before its own palette hides it.
    const bool paletteDark = QGuiApplication::palette().color(QPalette::Window).lightnessF() < 0.5;
    decide({}, paletteDark, environment).apply();
    auto follower = std::make_shared<SchemeFollower>();
    follower->paletteDark = paletteDark;
    follower->applied = std::move(applied);
    std::weak_ptr<SchemeFollower> weak = follower;
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    // Where the platform theme tells the scheme itself, its word is taken as the portal's.
    QObject::connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, qApp, [weak](Qt::ColorScheme scheme) {
        if (auto kept = weak.lock(); kept && scheme != Qt::ColorScheme::Unknown) kept->take(scheme == Qt::ColorScheme::Dark);
    });
#endif
    // The announcements are listened for before the reading is asked for, so that no
    // change falls between them; both on a thread of their own.
    std::thread([door = main.door(), weak, paletteDark, environment = std::move(environment), bus] {
        std::string deaf;
        auto changes = platform::notify::SchemeChanges::connect(
            [door](std::function<void()> job) { door->post(std::move(job)); }, bus, &deaf);
        if (changes)
            changes->changed = [weak](std::optional<bool> dark) {
                if (auto kept = weak.lock()) kept->take(dark);
            };
        std::string why;
        auto said = platform::desktop::readDesktopPreferences(bus, std::chrono::milliseconds(300), &why);
        auto handed = std::make_shared<std::unique_ptr<platform::notify::SchemeChanges>>(std::move(changes));
        door->post([weak, handed, said, paletteDark, environment, why, deaf] {
            if (!why.empty()) appLog("korvel: the desktop's look preferences are not known: " + why);
            if (!deaf.empty()) appLog("korvel: the desktop's colour scheme isn't followed: " + deaf);
            auto kept = weak.lock();
            if (!kept) return;  // the follower went: the announcements go with `handed`
            kept->changes = std::move(*handed);
            DesktopLook look = decide(said, paletteDark, environment);
            if (kept->heard) look.scheme = ui::Appearances::desktop();
            if (said.dark || said.reduceMotion || said.alwaysShowScrollBars) {
                look.apply();
                if (kept->applied) kept->applied();
            }
        });
    }).detach();
    return follower;
}

void DesktopLook::apply() const {
    ui::ControlEnvironment::setReduceMotion(reduceMotion);
    ui::ControlEnvironment::setFullKeyboardAccess(fullKeyboardAccess);
    ui::Appearances::setDesktop(scheme);
    if (ui::ControlEnvironment::alwaysShowScrollBars() != alwaysShowScrollBars) {
        ui::ControlEnvironment::setAlwaysShowScrollBars(alwaysShowScrollBars);
        // The scroll containers already made take the new style.
        if (qobject_cast<QApplication*>(QCoreApplication::instance()))
            for (QWidget* widget : QApplication::allWidgets())
                if (auto* scroll = dynamic_cast<ui::PanelScroll*>(widget)) scroll->refresh();
    }
}

}  // namespace korvel::app
