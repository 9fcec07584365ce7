#pragma once
// The built-in per-device plugin ("per-device"): it remembers, for every output device,
// the preset last selected while that device was the output, and asks the daemon to
// select it again when the device becomes the output once more. It never touches the
// sound; its only effects are the actions in its replies, which the daemon carries out.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_fwd.h"
#include "korvel-plugin/adapter.h"

namespace korvel_per_device {

// The plugin's whole configuration, stored by the daemon under "per-device".
struct Settings {
    bool enabled = true;
    // Device uid to preset id, in byte order of the uid. Neither is checked: an empty
    // text is a valid key and value, and the preset need not exist.
    std::map<std::string, std::string> presets;

    // Only "enabled" (boolean) and "presets" (object of texts) are allowed; both may be
    // missing. Throws korvel::json::Error naming the problem.
    static Settings read(const korvel::json::Value& value);
    // Both members, "enabled" first, devices in byte order.
    korvel::json::Value to_json() const;

    // Records `preset` for `device`; true when that changed anything. Nothing is
    // remembered while disabled.
    bool remember(std::string_view device, std::string_view preset);
};

class PerDevice {
public:
    static constexpr const char* id = "per-device";

    using Stage = korvel_plugin::NoStage;

    // Control thread; the host serialises calls on one instance. Replies are `{}`, a
    // "save_settings" action after a selection changed what is remembered, or a
    // "select_preset" action when a device with a remembered preset becomes the output.
    korvel_plugin::Answer handle(std::string_view request);
    std::unique_ptr<Stage> stage(std::uint32_t, double) const { return nullptr; }

    const Settings& settings() const noexcept { return settings_; }

private:
    Settings settings_;
};

// For the daemon's store write, on any thread: the stored settings (or none, meaning the
// defaults) with `preset` remembered for `device`, or none when nothing changes, no
// device is given, or the stored settings do not read.
std::optional<korvel::json::Value> remembered(const korvel::json::Value* stored,
                                              std::optional<std::string_view> device,
                                              std::string_view preset);

// The per-device plugin's built-in table (ABI 3).
const korvel_plugin::Api& table() noexcept;

}  // namespace korvel_per_device
