/*
 * Builds analytics events, each a name with JSON properties, and leaves sending them to the
 * caller. Enumerations become words through the `rawValue` tables, and both error events that name
 * an action or source share `failure`. Preset ids and audio error texts are reported only when
 * they match a strict pattern, while `phone` takes over a finished event from JSON text.
 */
#include "app/support/analytics.h"

#include <array>
#include <cmath>
#include <regex>

#include "app/client/http.h"
#include "app/client/zov_error.h"
#include "app/wire/preset.h"

namespace korvel::app {

// The enumerator's number is the index, so the names must keep the enumeration's order: value 2
// gives "plugin_setting". A value past the table makes `at` throw `std::out_of_range`.
std::string rawValue(AnalyticsAction action) {
    static const std::array names = {"enable", "advanced", "plugin_setting", "select", "delete",
                                     "save",   "audition", "import",         "sign_in", "remote"};
    return names.at(static_cast<std::size_t>(action));
}

std::string rawValue(AnalyticsSetting setting) {
    // Hyphens and underscores are mixed here; the words are reported exactly as spelled, so
    // respelling one would split that setting's figures.
    static const std::array names = {"matched",  "level_match", "limiter", "crossfeed", "per-device",
                                     "linear-phase", "open_at_login", "loudness", "widener", "volume",
                                     "convolver", "tone", "dac-sync"};
    return names.at(static_cast<std::size_t>(setting));
}

std::string rawValue(AnalyticsPresetSource source) {
    static const std::array names = {"new", "duplicate", "edited_builtin", "autoeq", "clipboard", "file"};
    return names.at(static_cast<std::size_t>(source));
}

namespace events {

namespace {
std::string kindName(Kind kind) { return kind == Kind::graphic ? "graphic" : "parametric"; }
}  // namespace

// Gives the id only for a built-in preset whose whole id fits the pattern, else JSON null, so a
// user's own preset is not identified. "bass-1" passes; "Bass 1" does not.
nlohmann::json builtinID(const Preset& preset) {
    static const std::regex plain("[a-z0-9-]{1,64}");
    if (preset.builtin && std::regex_match(preset.id, plain)) return preset.id;
    return nullptr;
}

// `from` may be null. "preset" is then null too, just as for a source that is not built in, so
// that property alone cannot tell the two apart.
AnalyticsEvent presetCreated(const Preset& preset, AnalyticsPresetSource source, const Preset* from) {
    return {"preset_created",
            {{"kind", kindName(preset.kind)},
             {"source", rawValue(source)},
             {"preset", from ? builtinID(*from) : nlohmann::json(nullptr)},
             {"bands", static_cast<std::int64_t>(preset.bands.size())}}};
}

AnalyticsEvent settingChanged(AnalyticsSetting setting, bool value) {
    return {"setting_changed", {{"setting", rawValue(setting)}, {"value", value}}};
}

AnalyticsEvent volumeKeysUsed(std::int64_t presses) { return {"volume_keys_used", {{"presses", presses}}}; }

// The id itself stays out of the event; only whether it equals "system" is reported.
AnalyticsEvent appVolumeChanged(const std::string& id, double db, bool muted, bool call, AppVolumeChange change) {
    static const std::array names = {"level", "mute", "reset"};
    return {"app_volume_changed",
            {{"change", names.at(static_cast<std::size_t>(change))},
             {"db", db},
             {"muted", muted},
             {"call", call},
             {"system", id == "system"}}};
}

namespace {
// A failure's two properties: what kind it was and the daemon's status, never its text.
nlohmann::json failure(const std::exception& error) {
    // These defaults stand for an exception of neither type below. A status other than 0 can come
    // only from a `ZovError`: one with status 404 gives "korveld" and 404, a `TransportError`
    // "network" and 0.
    std::string reason = "other";
    int status = 0;
    if (auto* refusal = dynamic_cast<const ZovError*>(&error)) {
        reason = "korveld";
        status = refusal->status;
    } else if (dynamic_cast<const TransportError*>(&error)) {
        reason = "network";
    }
    // Pairs that begin with a string make a JSON object, not an array, which lets the callers add
    // their own key by name.
    return {{"reason", reason}, {"status", status}};
}
}  // namespace

AnalyticsEvent errorShown(AnalyticsAction action, const std::exception& error) {
    nlohmann::json properties = failure(error);
    properties["action"] = rawValue(action);
    return {"error_shown", properties};
}

AnalyticsEvent importFailed(const std::string& source, const std::exception& error) {
    nlohmann::json properties = failure(error);
    properties["source"] = source;
    return {"import_failed", properties};
}

AnalyticsEvent presetEdited(const std::string& kind, std::int64_t gestures, const std::vector<std::string>& changes,
                            std::int64_t bands) {
    return {"preset_edited", {{"kind", kind}, {"gestures", gestures}, {"changes", changes}, {"bands", bands}}};
}

std::string operation(const std::string& text) {
    // Only an operation's name and its status code leave the computer; anything else
    // (device names, paths) is "other".
    static const std::regex named(R"([A-Za-z0-9_ ]{1,60} failed \(OSStatus -?\d+\))");
    // `regex_match` must cover the whole text: "Start failed (OSStatus -50)" is kept, but the same
    // text with a device name after it becomes "other".
    return std::regex_match(text, named) ? text : "other";
}

AnalyticsEvent audioError(const std::string& text) { return {"audio_error", {{"error", operation(text)}}}; }
AnalyticsEvent eqmacDetected() { return {"eqmac_detected"}; }

AnalyticsEvent engineConnected(std::int64_t afterMs) { return {"engine_connected", {{"after_ms", afterMs}}}; }

// The order of the tests matters: an exception that is both a `ConnectionRefused` and a
// `TransportError` must give -1004, not the general -1. Any other type leaves 0.
AnalyticsEvent engineUnreachable(const std::exception& error) {
    int code = 0;
    if (dynamic_cast<const ConnectionRefused*>(&error))
        code = -1004;
    else if (dynamic_cast<const UnsupportedUrl*>(&error))
        code = -1002;
    else if (dynamic_cast<const TransportError*>(&error))
        code = -1;
    return {"engine_unreachable", {{"error_code", code}}};
}

std::optional<AnalyticsEvent> phone(const std::string& data) {
    // With exceptions turned off, malformed text yields a discarded value, which is no object and
    // so ends in none on the next line.
    nlohmann::json event = nlohmann::json::parse(data, nullptr, false);
    if (!event.is_object()) return std::nullopt;
    auto name = event.find("event");
    auto properties = event.find("properties");
    // The type is tested before `get_ref`, which throws for anything but a string. The prefix
    // keeps such text from passing as one of the application's own events, such as "app_opened".
    if (name == event.end() || !name->is_string() || !name->get_ref<const std::string&>().starts_with("phone_"))
        return std::nullopt;
    if (properties == event.end() || !properties->is_object()) return std::nullopt;
    return AnalyticsEvent{name->get<std::string>(), *properties};
}

AnalyticsEvent eqToggled(bool enabled) { return {"eq_toggled", {{"enabled", enabled}}}; }
AnalyticsEvent remoteEnabled(bool enabled) { return {"remote_enabled", {{"enabled", enabled}}}; }
AnalyticsEvent remotePairingStarted() { return {"remote_pairing_started"}; }
AnalyticsEvent remotePhonePaired() { return {"remote_phone_paired"}; }
AnalyticsEvent remoteLinkCopied() { return {"remote_link_copied"}; }
AnalyticsEvent appOpened(bool firstLaunch, bool openAtLogin) {
    return {"app_opened", {{"first_launch", firstLaunch}, {"open_at_login", openAtLogin}}};
}
AnalyticsEvent settingsOpened() { return {"settings_opened"}; }
AnalyticsEvent panelOpened() { return {"panel_opened"}; }
// Rounded to tenths of a second: 12.34 becomes 123.4, then 123, then 12.3.
AnalyticsEvent panelClosed(double seconds) { return {"panel_closed", {{"seconds", std::round(seconds * 10) / 10}}}; }

// The texts go in as given, with no table or pattern applied. An empty `pluginsOn` is reported as
// an empty array, not null.
AnalyticsEvent eqState(bool enabled, bool flat, const std::string& kind, const std::string& transport,
                       const std::vector<std::string>& pluginsOn) {
    return {"eq_state",
            {{"enabled", enabled},
             {"flat", flat},
             {"kind", kind},
             {"output_transport", transport},
             {"plugins_on", pluginsOn}}};
}

}  // namespace events
}  // namespace korvel::app
