#pragma once
// `EngineStub`: an engine view over nothing, for the panel's parts under test. Each read
// answers what `EngineView` answers without a daemon (not reached, no status, nothing
// wrong, nothing to restart); a test overrides what it drives.

#include "app/store/sources/engine_source.h"

namespace korvel::app {

struct EngineStub : EngineView {
    PanelLink link() override { return {}; }
    std::string statusLine() override { return {}; }
    DeviceStatus status() override { return {}; }
    std::optional<std::string> storeRefused() override { return std::nullopt; }
    std::optional<std::string> safeMode() override { return std::nullopt; }
    std::optional<Recovered> recoveredFromBackup() override { return std::nullopt; }
    std::optional<AppMessage> daemonBlocked() override { return std::nullopt; }
    std::optional<AppMessage> buildMismatch() override { return std::nullopt; }
    std::vector<std::string> restartNeeded() override { return {}; }
    std::optional<AppMessage> lastError() override { return std::nullopt; }
    std::optional<AppMessage> notice() override { return std::nullopt; }
    bool menuBarClipping() override { return false; }
    std::optional<std::string> soundSettings() override { return std::nullopt; }
    void openSoundSettings() override {}
    void relaunch() override {}
};

}  // namespace korvel::app
