// What plays, as the daemon tells it: the identity attached to every now-playing state,
// the catalogue lookups of queued songs, the per-track overlay chosen from the plugins'
// answers, the telling of plugins and clients, and the next track's format.

#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>

#include "eq-macos/engine/device.h"
#include "eq-macos/supervisor/system_eq.h"
#include "zov/engine/control.h"
#include "zov/now_playing/format.h"
#include "zov/now_playing/overlay.h"
#include "zov/playback/queue/shown.h"
#include "zov/playback/section.h"
#include "zov/plugins/settings.h"
#include "zov/services/daemon.h"
#include "zov/services/write_transaction.h"
#include "zov/support/log.h"
#include "zov/support/pacing.h"

namespace zov {

namespace json = korvel::json;
using now_playing::State;
using playback::wall_now;

namespace {

// A plugin's malformed overlay counts as no proposal: the JSON error ends here, so one bad answer
// can't break off the handling of the others.
std::optional<identity::Overlay> proposed(const Action& action) {
    try {
        return identity::read_overlay(action.members);
    } catch (const json::Error&) {
        return std::nullopt;
    }
}

// Rates as the log writes them: no decimal point when whole.
std::string rate_text(double hz) {
    // The 1e15 bound keeps the cast to an integer in range. 44100.0 is written "44100", while
    // 44100.5 goes through the JSON writer.
    if (std::isfinite(hz) && hz == std::floor(hz) && std::fabs(hz) < 1e15) return std::to_string(static_cast<long long>(hz));
    return json::write(json::Value(hz));
}

std::string optional_rate(const std::optional<double>& hz) { return hz ? "Some(" + rate_text(*hz) + ")" : "None"; }

// A duration in its short form: "5s", "1.5s", "500ms".
std::string short_duration(double seconds) {
    // The unit is chosen before rounding, so 0.9996 is still below one second and comes out as
    // "1000ms".
    if (seconds >= 1) return rate_text(seconds) + "s";
    return rate_text(std::round(seconds * 1000)) + "ms";
}

// The rate ask in the answers: the last set_sample_rate with a finite rate above 0.
struct RateAsk {
    std::string plugin;
    double rate = 0;
    // An ask with `idle_s` is treated apart from one for the track: `hush_reacts` and `next_line`
    // get no rate from it, and a pending one is dropped once something plays.
    std::optional<double> idle_s;
    std::optional<double> pause_s;
};

std::optional<RateAsk> rate_asked(const std::vector<TellAction>& answers) {
    std::optional<RateAsk> ask;
    for (const TellAction& a : answers) {
        if (!a.action.is("set_sample_rate")) continue;
        const json::Value& m = a.action.members;
        const json::Value* rate = json::find(m, "rate");
        if (rate == nullptr || !rate->is_number()) continue;
        const double hz = rate->get<double>();
        // An unusable rate is passed over without clearing an earlier ask: after 96000 then 0,
        // 96000 stands.
        if (!std::isfinite(hz) || hz <= 0) continue;
        // Each usable ask starts afresh, so the durations of an earlier one never carry over to a
        // later rate.
        RateAsk next{a.id, hz, std::nullopt, std::nullopt};
        if (const json::Value* idle = json::find(m, "idle_s"); idle != nullptr && idle->is_number()) next.idle_s = idle->get<double>();
        if (const json::Value* pause = json::find(m, "pause_s"); pause != nullptr && pause->is_number()) next.pause_s = pause->get<double>();
        ask = next;
    }
    return ask;
}

std::string others_text(const std::vector<now_playing::Other>& others) {
    std::string out = "[";
    for (std::size_t i = 0; i < others.size(); ++i) {
        if (i) out += ", ";
        out += "(" + (others[i].app ? json::write(json::Value(*others[i].app)) : std::string("-")) + ", " +
               std::to_string(others[i].sample_rate) + ")";
    }
    return out + "]";
}

}  // namespace

// Settles which overlay holds for the playing track from the current one and the plugins' answers.
// Returns true when some of `told_plugins` are gone from the current set, which tells `retell` to
// ask their replacements. The selection hold is locked before the store.
bool Daemon::overlay_from(const State& told, const std::vector<TellAction>& actions,
                          const std::vector<PluginHandle>& told_plugins) {
    auto hold = now_playing.selection_hold.lock();
    // Plugins may take a while to answer, so the state is read again here: the hold is checked
    // against the track playing now, and answers about another track are dropped below.
    const State now = now_playing.identified(now_playing.state(), false);
    if (hold->held && !State::same_track(*hold->held, now)) {
        hold->held.reset();
        hold->count += 1;
    }
    if (!State::same_track(told, now)) return false;
    const identity::Identity id = now.identity.value_or(identity::Identity{});

    auto held_store = store.lock();
    const std::vector<std::string> gone = zov::Told{told_plugins, {}}.gone(plugins.copy());
    std::optional<identity::Overlay> candidate;
    // Starting from the overlay in force lets a call without actions serve as a recheck: it stays
    // if it still matches the track and goes if not.
    if (held_store->overlay) candidate = *held_store->overlay;
    for (const TellAction& a : actions) {
        if (std::find(gone.begin(), gone.end(), a.id) != gone.end()) continue;
        if (held_store->hosting(a.id, "bypass")) continue;
        if (a.action.is("clear_overlay")) {
            candidate.reset();
        } else if (a.action.is("overlay_preset")) {
            // A proposal discards the candidate before it is checked, so one that is malformed,
            // names an unknown preset or doesn't match still removes the earlier overlay. The
            // first that matches ends the loop, and later answers, a `clear_overlay` included, are
            // not looked at.
            candidate.reset();
            auto overlay = proposed(a.action);
            if (!overlay || held_store->get(overlay->preset) == nullptr) continue;
            if (identity::matches(id, overlay->scope, overlay->by_name, overlay->key)) {
                overlay->plugin = a.id;
                candidate = std::move(overlay);
                break;
            }
        }
    }
    if (candidate && hold->held) candidate.reset();  // chosen by hand during this track
    // Needed for an overlay carried over from the store, which no proposal check has compared with
    // this track.
    if (candidate && !identity::matches(id, candidate->scope, candidate->by_name, candidate->key)) candidate.reset();

    // Overlays are compared by value, so an equal proposal causes no replan and no publishing.
    const bool same = held_store->overlay ? candidate && *candidate == *held_store->overlay : !candidate;
    if (same) return !gone.empty();
    held_store->overlay = candidate ? std::make_shared<const identity::Overlay>(*candidate) : nullptr;
    hold.release();
    const std::optional<std::string> output = *engine.current_output.lock();
    // While a sweep is on for the current output the plan is left alone; the new overlay is still
    // stored and published.
    const bool previewing = held_store->sweep_on(output) != nullptr;
    // Both the hold and the store are released by now, so neither is locked through the replan and
    // the publishing.
    held_store.release();
    if (!previewing) engine.replan();
    store.publish_state();
    return !gone.empty();
}

// Tells clients and plugins what plays and applies their answers. A given state is told
// regardless; without one, the current state is told only if its identity differs from the last
// told, and the work stops as soon as the track changes. `tell_lock` keeps two tellings from
// interleaving.
void Daemon::retell(std::optional<State> given) {
    std::lock_guard telling(plugins.tell_lock);
    const bool with_state = given.has_value();
    State told = now_playing.identified(with_state ? *given : (now_playing.state()), true);
    if (!with_state) {
        auto last = last_told.lock();
        const bool both_empty = !*last && !told.identity;
        if (both_empty || (*last && told.identity && **last == *told.identity)) return;
    }
    auto still_playing = [&] { return State::same_track(now_playing.state(), told); };
    {
        auto last = last_told.lock();
        // Recorded only while the track still plays. Otherwise the older identity stays, and the
        // next call sees a difference and tells.
        if (still_playing()) *last = told.identity;
    }
    json::Value message = now_playing::to_json(told);
    hub.send("event: now_playing\ndata: " +
             json::write(NowPlayingService::heard(message, engine.last_status.lock()->output_held)) + "\n\n");
    {
        auto q = playback.queue.lock();
        playback.playing_changed(*q, told);
    }
    // Run before the plugins are asked, so an overlay that doesn't match the new track is gone
    // without waiting for their answers.
    overlay_from(told, {}, {});
    message["type"] = "now_playing";
    {
        auto held = playback.paused.lock();
        if (*held) {
            if (auto seek = (*held)->observe(told)) {
                char elapsed[32];
                std::snprintf(elapsed, sizeof elapsed, "%.1f", seek->position());
                log::line("zov: seek " + std::string(seek->name()) + ": elapsed " + elapsed + " s as " +
                          told.app.value_or("-") + " plays the track again");
            }
        }
    }
    // Sorted after "type" was added, so that it takes its place in the order too.
    json::sort_keys(message);
    if (!with_state && !still_playing()) return;

    auto bypassed = [this](const std::string& id) { return store.lock()->hosting(id, "bypass"); };
    auto generation_of = [this](const std::string& id) { return plugins.generation(id); };
    zov::Told answers = tell_playing(plugins.copy(), message, bypassed, generation_of);
    if (!with_state && !still_playing()) return;
    // Plugins replaced while they were being asked are told again, and their fresh answers are
    // merged in. At most three such rounds run, with `overlay_from` called up to four times, so
    // plugins that keep being replaced can't hold this loop forever.
    for (int repeats = 0;; ++repeats) {
        if (!overlay_from(told, answers.actions, answers.plugins) || repeats == 3) break;
        const std::vector<PluginHandle> replaced = answers.replacements(plugins.copy());
        if (replaced.empty()) break;
        zov::Told fresh = tell_playing(replaced, message, bypassed, generation_of);
        if (!with_state && !still_playing()) return;
        answers.retold(replaced, std::move(fresh));
    }
    playing_taken(told, answers.actions);
}

// Carries out the answers other than overlays: settings to store, the rate ask, and the hush for
// the next track. Answers of bypassed plugins are dropped first, as a bypass may have been set
// since they were asked.
void Daemon::playing_taken(const State& state, const std::vector<TellAction>& all) {
    std::vector<TellAction> answers;
    {
        auto held = store.lock();
        for (const TellAction& a : all)
            if (!held->hosting(a.id, "bypass")) answers.push_back(a);
    }

    // Stored settings, in one write, each plugin's configuration lock held in id order.
    const std::vector<SettingsSave> saves = settings_saves(answers);
    if (!saves.empty() && engine.control) {
        std::vector<std::string> saved;
        // `saved` is filled inside the store change and used only when the change was not refused,
        // so a failed write settles no fault.
        const Routed routed = saving(saves, [&] {
            return update(Change{[&](Store& next) -> Routed {
                                     saved = save_settings(next, saves);
                                     return next.state();
                                 },
                                 false, nullptr, std::nullopt, false});
        });
        if (const auto* refusal = std::get_if<StatusText>(&routed))
            log::plain("zov: saving plugin settings: " + refusal->text);
        else
            engine.control->faults().settled(saved);
    }

    // The rate ask of RER Odud, logged with what plays and handed to the "rates" thread.
    const std::optional<RateAsk> ask = rate_asked(answers);
    const std::optional<std::string> output = ask ? engine.playing_output() : std::nullopt;
    auto pending = rates.lock();
    // An ask meant for idleness is void once something plays. It is dropped before the new ask is
    // taken, so it can't remove that one.
    if (state.playing && pending->pending && pending->pending->idle) pending->pending.reset();
    if (ask) {
        const korvel::engine::Status now = *engine.last_status.lock();
        const auto transport = static_cast<korvel::engine::Transport>(now.transport);
        auto optional_duration = [](const std::optional<double>& s) {
            return s ? "Some(" + short_duration(*s) + ")" : std::string("None");
        };
        log::line("zov: " + ask->plugin + " asks " + rate_text(ask->rate) + " Hz (idle " + optional_duration(ask->idle_s) +
                  ", pause " + optional_duration(ask->pause_s) + ") for the " + korvel::engine::transport_label(transport) +
                  " output; now playing: " + (state.playing ? "playing" : "paused") + " " + state.app.value_or("-") +
                  ", " + now_playing::format::optional_text(state.sample_rate) + " Hz " +
                  now_playing::format::optional_text(state.bit_depth) + "-bit, others " + others_text(state.others));
        auto seconds = [](const std::optional<double>& s) -> std::optional<std::chrono::nanoseconds> {
            // Negative or non-finite durations count as not given. The cap of 86400 s also keeps
            // the conversion to nanoseconds from overflowing.
            if (!s || !std::isfinite(*s) || *s < 0) return std::nullopt;
            return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(std::min(*s, 86400.0)));
        };
        std::optional<std::chrono::nanoseconds> idle = seconds(ask->idle_s);
        // A plugin can shorten the idle wait but not stretch it past the daemon's own
        // `idle_return`.
        if (idle) idle = std::min<std::chrono::nanoseconds>(*idle, pacing().idle_return);
        pending->ask(rates::RateAsk{output, idle, seconds(ask->pause_s), ask->rate},
                     std::chrono::steady_clock::now());
        if (!ask->idle_s) pending->asked_by = ask->plugin;
    }
    rates_wake.notify_all();
    pending.release();
    // What was said about the last track's rate goes once nothing plays.
    if (!state.playing)
        if (std::shared_ptr<korvel::engine::SystemEq> handle = *engine.lock()) handle->forget_rate_note();
    hush_reacts(state, ask && !ask->idle_s ? std::optional<double>(ask->rate) : std::nullopt);
    playback.feed_nudge.send(Nudge{});
}

// Decides whether the hush laid ahead of the next track stays, passes to a rate switch, or ends
// with a fade in. `asked` is empty for an idle ask, which doesn't count as a switch.
void Daemon::hush_reacts(const State& state, std::optional<double> asked) {
    auto held = playback.hushed.lock();
    if (!*held) return;
    std::optional<double> dac = engine.output_rate();
    // A rate of zero or NaN fails this test and is treated as unknown.
    if (dac && !(*dac > 0)) dac.reset();
    const HushOutcome outcome = (*held)->then(state, asked, dac, std::chrono::steady_clock::now());
    if (outcome.kind == HushOutcome::Kind::Keep) return;
    held->reset();
    held.release();
    if (outcome.kind == HushOutcome::Kind::SwitchTakesOver) {
        log::line("zov: the hush for the next track: it shows, RER Odud asks " + rate_text(asked.value_or(0)) +
                  " Hz: the switch takes it over");
        // No fade in here: the sound stays hushed for the switch.
        return;
    }
    log::line("zov: the hush for the next track: " + std::string(outcome.reason) + ": fading in");
    // The handle is copied out, which keeps the engine alive through the call without holding its
    // lock.
    std::shared_ptr<korvel::engine::SystemEq> handle = *engine.lock();
    if (handle) handle->unhush_ahead();
}

// Asks the plugins ahead of time about the upcoming track, and hushes the output if a rate switch
// or the queue's end is due. Only the rate is taken from the answers: no settings are saved and no
// overlay is changed.
void Daemon::next_line(const now_playing::Upcoming& upcoming) {
    std::string why;
    if (auto* ends = std::get_if<now_playing::format::Formats::EndsIn>(&upcoming.lead)) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", ends->seconds);
        why = std::string("near the end (") + seconds + " s left of the track)";
    } else {
        const auto& lead = std::get<now_playing::format::Formats::AppLead>(upcoming.lead);
        why = "as its track starts (" + upcoming.state.app_name.value_or("-") + "'s last came " +
              std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(lead.lead).count()) +
              " ms before its track showed)";
    }
    // Without an engine there is nothing to hush, so the plugins are not asked either.
    if (!*engine.lock()) return;

    json::Value message = now_playing::to_json(upcoming.state);
    message["type"] = "upcoming";
    json::sort_keys(message);
    auto bypassed = [this](const std::string& id) { return store.lock()->hosting(id, "bypass"); };
    const std::vector<TellAction> answers = tell_all(tell_recipients(plugins.copy(), message, bypassed), message,
                                                     [this](const std::string& id) { return plugins.generation(id); });
    const std::optional<RateAsk> ask = rate_asked(answers);
    const std::optional<double> asked = ask && !ask->idle_s ? std::optional<double>(ask->rate) : std::nullopt;
    std::optional<double> dac = engine.output_rate();
    if (dac && !(*dac > 0)) dac.reset();
    std::optional<queue::Service> stops;
    {
        auto q = playback.queue.lock();
        stops = q->stops(upcoming.state, wall_now());
    }

    std::string detail = now_playing::format::optional_text(upcoming.state.sample_rate) + " Hz " +
                         now_playing::format::optional_text(upcoming.state.bit_depth) + "-bit, RER Odud would ask " +
                         optional_rate(asked) + " Hz, the DAC at " + optional_rate(dac) + " Hz";
    if (stops) detail += ", the queue's end with Autoplay off";
    // An unknown DAC rate counts as a switch. Differences under 1 Hz do not: 44100 against 44100.4
    // stays, 44100 against 48000 switches.
    const bool switching = asked && (!dac || std::fabs(*asked - *dac) >= 1.0);
    if (stops || switching) {
        // When both apply, the stop decides the kind of hush.
        playback.hush(stops ? hush::For::Stop : hush::For::Switch, upcoming.state, "next track's line " + why + ": " + detail);
    } else {
        log::line("zov: next track's line " + why + ": " + detail + ": not hushed");
    }
}

// Installs the callbacks through which other parts reach the now-playing reader. They capture
// `this`, so they must not be called after the daemon is gone. Those that send a command or seek
// return the refusal's text, and nothing on success.
void Daemon::follow_now_playing() {
    playing_now = [this]() -> std::optional<json::Value> {
        if (!now_playing.reader) return std::nullopt;
        return now_playing::to_json(now_playing.identified(now_playing.reader->state(), true));
    };
    take_playing = [this](const json::Value& playing, zov::Told told) {
        const State state = now_playing::read_json(playing);
        // The result is not used: on this path, plugins replaced meanwhile are not asked again.
        overlay_from(state, told.actions, told.plugins);
        playing_taken(state, told.actions);
    };
    playback.now_playing_state = [this] { return now_playing.state(); };
    playback.media_command = [this](const std::string& command, const std::optional<std::string>& player) -> std::optional<std::string> {
        if (!now_playing.reader) return std::string("now playing is unavailable");
        if (auto refusal = now_playing.reader->send(command, player)) return refusal->message;
        return std::nullopt;
    };
    playback.follow_player = [this](const std::optional<std::string>& player) {
        if (now_playing.reader) now_playing.reader->follow(player);
    };
    media_seek = [this](double seconds) -> std::optional<std::string> {
        if (!now_playing.reader) return std::string("now playing is unavailable");
        if (auto refusal = now_playing.reader->seek(seconds)) return refusal->message;
        return std::nullopt;
    };
}

}  // namespace zov
