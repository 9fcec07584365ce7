#pragma once
// Snapshot mode ("KORVEL_SNAPSHOT" names the PNG file): once the daemon has answered, the
// panel is drawn into that file, or the settings window on the tab
// "KORVEL_SNAPSHOT_SETTINGS" names exactly (after at most about five seconds for the
// daemon, and once what the tab reads as it comes has answered), or, with
// "KORVEL_SNAPSHOT_WINDOW" set to "editor", the preset editor; then the application quits.
// The preset "KORVEL_SNAPSHOT_PRESET" names is selected first, and the band of
// "KORVEL_SNAPSHOT_BAND" picked. Main thread only.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/task.h"
#include "app/store/tip_windows.h"

namespace korvel::app {

class AppDelegate;
class Defaults;

class SnapshotMode {
public:
    // `environment` reads the "KORVEL_SNAPSHOT_…" values; the delegate outlives this.
    SnapshotMode(AppDelegate& delegate, std::function<std::optional<std::string>(const char*)> environment,
                 Defaults& defaults);

    // The band "KORVEL_SNAPSHOT_BAND" names (an optional sign, then digits; a negative
    // number names none), and the settings tab "KORVEL_SNAPSHOT_SETTINGS" names exactly.
    static std::optional<int> band(const std::optional<std::string>& text);
    static std::optional<SettingsTab> tab(const std::optional<std::string>& text);

    // Starts drawing what the environment asks for into the PNG file `to`.
    void start(std::filesystem::path to);
    // What the picture was to show did not come within the snapshot's bound: no file was
    // written, and the program ends with a failure.
    bool failed() const { return failed_; }

private:
    // Once the daemon has answered: the preset "KORVEL_SNAPSHOT_PRESET" names selected and
    // taken by the daemon, when it lists it (a few seconds at most).
    Task<void> presetNamed();
    // Waits until `missing` names nothing the `picture` ("panel", "settings") is to show,
    // a bound far beyond a loaded computer's answers at most; past it the snapshot fails:
    // logged, nothing written, the program ended. Whether everything came.
    Task<bool> awaited(std::string picture, std::function<std::vector<std::string>()> missing);
    // The panel's picture: the panel made and laid out on the sound page, live; then, once
    // what it shows has come, drawn as its sound holds still.
    Task<void> panel(std::filesystem::path to);
    Task<void> openPanel();
    struct PanelDrawn {
        bool stillSound = false;  // drawn while the sound held still (or none played)
        bool lineFresh = false;   // the level line's level was fresh while drawn
    };
    Task<PanelDrawn> drawPanel(std::filesystem::path to);
    Task<void> editor(std::filesystem::path to);
    Task<void> settings(std::filesystem::path to);

    AppDelegate& delegate_;
    std::function<std::optional<std::string>(const char*)> env_;
    Defaults& defaults_;
    SettingsTab tab_ = SettingsTab::general;  // the tab a Settings snapshot draws
    bool failed_ = false;
    ScopedJob job_;
};

}  // namespace korvel::app
