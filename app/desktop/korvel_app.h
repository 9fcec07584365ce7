#pragma once
// `KorvelApp`: the application as the desktop sees it. Its one duty beyond the delegate is
// the menu commands: "Settings…" reaches the delegate once it has launched, "Save" and
// "Import…" work on its store. These desktops have no menu bar of the application's own,
// so the commands' keys are put into every window the application shows.

#include <memory>

#include <QMenuBar>

#include "app/desktop/app_commands.h"

namespace korvel::app {

class KorvelApp {
public:
    explicit KorvelApp(Executor& main);
    ~KorvelApp();
    KorvelApp(const KorvelApp&) = delete;
    KorvelApp& operator=(const KorvelApp&) = delete;

    AppCommands& commands() { return *commands_; }
    // Gives the window the commands' keys (once).
    void attach(QWidget* window);

private:
    QMenuBar bar_;
    std::unique_ptr<AppCommands> commands_;
};

}  // namespace korvel::app
