/*
 * Builds the menu commands over the delegate's store and installs them in a menu bar, whose menus
 * `attach` then reads to hand their actions to a window.
 */
#include "app/desktop/korvel_app.h"

#include <QMenu>

#include "app/desktop/app_delegate.h"

namespace korvel::app {

KorvelApp::KorvelApp(Executor& main) {
    // The settings wait for the launch; the store is the delegate's (made on first read).
    auto settings = [] {
        // The delegate is looked up at each call, so a request before the launch does nothing.
        if (AppDelegate::current && AppDelegate::current->launched) AppDelegate::current->showSettings();
    };
    EQStore* store = AppDelegate::current ? &AppDelegate::current->store() : nullptr;
    commands_ = std::make_unique<AppCommands>(settings, store, main);
    commands_->install(bar_);
}

KorvelApp::~KorvelApp() = default;

void KorvelApp::attach(QWidget* window) {
    if (!window) return;
    const auto present = window->actions();
    for (QAction* menu : bar_.actions()) {
        if (!menu->menu()) continue;
        // Skipping the actions already present makes a second call harmless; only a menu's direct
        // entries are taken, not those inside submenus.
        for (QAction* command : menu->menu()->actions())
            if (!command->isSeparator() && !present.contains(command)) window->addAction(command);
    }
}

}  // namespace korvel::app
