#pragma once
// What the panel's tests and its benchmark on the real korveld share: the simulated world
// korveld plays (one USB output; one app, playing a tone unless told otherwise) and a tray
// item placed at the top of the screen.
#include <optional>
#include <string>

#include <QImage>
#include <QRect>

#include "app/ui/menu_bar/status_item.h"

namespace korvel::app::testing {

struct PlacedIcon final : StatusItem {
    void setIcon(const QImage&) override {}
    std::optional<QRect> iconFrame() const override { return QRect(700, 0, 24, 24); }
    bool inTray() const override { return true; }
};

// The world's JSON: the output records what it plays to `recording` (relative to the
// world's folder) when one is given, and `moreProcesses` follow the player (JSON objects,
// each with its comma before it).
inline std::string panelWorld(bool playing = true, const std::string& recording = {},
                              const std::string& moreProcesses = {}) {
    const std::string records = recording.empty() ? "" : R"(, "record": ")" + recording + "\"";
    const std::string play = playing ? R"("play": {"sine": 1000, "dbfs": -20}, )" : "";
    return R"({
            "devices": [{"uid": "usb-dac", "name": "USB DAC", "transport": "usb", "rate": 48000,
                         "channels": 2, "volume": "main", "db": -12, "default": true)" +
           records + R"(}],
            "processes": [{"pid": 501, "bundle_id": "com.example.player", )" +
           play + R"("path": "/Applications/Player.app/player"})" + moreProcesses + R"(],
            "bundles": [{"path": "/Applications/Player.app", "id": "com.example.player", "name": "Player", "agent": false}]})";
}

}  // namespace korvel::app::testing
