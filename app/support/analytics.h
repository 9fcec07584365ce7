#pragma once
// Usage events: each has a fixed name and its own properties. The store hands them to an
// `Analytics` sink; without a delivering client (none is wired here yet) the sink keeps
// nothing, so recording an event never fails and never reaches the network by itself.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvel::app {

struct Preset;

struct AnalyticsEvent {
    std::string name;
    nlohmann::json properties = nlohmann::json::object();
    bool operator==(const AnalyticsEvent&) const = default;
};

// The operation a failure shown to the user belongs to.
enum class AnalyticsAction { enable, advanced, pluginSetting, select, remove, save, audition, import, signIn, remote };
std::string rawValue(AnalyticsAction action);

// The settings whose switches are counted.
enum class AnalyticsSetting {
    matched, levelMatch, limiter, crossfeed, perDevice, linearPhase, openAtLogin, loudness, widener, volume,
    convolver, tone, dacSync,
};
std::string rawValue(AnalyticsSetting setting);

enum class AppVolumeChange { level, mute, reset };

// Where a new preset came from; `newPreset` is sent as "new".
enum class AnalyticsPresetSource { newPreset, duplicate, editedBuiltin, autoeq, clipboard, file };
std::string rawValue(AnalyticsPresetSource source);

namespace events {
AnalyticsEvent settingChanged(AnalyticsSetting setting, bool value);
AnalyticsEvent volumeKeysUsed(std::int64_t presses);
// The app's volume after the change.
AnalyticsEvent appVolumeChanged(const std::string& id, double db, bool muted, bool call, AppVolumeChange change);
// A failure shown to the user: only its kind and the daemon's status, never its text.
AnalyticsEvent errorShown(AnalyticsAction action, const std::exception& error);
// An import that failed; `source`: "clipboard", "file" or "autoeq".
AnalyticsEvent importFailed(const std::string& source, const std::exception& error);
AnalyticsEvent eqToggled(bool enabled);
// The value of a "preset" property: a built-in preset's id when it is a plain code
// ([a-z0-9-], at most 64), else null. A user's own preset is never named.
nlohmann::json builtinID(const Preset& preset);
// A preset was made; `from`: the preset it was made from, if any.
AnalyticsEvent presetCreated(const Preset& preset, AnalyticsPresetSource source, const Preset* from);
// An audio error the daemon reports, reduced to `operation` of its text.
AnalyticsEvent audioError(const std::string& text);
AnalyticsEvent eqmacDetected();
// The store's first connection to the daemon, `afterMs` after its loop started.
AnalyticsEvent engineConnected(std::int64_t afterMs);
// The daemon did not answer in the loop's first seconds: "error_code" is the failure's
// network error code (connection refused -1004, unsupported address -1002, any other
// network failure -1), else 0.
AnalyticsEvent engineUnreachable(const std::exception& error);
// A usage event a phone relayed through the daemon: an object whose "event" begins
// "phone_" and whose "properties" is an object; none for anything else.
std::optional<AnalyticsEvent> phone(const std::string& data);
// An audio error text as it may be reported: unchanged when it names an operation and its
// status code ("<name> failed (OSStatus <n>)"), else "other".
std::string operation(const std::string& text);
// The edits of one preset since the last report: `changes` in ascending order.
AnalyticsEvent presetEdited(const std::string& kind, std::int64_t gestures, const std::vector<std::string>& changes,
                            std::int64_t bands);
AnalyticsEvent remoteEnabled(bool enabled);
AnalyticsEvent remotePairingStarted();
AnalyticsEvent remotePhonePaired();
AnalyticsEvent remoteLinkCopied();
AnalyticsEvent eqState(bool enabled, bool flat, const std::string& kind, const std::string& transport,
                       const std::vector<std::string>& pluginsOn);
AnalyticsEvent appOpened(bool firstLaunch, bool openAtLogin);
AnalyticsEvent settingsOpened();
AnalyticsEvent panelOpened();
// The seconds to one decimal, rounded half away from zero.
AnalyticsEvent panelClosed(double seconds);
}  // namespace events

// The place events go. `capture` may be replaced (tests record); `dailyState` is the
// snapshot a delivering client asks for once a day.
struct Analytics {
    std::function<void(const AnalyticsEvent&)> capture = [](const AnalyticsEvent&) {};
    std::function<std::optional<AnalyticsEvent>()> dailyState;
};

}  // namespace korvel::app
