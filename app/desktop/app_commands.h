#pragma once
// `AppCommands`: the menu commands of the application's windows. Four places of the
// menu bar carry the application's own items: "Settings…" (Ctrl+,), "Close" (Ctrl+W)
// and "Save" (Ctrl+S) in File, "Import…" in File, and Ctrl+Q, which first closes the
// application's windows and quits only when none is open (or while onboarding shows);
// "Quit korvel" on Ctrl+Alt+Q always quits. Titles and enabled states follow the
// observed values they read. Main thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <QAction>
#include <QPointer>

#include "app/runtime/executor.h"
#include "app/runtime/lifetime.h"
#include "app/runtime/task.h"

class QMenu;
class QMenuBar;

namespace korvel::app {

class EQStore;
class ZovClient;

// The two faces of the Ctrl+Q item.
enum class CommandQ { closeAll, quit };
std::string title(CommandQ command);

struct QuitCommands {
    // Some application window is open; onboarding shows a page; close them all; quit.
    std::function<bool()> windowOpen;
    std::function<bool()> onboarding;
    std::function<void()> closeAll;
    std::function<void()> quit;
    // The window tracker's and the application delegate's.
    static QuitCommands standard();

    CommandQ face() const { return windowOpen() && !onboarding() ? CommandQ::closeAll : CommandQ::quit; }
    // What Ctrl+Q does, judged again at the moment it is chosen.
    void choose() const;
};

// "Settings…": the application's settings action.
struct SettingsCommand {
    std::function<void()> settings;
    void run() const {
        if (settings) settings();
    }
};

// "Close": the active window, when there is one, is asked to close (and may ask first).
struct CloseCommand {
    static void run();
};

struct SaveCommand {
    EQStore* store = nullptr;
    // Saves the edit session that began as the store's `sessionStarts`-th: the store's
    // save while that session is still the current one. The store reports the outcome.
    std::function<Task<void>(EQStore&, std::int64_t)> saveEdits = sessionSave;
    static Task<void> sessionSave(EQStore& store, std::int64_t run);
    // A store, changes (the drag snapshot's while a band is dragged) and no save or
    // discard running.
    bool enabled() const;
    void run(Executor& main) const;
};

struct ImportCommand {
    EQStore* store = nullptr;
    // Leaves the edit session (asking when needed), then opens the import file dialog;
    // by default the application delegate's.
    std::function<void(EQStore&)> chooseImportFile = standardImport;
    bool enabled() const { return store != nullptr; }
    void run() const;
    static void standardImport(EQStore& store);

    // The files bigger than this are not filter files.
    static constexpr std::uintmax_t kMaxFilterFile = 256 * 1024;
    // The import: leaves the edit session as the store's rules say (nothing while a save or
    // discard runs or the question shows; the question first when there are unsaved
    // changes), then asks `pick` for a file and has the store import it, which selects the
    // new preset. A file that is too big or unreadable, and a failed import, are shown as
    // the store's error and in a message box naming the file.
    static std::function<void(EQStore&)> importing(std::function<std::optional<std::filesystem::path>()> pick);
};

// The open dialog for a filter file, counted as an application window; none when cancelled.
std::optional<std::filesystem::path> chooseFilterFile();
// Asks for a WAV file to make the convolver's impulse; none when cancelled.
std::optional<std::filesystem::path> chooseImpulseFile();

class AppCommands {
public:
    AppCommands(std::function<void()> settings, EQStore* store, Executor& main);
    ~AppCommands();
    AppCommands(const AppCommands&) = delete;
    AppCommands& operator=(const AppCommands&) = delete;

    std::function<void()> settings;
    SaveCommand save;
    ImportCommand import;
    QuitCommands quit = QuitCommands::standard();

    // Builds the application menu and File into the bar; they follow until this goes.
    void install(QMenuBar& bar);

private:
    void follow();

    Executor& main_;
    // The items, owned by their menus.
    QPointer<QAction> settings_, close_, save_, import_, quitQ_, quitAlways_;
    Lifetime life_;
};

}  // namespace korvel::app
