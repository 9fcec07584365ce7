#pragma once
// Snapshot mode ("KORVEL_SNAPSHOT" names the PNG file): once the daemon has answered, the
// panel is drawn into that file, or the settings window on the tab
// "KORVEL_SNAPSHOT_SETTINGS" names exactly (after at most about five seconds), or, with
// "KORVEL_SNAPSHOT_WINDOW" set to "editor", the preset editor; then the application quits.
// The preset "KORVEL_SNAPSHOT_PRESET" names is selected first, and the band of
// "KORVEL_SNAPSHOT_BAND" picked. Main thread only.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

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

private:
    // Once the daemon has answered: the preset "KORVEL_SNAPSHOT_PRESET" names selected and
    // taken by the daemon, when it lists it (a few seconds at most).
    Task<void> presetNamed();
    Task<void> panel(std::filesystem::path to);
    Task<void> editor(std::filesystem::path to);
    Task<void> settings(std::filesystem::path to);

    AppDelegate& delegate_;
    std::function<std::optional<std::string>(const char*)> env_;
    Defaults& defaults_;
    SettingsTab tab_ = SettingsTab::general;  // the tab a Settings snapshot draws
    ScopedJob job_;
};

}  // namespace korvel::app
