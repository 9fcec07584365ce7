#pragma once
// Usage events: each has a fixed name and its own properties. The store hands them to an
// `Analytics` sink; without a delivering client (none is wired here yet) the sink keeps
// nothing, so recording an event never fails and never reaches the network by itself.

#include <functional>
#include <optional>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvel::app {

class Defaults;
struct Preset;
enum class Kind;
enum class Crossfeed;
enum class VolumeMode;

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
// Where a failed import came from.
enum class AnalyticsImportSource { autoeq, clipboard, file };
std::string rawValue(AnalyticsImportSource source);
// Where a sign-in was started.
enum class AnalyticsSignInFrom { menu, settings, onboarding };
std::string rawValue(AnalyticsSignInFrom from);

// The first-run flow's steps, in order, and the choices they offer.
enum class OnboardingStep { welcome, capture, kind, sound, notifications, account, form };
std::string rawValue(OnboardingStep step);
enum class AnalyticsOnboardingChoice {
    accepted, heard, headphones, speakers, picked, notListed, shortlist, allowed, notNow, continued, signUp, signIn,
};
std::string rawValue(AnalyticsOnboardingChoice choice);
enum class AnalyticsOnboardingEnd { done, notNow };
std::string rawValue(AnalyticsOnboardingEnd end);
enum class AnalyticsOnboardingSound { corrected, shortlist, nothing };
std::string rawValue(AnalyticsOnboardingSound sound);

// A value from its raw value; none for any other text.
template <class E>
std::optional<E> analyticsValue(const std::string& raw);

namespace events {
AnalyticsEvent analyticsChanged(bool enabled);
AnalyticsEvent modeSwitched(Kind kind);
AnalyticsEvent presetSelected(const Preset& preset);
AnalyticsEvent presetDeleted(Kind kind);
AnalyticsEvent editUndone(bool redo);
AnalyticsEvent autoeqSearched(std::int64_t results, bool failed);
AnalyticsEvent autoeqPersonalised(double bass, double tilt);
AnalyticsEvent crossfeedChanged(Crossfeed crossfeed);
AnalyticsEvent volumeModeChanged(VolumeMode mode);
AnalyticsEvent remoteStreamingEnabled(bool enabled);
AnalyticsEvent remoteStreamingPlayed(bool album, std::int64_t ms, const std::string& service);
AnalyticsEvent remoteStreamingSignedIn(const std::string& service);
AnalyticsEvent tipShown(const std::string& id);
AnalyticsEvent tipActed(const std::string& id);
AnalyticsEvent signInStarted(AnalyticsSignInFrom from);
AnalyticsEvent onboardingStep(OnboardingStep step, AnalyticsOnboardingChoice choice);
AnalyticsEvent onboardingFinished(AnalyticsOnboardingEnd end, std::optional<AnalyticsOnboardingSound> sound);
AnalyticsEvent bandSoloed();
AnalyticsEvent autoeqOpened();
AnalyticsEvent remotePhoneRevoked();
AnalyticsEvent signInCompleted();
AnalyticsEvent accountCreated();
AnalyticsEvent signedOut();
// A failure's two properties, {"reason", "status"}: only its kind and number, never its text.
nlohmann::json failure(const std::exception& error);

AnalyticsEvent settingChanged(AnalyticsSetting setting, bool value);
AnalyticsEvent volumeKeysUsed(std::int64_t presses);
// The app's volume after the change.
AnalyticsEvent appVolumeChanged(const std::string& id, double db, bool muted, bool call, AppVolumeChange change);
// A failure shown to the user: only its kind and the daemon's status, never its text.
AnalyticsEvent errorShown(AnalyticsAction action, const std::exception& error);
// An import that failed; `source`: a raw value of `AnalyticsImportSource`.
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
// status in words ("<name> failed: <the status's sentence> (<code>)", or "<name> failed"),
// else "other".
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
    // Links the anonymous id to the signed-in user's id.
    std::function<void(const std::string& userID)> identify = [](const std::string&) {};
    // Forgets the identified user and starts a new anonymous identity (a sign-out).
    std::function<void()> reset = [] {};
    // An e-mail of a sign-up (true) or of a sign-in (false) just went out: a sign-in that
    // completes after a sign-up also tells that an account was made.
    std::function<void(bool signingUp)> setSigningUp = [](bool) {};
    // The user's "Share usage data": empties the queue of unsent events, keeps the choice
    // in the user's defaults ("analytics") and queues one note of the new choice, before
    // sharing stops when it is turned off. None: only the choice is kept.
    std::function<void(bool on)> setEnabled;

    // The value of "output_transport" for an output's transport type (`audio::Transport`):
    // "built_in", "bluetooth", "usb", "hdmi", "virtual", "airplay"; "other" for none or
    // any other kind.
    static std::string transport(std::optional<std::uint32_t> type);

    // What one edit changed between two versions of a preset, as "preset_edited" names it:
    // "band_added", "band_removed", "name", "auto_preamp", "preamp", for the one band that
    // differs "type", "channels", "mute", "frequency", "drag", "gain" or "q", else "bands".
    static std::string change(const Preset& from, const Preset& to);
};

// Reports a choice of the first-run flow at its current step: only a choice the step
// offers, and each step once per installation ("onboardingReported" keeps the next step
// still to report), never again once a later step was reported.
void reportOnboarding(Defaults& defaults, const Analytics& analytics, std::optional<OnboardingStep> current,
                      AnalyticsOnboardingChoice choice);

}  // namespace korvel::app
