#include "app/desktop/app_commands.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>

#include "app/desktop/app_delegate.h"
#include "app/desktop/app_windows.h"
#include "app/shell/app_message.h"
#include "app/store/eq_store.h"

namespace korvel::app {

std::string title(CommandQ command) {
    return localized(command == CommandQ::closeAll ? "Close All Windows" : "Quit korvel");
}

QuitCommands QuitCommands::standard() {
    QuitCommands q;
    q.windowOpen = [] { return AppWindows::shared().isOpen.get(); };
    q.onboarding = [] { return AppDelegate::current && AppDelegate::current->onboardingShowing(); };
    q.closeAll = [] { AppWindows::shared().closeAll(); };
    q.quit = [] {
        if (AppDelegate::current) AppDelegate::current->terminate();
    };
    return q;
}

void QuitCommands::choose() const {
    if (face() == CommandQ::quit)
        quit();
    else
        closeAll();
}

bool SaveCommand::enabled() const {
    if (!store) return false;
    const auto& held = store->drag.dragHold.get();
    bool changes = held ? held->hasChanges : store->hasChanges();
    return changes && !store->sessionBusy.get();
}

void SaveCommand::run(Executor& main) const {
    if (!store || !saveEdits) return;
    spawn(main, saveEdits(*store, store->sessionStarts));
}

void ImportCommand::run() const {
    if (store && chooseImportFile) chooseImportFile(*store);
}

AppCommands::AppCommands(std::function<void()> settings_, EQStore* store, Executor& main)
    : settings(std::move(settings_)), main_(main) {
    save.store = store;
    import.store = store;
}

AppCommands::~AppCommands() { *alive_ = false; }

void AppCommands::closeActive() {
    if (QWidget* window = QApplication::activeWindow()) window->close();
}

void AppCommands::install(QMenuBar& bar) {
    QMenu* application = bar.addMenu(QString::fromStdString(localized("korvel")));
    settings_ = application->addAction(QString::fromStdString(localized("Settings…")));
    settings_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    QObject::connect(settings_, &QAction::triggered, settings_, [this] { settings(); });
    application->addSeparator();
    quitQ_ = application->addAction(QString::fromStdString(title(CommandQ::quit)));
    quitQ_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    QObject::connect(quitQ_, &QAction::triggered, quitQ_, [this] { quit.choose(); });
    // Always visible right after it: the quit that never only closes windows.
    quitAlways_ = application->addAction(QString::fromStdString(title(CommandQ::quit)));
    quitAlways_->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Q));
    QObject::connect(quitAlways_, &QAction::triggered, quitAlways_, [this] { quit.quit(); });

    QMenu* file = bar.addMenu(QString::fromStdString(localized("File")));
    close_ = file->addAction(QString::fromStdString(localized("Close")));
    close_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    QObject::connect(close_, &QAction::triggered, close_, [] { closeActive(); });
    save_ = file->addAction(QString::fromStdString(localized("Save")));
    save_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    QObject::connect(save_, &QAction::triggered, save_, [this] { save.run(main_); });
    file->addSeparator();
    import_ = file->addAction(QString::fromStdString(localized("Import…")));
    QObject::connect(import_, &QAction::triggered, import_, [this] { import.run(); });
    follow();
}

void AppCommands::follow() {
    if (!quitQ_ || !save_ || !import_) return;
    auto alive = alive_;
    track(
        [&] {
            quitQ_->setText(QString::fromStdString(title(quit.face())));
            save_->setEnabled(save.enabled());
            import_->setEnabled(import.enabled());
        },
        [this, alive] {
            // The tracked values may outlive the commands (and their executor).
            if (!*alive) return;
            main_.post([this, alive] {
                if (*alive) follow();
            });
        });
}

}  // namespace korvel::app
