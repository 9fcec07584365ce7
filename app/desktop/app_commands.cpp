/*
 * Carries out the application's menu commands and keeps their items in step with its state.
 * `install` builds the menus, binds the items to the command objects and then calls `follow`,
 * which refreshes titles and enabled states. The commands reach the windows, the delegate and the
 * file dialogs through functions held as values: `QuitCommands::standard` supplies those for
 * quitting, and `importing` wraps a file picker into the one for importing. Saving and importing
 * both consult the store's edit session first, since one writes its changes and the other has to
 * leave it.
 */
#include "app/desktop/app_commands.h"


#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

#include "app/desktop/app_delegate.h"
#include "app/ui/windowing/app_windows.h"
#include "app/client/app_message.h"
#include "app/store/eq_store.h"
#include "app/store/domains/editing_domain.h"
#include "app/store/domains/preset_files.h"
#include "app/store/drag_hold.h"

namespace korvel::app {

std::string title(CommandQ command) {
    return localized(command == CommandQ::closeAll ? "Close All Windows" : "Quit korvel");
}

// The delegate and the windows are looked up at each call, not captured. While
// `AppDelegate::current` is null, onboarding counts as not showing and quitting does nothing.
QuitCommands QuitCommands::standard() {
    QuitCommands q;
    q.windowOpen = [] { return AppWindows::shared().isOpen.get(); };
    q.onboarding = [] { return AppDelegate::current && AppDelegate::current->onboardingPresence.showing(); };
    q.closeAll = [] { AppWindows::shared().closeAll(); };
    q.quit = [] {
        if (AppDelegate::current) AppDelegate::current->terminate();
    };
    return q;
}

// Asks `face()` at the moment of the trigger. `follow` titles the item from the same call, so the
// wording and the action come from one decision.
void QuitCommands::choose() const {
    if (face() == CommandQ::quit)
        quit();
    else
        closeAll();
}

bool SaveCommand::enabled() const {
    if (!store) return false;
    // A held drag answers in place of the editing domain: if the drag has no changes, Save is
    // disabled even when the domain reports some.
    const auto& held = store->drag.dragHold.get();
    bool changes = held ? held->hasChanges : store->editing.hasChanges();
    return changes && !store->editing.sessionBusy().get();
}

void SaveCommand::run(Executor& main) const {
    if (!store || !saveEdits) return;
    // The session's number is read here, as the command fires, and travels with the save, so a
    // session started later does not change which one was meant.
    spawn(main, saveEdits(*store, store->editing.sessionStarts()));
}

// The store is a reference kept across the suspension, so it must outlive the save.
Task<void> SaveCommand::sessionSave(EQStore& store, std::int64_t run) {
    auto saving = store.editing.saveEditsFor(run);
    co_await std::move(saving);
}

void ImportCommand::run() const {
    if (store && chooseImportFile) chooseImportFile(*store);
}

void ImportCommand::standardImport(EQStore& store) {
    if (AppDelegate::current) AppDelegate::current->chooseImportFile(store);
}

namespace {

// A failed import said in a window of its own: the panel it began in has closed for the
// file dialog, and the editor shows no store errors.
void tellImportFailed(const std::filesystem::path& file, const AppMessage& failure) {
    auto* box = new QMessageBox(QMessageBox::Warning, QString::fromStdString(localized("Import from File")),
                                QString::fromStdString(file.filename().string()), QMessageBox::Ok);
    box->setObjectName("import.failed");
    // The box is made on the heap and deletes itself when closed, as no pointer to it is kept
    // here.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(QString::fromStdString(failure.text));
    AppWindows::shared().show(box);
}

// `file` is taken by value because it is used again after the suspension, to name the file in the
// failure message. `target` is a plain pointer, so the store must live until the import ends. An
// import that returns no message succeeded, and nothing is shown.
Task<void> importAndTell(EQStore* target, std::filesystem::path file) {
    auto importing = target->presetFiles.importFile(file);
    if (auto failure = co_await std::move(importing)) tellImportFailed(file, *failure);
}

}  // namespace

// The file is not asked for until the edit session allows it: at once when there are no changes,
// otherwise from `open`, which is handed to `leave`. `open` refers to the store and may run after
// this call has returned, so the store must outlive it; `pick` is copied in for the same reason.
std::function<void(EQStore&)> ImportCommand::importing(std::function<std::optional<std::filesystem::path>()> pick) {
    return [pick = std::move(pick)](EQStore& store) {
        // The store's import reads the file (a plain one, within the limit), sends it and
        // selects the preset korveld makes of it, or says why not.
        auto open = [&store, pick] {
            auto file = pick();
            if (!file) return;
            EQStore* target = &store;
            StoreShared& shared = store;
            // The pointer and the path are captured by value, so the work holds nothing that
            // belongs to this call's stack.
            shared.perform(AnalyticsAction::import, [target, file = *file] { return importAndTell(target, file); });
        };
        // Leaving the edit session: not while a save or discard runs or the question shows.
        if (store.editing.sessionBusy().peek() || store.editing.afterAnswer()) return;
        if (store.editing.hasChanges())
            store.editing.leave(open, [] {});
        else
            open();
    };
}

namespace {

// The open dialog for one existing file, counted as an application window; `message`,
// when given, says under the list what to choose.
std::optional<std::filesystem::path> chooseFile(const std::string& title, const QString& kind, const QString& patterns,
                                                const std::string& message = {}) {
    QFileDialog dialog;
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setWindowTitle(QString::fromStdString(localized(title)));
    // Qt reads the patterns from the parentheses, giving entries such as "WAV files (*.wav *.WAV)"
    // and "All files (*)". Only the words before them are localised.
    dialog.setNameFilters({kind + " (" + patterns + ")", QString::fromStdString(localized("All files")) + " (*)"});
    dialog.setDirectory(QDir::home());
    if (!message.empty()) {
        // Qt's own dialog, which can hold the sentence: the desktop's may not.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        // The layout belongs to Qt's dialog; should it not be a grid, the sentence is left out and
        // the dialog still works.
        if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
            auto* said = new QLabel(QString::fromStdString(localized(message)), &dialog);
            said->setObjectName("file-dialog.message");
            said->setWordWrap(true);
            // Rows count from 0, so `rowCount()` is the first free one: in a grid of 4 rows and 3
            // columns the label takes row 4 and spans columns 0 to 2.
            grid->addWidget(said, grid->rowCount(), 0, 1, grid->columnCount());
        }
    }
    if (AppWindows::shared().runModal(dialog) != QDialog::Accepted) return std::nullopt;
    auto chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    return std::filesystem::path(chosen.front().toStdString());
}

}  // namespace

std::optional<std::filesystem::path> chooseFilterFile() {
    // korvel's own preset files are listed with the filter files they import beside.
    return chooseFile("Import a Filter File", QString::fromStdString(localized("Filter files and korvel presets")),
                      "*.txt *.json *.korvel",
                      "Choose an Equalizer APO, AutoEq or REW filter file (.txt), or a korvel preset (.korvel)");
}

std::optional<std::filesystem::path> chooseImpulseFile() {
    return chooseFile("Choose an Impulse Response", QString::fromStdString(localized("WAV files")), "*.wav *.WAV",
                      "Choose an impulse response (a WAV from REW, DRC, rePhase or Impulcifer)");
}

// A null `store` is accepted: Save is then disabled, and triggering Save or Import does nothing.
AppCommands::AppCommands(std::function<void()> settings_, EQStore* store, Executor& main)
    : settings(std::move(settings_)), main_(main) {
    save.store = store;
    import.store = store;
}

// Ends what `follow` began, because its callback uses this object.
AppCommands::~AppCommands() { life_.end(); }

void CloseCommand::run() {
    // There is no active window while another application has the focus, and then nothing happens.
    // `close()` asks the window, which can still refuse in its close event.
    if (QWidget* window = QApplication::activeWindow()) window->close();
}

// The handlers capture `this` and are disconnected with their action, not with this object, so it
// must outlive any trigger of the items.
void AppCommands::install(QMenuBar& bar) {
    QMenu* application = bar.addMenu(QString::fromStdString(localized("korvel")));
    settings_ = application->addAction(QString::fromStdString(localized("Settings…")));
    settings_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    QObject::connect(settings_, &QAction::triggered, settings_, [this] { SettingsCommand{settings}.run(); });
    application->addSeparator();
    // This title is only a start; `follow` sets the one that fits `quit.face()`.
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
    QObject::connect(close_, &QAction::triggered, close_, [] { CloseCommand::run(); });
    save_ = file->addAction(QString::fromStdString(localized("Save")));
    save_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    QObject::connect(save_, &QAction::triggered, save_, [this] { save.run(main_); });
    file->addSeparator();
    import_ = file->addAction(QString::fromStdString(localized("Import…")));
    QObject::connect(import_, &QAction::triggered, import_, [this] { import.run(); });
    // Comes last, since `follow` returns without doing anything until the actions it updates
    // exist.
    follow();
}

void AppCommands::follow() {
    if (!quitQ_ || !save_ || !import_) return;
    life_.follow(main_, [this] {
        if (!quitQ_ || !save_ || !import_) return;
        quitQ_->setText(QString::fromStdString(title(quit.face())));
        save_->setEnabled(save.enabled());
        import_->setEnabled(import.enabled());
    });
}

}  // namespace korvel::app
