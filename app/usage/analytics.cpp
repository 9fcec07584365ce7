/*
 * Turns facts about the app into named usage events with JSON properties, and gives the enums used
 * in them their wire words. The rawValue overloads and analyticsValue run in opposite directions
 * and both rest on enumerator order, so an enum, its table and its count change together. The
 * functions in events only build values; nothing is recorded until a caller hands the result to
 * Analytics::capture. Error texts and preset ids are reduced on the way, by failure, operation and
 * builtinID. reportOnboarding differs from the builders: it keeps its progress in Defaults and
 * calls capture itself.
 */
#include "app/usage/analytics.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <cmath>

#include "app/client/account_error.h"
#include "app/client/http.h"
#include "app/client/zov_error.h"
#include "app/support/defaults.h"
#include "app/support/text_pattern.h"
#include "app/wire/advanced.h"
#include "app/wire/preset.h"
#include "app/wire/sound_plugins.h"
#include "platform/audio/types.h"

namespace korvel::app {

// The enumerator's position indexes the table, so the words must stand in declaration order:
// AnalyticsAction::remove is at index 4 and yields "delete". An enumerator inserted in the middle
// without its word here shifts the later ones to wrong words, and a position past the end makes
// at() throw std::out_of_range. The other overloads that have a table work the same way.
std::string rawValue(AnalyticsAction action) {
    static const std::array names = {"enable", "advanced", "plugin_setting", "select", "delete",
                                     "save",   "audition", "import",         "sign_in", "remote"};
    return names.at(static_cast<std::size_t>(action));
}

// The spelling follows no single rule: "per-device", "linear-phase" and "dac-sync" take hyphens,
// "level_match" and "open_at_login" underscores. analyticsValue compares against these same words,
// so respelling one also changes which texts it recognises.
std::string rawValue(AnalyticsSetting setting) {
    static const std::array names = {"matched",  "level_match", "limiter", "crossfeed", "per-device",
                                     "linear-phase", "open_at_login", "loudness", "widener", "volume",
                                     "convolver", "tone", "dac-sync"};
    return names.at(static_cast<std::size_t>(setting));
}

std::string rawValue(AnalyticsPresetSource source) {
    static const std::array names = {"new", "duplicate", "edited_builtin", "autoeq", "clipboard", "file"};
    return names.at(static_cast<std::size_t>(source));
}

std::string rawValue(AnalyticsImportSource source) {
    static const std::array names = {"autoeq", "clipboard", "file"};
    return names.at(static_cast<std::size_t>(source));
}

std::string rawValue(AnalyticsSignInFrom from) {
    static const std::array names = {"menu", "settings", "onboarding"};
    return names.at(static_cast<std::size_t>(from));
}

std::string rawValue(OnboardingStep step) {
    static const std::array names = {"welcome", "capture", "kind", "sound", "notifications", "account", "form"};
    return names.at(static_cast<std::size_t>(step));
}

std::string rawValue(AnalyticsOnboardingChoice choice) {
    static const std::array names = {"accepted", "heard",   "headphones", "speakers", "picked",  "not_listed",
                                     "shortlist", "allowed", "not_now",    "continue", "sign_up", "sign_in"};
    return names.at(static_cast<std::size_t>(choice));
}

std::string rawValue(AnalyticsOnboardingEnd end) { return end == AnalyticsOnboardingEnd::done ? "done" : "not_now"; }

// The enumerator nothing is sent as "none", which is not the same as leaving the property out; see
// onboardingFinished.
std::string rawValue(AnalyticsOnboardingSound sound) {
    static const std::array names = {"corrected", "shortlist", "none"};
    return names.at(static_cast<std::size_t>(sound));
}

namespace {
// Goes through the first N enumerators and compares their words, so the way back needs no table of
// its own. N must equal the number of enumerators: a smaller one hides the last values, and a
// larger one makes at() in a table-based rawValue throw when no earlier word matched. The
// comparison is exact, including case.
template <class E, std::size_t N>
std::optional<E> fromRaw(const std::string& raw) {
    for (std::size_t i = 0; i < N; ++i)
        if (rawValue(static_cast<E>(i)) == raw) return static_cast<E>(i);
    return std::nullopt;
}

std::string kindName(Kind kind) { return kind == Kind::graphic ? "graphic" : "parametric"; }

// The network error number of a failed exchange (connection refused -1004, unsupported
// address -1002, any other network failure -1); none for any other failure.
std::optional<int> networkCode(const std::exception& error) {
    // The two specific kinds are tested before TransportError, which would otherwise answer -1 for
    // any of them that derives from it.
    if (dynamic_cast<const ConnectionRefused*>(&error)) return -1004;
    if (dynamic_cast<const UnsupportedUrl*>(&error)) return -1002;
    if (dynamic_cast<const TransportError*>(&error)) return -1;
    return std::nullopt;
}
}  // namespace

// Chooses the enumerator count for E at compile time. The body is visible only in this source, so
// others can use just the types instantiated below it: a new enum needs both a branch with its
// count and an instantiation line. OnboardingStep has words but no way back from them here.
template <class E>
std::optional<E> analyticsValue(const std::string& raw) {
    if constexpr (std::is_same_v<E, AnalyticsAction>) return fromRaw<E, 10>(raw);
    if constexpr (std::is_same_v<E, AnalyticsSetting>) return fromRaw<E, 13>(raw);
    if constexpr (std::is_same_v<E, AnalyticsPresetSource>) return fromRaw<E, 6>(raw);
    if constexpr (std::is_same_v<E, AnalyticsImportSource>) return fromRaw<E, 3>(raw);
    if constexpr (std::is_same_v<E, AnalyticsSignInFrom>) return fromRaw<E, 3>(raw);
    if constexpr (std::is_same_v<E, AnalyticsOnboardingChoice>) return fromRaw<E, 12>(raw);
    if constexpr (std::is_same_v<E, AnalyticsOnboardingEnd>) return fromRaw<E, 2>(raw);
    if constexpr (std::is_same_v<E, AnalyticsOnboardingSound>) return fromRaw<E, 3>(raw);
}
template std::optional<AnalyticsAction> analyticsValue(const std::string&);
template std::optional<AnalyticsSetting> analyticsValue(const std::string&);
template std::optional<AnalyticsPresetSource> analyticsValue(const std::string&);
template std::optional<AnalyticsImportSource> analyticsValue(const std::string&);
template std::optional<AnalyticsSignInFrom> analyticsValue(const std::string&);
template std::optional<AnalyticsOnboardingChoice> analyticsValue(const std::string&);
template std::optional<AnalyticsOnboardingEnd> analyticsValue(const std::string&);
template std::optional<AnalyticsOnboardingSound> analyticsValue(const std::string&);

namespace events {

// The inner braces build a JSON object from key and value pairs. An event's name and keys must
// also stand in catalogue() of the delivering client: its allowed() leaves out a key that is not
// listed there and drops an event whose name is not.
AnalyticsEvent analyticsChanged(bool enabled) { return {"analytics_changed", {{"enabled", enabled}}}; }
AnalyticsEvent modeSwitched(Kind kind) { return {"mode_switched", {{"kind", kindName(kind)}}}; }
// A user's own preset gives "builtin" false and "preset" null. A built-in one whose id is not a
// plain code gives true and null, so null alone does not tell the two apart.
AnalyticsEvent presetSelected(const Preset& preset) {
    return {"preset_selected",
            {{"kind", kindName(preset.kind)}, {"builtin", preset.builtin}, {"preset", builtinID(preset)}}};
}
AnalyticsEvent presetDeleted(Kind kind) { return {"preset_deleted", {{"kind", kindName(kind)}}}; }
AnalyticsEvent editUndone(bool redo) { return {"edit_undone", {{"redo", redo}}}; }
AnalyticsEvent autoeqSearched(std::int64_t results, bool failed) {
    return {"autoeq_searched", {{"results", results}, {"failed", failed}}};
}
AnalyticsEvent autoeqPersonalised(double bass, double tilt) {
    return {"autoeq_personalised", {{"bass", bass}, {"tilt", tilt}}};
}
// Shares the event name "setting_changed" with settingChanged, but sends a word where that one
// sends a flag, so "value" can be of either type. volumeModeChanged does the same.
AnalyticsEvent crossfeedChanged(Crossfeed crossfeed) {
    static const std::array names = {"off", "light", "medium", "strong"};
    return {"setting_changed", {{"setting", "crossfeed"}, {"value", names.at(static_cast<std::size_t>(crossfeed))}}};
}
AnalyticsEvent volumeModeChanged(VolumeMode mode) {
    static const std::array names = {"auto", "hardware", "software"};
    return {"setting_changed", {{"setting", "volume"}, {"value", names.at(static_cast<std::size_t>(mode))}}};
}
AnalyticsEvent remoteStreamingEnabled(bool enabled) { return {"remote_streaming_enabled", {{"enabled", enabled}}}; }
AnalyticsEvent remoteStreamingPlayed(bool album, std::int64_t ms, const std::string& service) {
    return {"remote_streaming_played", {{"kind", album ? "album" : "song"}, {"duration_ms", ms}, {"service", service}}};
}
AnalyticsEvent remoteStreamingSignedIn(const std::string& service) {
    return {"remote_streaming_signed_in", {{"service", service}}};
}
AnalyticsEvent tipShown(const std::string& id) { return {"tip_shown", {{"tip", id}}}; }
AnalyticsEvent tipActed(const std::string& id) { return {"tip_acted", {{"tip", id}}}; }
AnalyticsEvent signInStarted(AnalyticsSignInFrom from) { return {"sign_in_started", {{"from", rawValue(from)}}}; }
AnalyticsEvent onboardingStep(OnboardingStep step, AnalyticsOnboardingChoice choice) {
    return {"onboarding_step", {{"step", rawValue(step)}, {"choice", rawValue(choice)}}};
}
// Without a sound the key is absent, not null, so "none" still means that the sound was known to
// be nothing.
AnalyticsEvent onboardingFinished(AnalyticsOnboardingEnd end, std::optional<AnalyticsOnboardingSound> sound) {
    AnalyticsEvent event{"onboarding_finished", {{"ended", rawValue(end)}}};
    if (sound) event.properties["sound"] = rawValue(*sound);
    return event;
}
// With only the name given, properties takes its member default, an empty object and not null, so
// code that looks into it finds an object.
AnalyticsEvent bandSoloed() { return {"band_soloed"}; }
AnalyticsEvent autoeqOpened() { return {"autoeq_opened"}; }
AnalyticsEvent remotePhoneRevoked() { return {"remote_phone_revoked"}; }
AnalyticsEvent signInCompleted() { return {"sign_in_completed"}; }
AnalyticsEvent accountCreated() { return {"account_created"}; }
AnalyticsEvent signedOut() { return {"signed_out"}; }

// Both conditions must hold: a user's preset with the id "rock-2" gives null because it is not
// built in, and a built-in id with a capital letter or 65 characters gives null because of the
// pattern. The pattern is static, so it is built once.
nlohmann::json builtinID(const Preset& preset) {
    static const TextPattern plain("[a-z0-9-]{1,64}");
    if (preset.builtin && plain.matches(preset.id)) return preset.id;
    return nullptr;
}

AnalyticsEvent presetCreated(const Preset& preset, AnalyticsPresetSource source, const Preset* from) {
    // The explicit json(nullptr) gives both branches of the conditional the same type. No origin
    // and an origin that may not be named both end as null here.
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

// The app's id itself is not put into the event; only whether it equals "system" is.
AnalyticsEvent appVolumeChanged(const std::string& id, double db, bool muted, bool call, AppVolumeChange change) {
    static const std::array names = {"level", "mute", "reset"};
    return {"app_volume_changed",
            {{"change", names.at(static_cast<std::size_t>(change))},
             {"db", db},
             {"muted", muted},
             {"call", call},
             {"system", id == "system"}}};
}

// The first cast that succeeds decides. A ZovError with status 409 gives "korveld" and 409, a
// refused connection "network" and -1004; an AccountError keeps the status 0, as does an
// unrecognised failure under "other". The casts look at the object's real type, so pass the caught
// exception by reference: a copy made as std::exception loses that type and reads as "other".
nlohmann::json failure(const std::exception& error) {
    std::string reason = "other";
    int status = 0;
    if (auto* refusal = dynamic_cast<const ZovError*>(&error)) {
        reason = "korveld";
        status = refusal->status;
    } else if (auto* account = dynamic_cast<const AccountError*>(&error)) {
        reason = account->kind == AccountError::Kind::signedOut ? "signed_out" : "server";
    } else if (auto code = networkCode(error)) {
        reason = "network";
        status = *code;
    }
    return {{"reason", reason}, {"status", status}};
}

AnalyticsEvent errorShown(AnalyticsAction action, const std::exception& error) {
    nlohmann::json properties = failure(error);
    properties["action"] = rawValue(action);
    return {"error_shown", properties};
}

// The source goes out as given and is not checked here, so the caller has to pass one of the
// import source words.
AnalyticsEvent importFailed(const std::string& source, const std::exception& error) {
    nlohmann::json properties = failure(error);
    properties["source"] = source;
    return {"import_failed", properties};
}

// The changes become a JSON array in the order they arrive; nothing is sorted or made unique here,
// so the caller must have done both if it matters.
AnalyticsEvent presetEdited(const std::string& kind, std::int64_t gestures, const std::vector<std::string>& changes,
                            std::int64_t bands) {
    return {"preset_edited", {{"kind", kind}, {"gestures", gestures}, {"changes", changes}, {"bands", bands}}};
}

// The text passes whole or is replaced whole, never trimmed. "start device failed" and "start
// device failed: not permitted (-50)" come back unchanged, while "open failed: /home/x (-50)"
// becomes "other" because a slash cannot occur in the sentence part. Widening a character class
// here widens what can be reported.
std::string operation(const std::string& text) {
    // Only an operation's name and its status code leave the computer; anything else
    // (device names, paths) is "other".
    // The words after the name are the status's own fixed sentence (audio::status_words).
    static const TextPattern named(R"([A-Za-z0-9_ ]{1,60} failed(: [a-z ,'()]{1,80} \(('[ -~]{4}'|-?\d{1,10})\))?)");
    return named.matches(text) ? text : "other";
}

AnalyticsEvent audioError(const std::string& text) { return {"audio_error", {{"error", operation(text)}}}; }
AnalyticsEvent eqmacDetected() { return {"eqmac_detected"}; }

AnalyticsEvent engineConnected(std::int64_t afterMs) { return {"engine_connected", {{"after_ms", afterMs}}}; }

AnalyticsEvent engineUnreachable(const std::exception& error) {
    return {"engine_unreachable", {{"error_code", networkCode(error).value_or(0)}}};
}

// Parsing runs with exceptions off, so malformed text yields a discarded value that the object
// test rejects, just as it does an array or a number. The name must be known to be a string before
// get_ref, which throws on another type. The property values are not examined here; the client's
// allowed() filters them at capture.
std::optional<AnalyticsEvent> phone(const std::string& data) {
    nlohmann::json event = nlohmann::json::parse(data, nullptr, false);
    if (!event.is_object()) return std::nullopt;
    auto name = event.find("event");
    auto properties = event.find("properties");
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
// For example 12.34 becomes 123.4, rounds to 123 and is sent as 12.3.
AnalyticsEvent panelClosed(double seconds) { return {"panel_closed", {{"seconds", std::round(seconds * 10) / 10}}}; }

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

// The tests run in a fixed order and the first hit names the edit: one that renames the preset and
// also moves a band is just "name". The two size tests must stay ahead of the loop, because they
// guarantee equal lengths before it indexes both band lists with the same i.
std::string Analytics::change(const Preset& from, const Preset& to) {
    if (to.bands.size() > from.bands.size()) return "band_added";
    if (to.bands.size() < from.bands.size()) return "band_removed";
    if (to.name != from.name) return "name";
    if (to.autoPreamp != from.autoPreamp) return "auto_preamp";
    // Numbers compare exactly; a value that is not a number differs from everything.
    if (!(to.global == from.global)) return "preamp";
    // Holds the index of the one band that differs. A second differing band ends the search with
    // "bands"; no differing band gives "bands" as well, for instance when the presets differ in a
    // field that is not compared here.
    std::optional<std::size_t> differing;
    for (std::size_t i = 0; i < to.bands.size(); ++i) {
        const Band& a = from.bands[i];
        const Band& b = to.bands[i];
        const bool same = a.type == b.type && a.bypass == b.bypass && a.frequency == b.frequency && a.gain == b.gain &&
                          a.bandwidth == b.bandwidth && a.q == b.q && a.channels == b.channels;
        if (same) continue;
        if (differing) return "bands";
        differing = i;
    }
    if (!differing) return "bands";
    const Band& a = from.bands[*differing];
    const Band& b = to.bands[*differing];
    if (a.type != b.type) return "type";
    if (a.channels != b.channels) return "channels";
    if (a.bypass != b.bypass) return "mute";
    // From 100 Hz to 200 Hz with the gain unchanged is "frequency"; if the gain moved too, it is
    // "drag".
    if (!(a.frequency == b.frequency)) return a.gain == b.gain ? "frequency" : "drag";
    // The frequency is equal by now, so gain, bandwidth or q is left. An unchanged gain means one
    // of the last two, and both are named "q".
    return a.gain == b.gain ? "q" : "gain";
}

void reportOnboarding(Defaults& defaults, const Analytics& analytics, std::optional<OnboardingStep> current,
                      AnalyticsOnboardingChoice choice) {
    using C = AnalyticsOnboardingChoice;
    if (!current) return;
    auto offered = [&](std::initializer_list<C> choices) {
        return std::find(choices.begin(), choices.end(), choice) != choices.end();
    };
    // Starts as false, so a step value that no case covers reports nothing.
    bool fits = false;
    switch (*current) {
        case OnboardingStep::welcome: fits = offered({C::accepted}); break;
        case OnboardingStep::capture: fits = offered({C::heard}); break;
        case OnboardingStep::kind: fits = offered({C::headphones, C::speakers}); break;
        case OnboardingStep::sound: fits = offered({C::picked, C::notListed, C::shortlist}); break;
        case OnboardingStep::notifications: fits = offered({C::allowed, C::notNow}); break;
        case OnboardingStep::account: fits = offered({C::continued, C::notNow}); break;
        case OnboardingStep::form: fits = offered({C::signUp, C::signIn, C::notNow}); break;
    }
    if (!fits) return;
    const auto position = static_cast<std::int64_t>(*current);
    // The stored number is one past the last reported step. After kind (position 2) it is 3: going
    // back to capture (1) or repeating kind is ignored, while sound (3) passes. Skipped steps are
    // passed over for good. The test depends on the enumerator order of OnboardingStep, so
    // reordering it changes the meaning of numbers already stored.
    if (position < defaults.integer("onboardingReported").value_or(0)) return;
    // Progress is stored before the event is handed over, so the step counts as reported even if
    // the sink discards the event.
    defaults.set("onboardingReported", position + 1);
    analytics.capture(events::onboardingStep(*current, choice));
}

std::string Analytics::transport(std::optional<std::uint32_t> type) {
    using T = audio::Transport;
    if (!type) return "other";
    // The number comes from outside the enum and may match no enumerator; it then falls through to
    // the final "other". With no default label, a compiler that checks enum switches can point out
    // a new enumerator.
    switch (static_cast<T>(*type)) {
    case T::built_in: return "built_in";
    case T::bluetooth:
    case T::bluetooth_le: return "bluetooth";
    case T::usb: return "usb";
    case T::hdmi:
    case T::display_port: return "hdmi";
    case T::aggregate:
    case T::auto_aggregate:
    case T::virtual_device: return "virtual";
    case T::airplay: return "airplay";
    // The snapshot has no word of its own for an output over another network protocol.
    case T::network:
    case T::thunderbolt:
    case T::firewire:
    case T::pci:
    case T::unknown: break;
    }
    return "other";
}

}  // namespace korvel::app
