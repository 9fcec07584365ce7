// The daemon's whole interface at a glance: one row per route, with its method, path
// pattern, kind and handler. The handlers live in their features' files; no path is
// answered anywhere but through a row here.
//
// To add a route: write its handler in the feature's file (a new feature gets a file
// of its own under routes/, or its own folder), then add one row below in the feature's
// group. Patterns: fixed segments, "{name}" for any one segment, and a last
// "{name...}" for the rest of the path (slashes included); the handler finds the
// matched segments in `params`, in order. Kinds (http/router.h):
//   reply     Routed handler(const Call&): a JSON answer made on the request loop.
//   download  the same, for answers that wait on the network: each runs on a thread
//             of its own, at most two at once (a third is refused with 503).
//   stream    void handler(StreamCall): takes the request over (event streams, the
//             phone page, answers other than JSON).
// Besides the call, a handler takes the parts of the daemon it uses, in any order: a
// service (`StoreService&`, `VolumeService&`, …), the event `Hub&`, the AutoEq client,
// or the whole `Daemon&` where a step joins several services.
// A phone's request under a local-only first segment is refused before any row.

#include "zov/routes/table.h"

#include <span>
#include <type_traits>

#include "zov/autoeq/autoeq.h"
#include "zov/remote/access.h"
#include "zov/services/remote/remote.h"
#include "zov/routes/autoeq.h"
#include "zov/routes/now_playing.h"
#include "zov/routes/measure.h"
#include "zov/routes/page.h"
#include "zov/routes/plugins.h"
#include "zov/routes/presets.h"
#include "zov/routes/analysis_stream.h"
#include "zov/routes/apps.h"
#include "zov/routes/outputs.h"
#include "zov/routes/volume.h"
#include "zov/routes/state.h"
#include "zov/routes/streaming.h"
#include "zov/routes/sync.h"
#include "zov/routes/sweep_tune.h"

namespace zov {

namespace {

// The part of the daemon a handler takes: the daemon itself, one of its services or
// its event hub.
template <class Part>
Part& part_of(Daemon& d);
template <>
Daemon& part_of<Daemon>(Daemon& d) { return d; }
template <>
StoreService& part_of<StoreService>(Daemon& d) { return d.store; }
template <>
EngineService& part_of<EngineService>(Daemon& d) { return d.engine; }
template <>
PluginService& part_of<PluginService>(Daemon& d) { return d.plugins; }
template <>
VolumeService& part_of<VolumeService>(Daemon& d) { return d.volume; }
template <>
MeasurementService& part_of<MeasurementService>(Daemon& d) { return d.measurement; }
template <>
SweepTuneService& part_of<SweepTuneService>(Daemon& d) { return d.sweep; }
template <>
PlaybackService& part_of<PlaybackService>(Daemon& d) { return d.playback; }
template <>
NowPlayingService& part_of<NowPlayingService>(Daemon& d) { return d.now_playing; }
template <>
Hub& part_of<Hub>(Daemon& d) { return d.hub; }
template <>
import::AutoEq& part_of<import::AutoEq>(Daemon& d) { return *d.autoeq; }

// One argument of a handler: the call itself, or the part of the daemon it names. A
// stream handler's call is moved in.
template <class Arg, class TheCall>
decltype(auto) argument(Daemon& d, TheCall& call) {
    if constexpr (std::is_same_v<std::remove_cvref_t<Arg>, std::remove_const_t<TheCall>>) {
        if constexpr (std::is_same_v<std::remove_cvref_t<Arg>, StreamCall>) {
            return std::move(call);
        } else {
            return (call);
        }
    } else {
        return part_of<std::remove_cvref_t<Arg>>(d);
    }
}

// The kinds of row: each makes a row's action from a handler that takes the services it
// uses and the call, in any order.
struct Kinds {
    Daemon& d;

    template <class... Args>
    RowAction json(Routed (*handler)(Args...)) const {
        return reply([&d = d, handler](const Call& call) { return handler(argument<Args>(d, call)...); });
    }
    template <class... Args>
    RowAction fetching(Routed (*handler)(Args...)) const {
        return download([&d = d, handler](const Call& call) { return handler(argument<Args>(d, call)...); });
    }
    template <class... Args>
    RowAction take_over(void (*handler)(Args...)) const {
        return stream([&d = d, handler](StreamCall call) { handler(argument<Args>(d, call)...); });
    }
};

struct Row {
    const char* method;
    const char* pattern;
    RowAction action;
};

void add_rows(Daemon& d, std::span<const Row> rows) {
    for (const Row& row : rows) d.router.add(row.method, row.pattern, row.action);
}

// The phone's page, the state, its events, and the presets.
void add_state_routes(Daemon& d, const Kinds& k) {
    const Row rows[] = {
        // method   pattern                           kind and handler
        // The phone's page.
        {"GET",    "/",                               k.take_over(get_page)},
        // Its script and each module it imports: a row each, added by install_routes
        // from remote::kPageScripts, the phones' list of them.
        // The state, its events and the output's spectrum.
        {"GET",    "/state",                          k.json(get_state)},
        {"POST",   "/enabled",                        k.json(post_enabled)},
        {"POST",   "/presets/select",                 k.json(post_select)},
        {"POST",   "/advanced",                       k.json(post_advanced)},
        {"GET",    "/events",                         k.take_over(get_events)},
        {"GET",    "/spectrum",                       k.take_over(get_spectrum)},
        // The user's presets.
        {"GET",    "/presets",                        k.json(get_presets)},
        {"POST",   "/presets",                        k.json(post_preset)},
        {"GET",    "/presets/selected",               k.json(get_selected)},
        {"GET",    "/presets/{id}/export",            k.json(get_export)},
        {"GET",    "/response",                       k.json(get_response)},
        {"POST",   "/presets/import",                 k.json(post_import)},
        {"DELETE", "/presets/{id}",                   k.json(delete_user_preset)},
        // The temporary presets the application holds; fixed segments win over "{id}".
        {"POST",   "/presets/draft",                  k.json(post_draft)},
        {"DELETE", "/presets/draft",                  k.json(delete_draft)},
        {"POST",   "/presets/compare",                k.json(post_compare)},
        {"DELETE", "/presets/compare",                k.json(delete_compare)},
    };
    add_rows(d, rows);
}

// Headphone corrections, the sync, the outputs and the volumes.
void add_device_routes(Daemon& d, const Kinds& k) {
    const Row rows[] = {
        // method   pattern                           kind and handler
        // Headphone corrections from the AutoEq results.
        {"GET",    "/autoeq/search",                  k.fetching(get_autoeq_search)},
        {"POST",   "/autoeq/import",                  k.fetching(post_autoeq_import)},
        {"POST",   "/autoeq/fit",                     k.fetching(post_autoeq_fit)},
        // The application's sync.
        {"GET",    "/sync/state",                     k.json(get_sync_state)},
        {"POST",   "/sync/settings",                  k.json(write_sync_settings)},
        {"POST",   "/sync/assignments",               k.json(write_sync_assignments)},
        {"DELETE", "/sync/assignments",               k.json(write_sync_assignments)},
        // Output devices, the volume and per-app volumes.
        {"GET",    "/outputs",                        k.json(get_outputs)},
        {"POST",   "/outputs/{uid}",                  k.json(post_output)},
        {"POST",   "/outputs/{uid}/trial-correction", k.json(post_trial_correction)},
        {"DELETE", "/outputs/{uid}/trial-correction", k.json(delete_trial_correction)},
        {"GET",    "/volume",                         k.json(get_volume)},
        {"POST",   "/volume",                         k.json(post_volume)},
        {"POST",   "/volume/limit",                   k.json(post_volume_limit)},
        {"GET",    "/apps",                           k.json(get_apps)},
        {"POST",   "/apps/{id}",                      k.json(post_app)},
        {"DELETE", "/apps/{id}",                      k.json(delete_app)},
    };
    add_rows(d, rows);
}

// Room measurement and the plugins.
void add_measure_routes(Daemon& d, const Kinds& k) {
    const Row rows[] = {
        // method   pattern                           kind and handler
        // Room measurement: the test signal, the room fit, the phone's measurement
        // controller (its report and next stay the computer's), and auditions.
        {"POST",   "/measure/stimulus",               k.json(post_measure_stimulus)},
        {"POST",   "/measure/stop",                   k.json(post_measure_stop)},
        {"POST",   "/measure/fit",                    k.json(post_measure_fit)},
        {"GET",    "/measure/controller",             k.json(get_measure_controller)},
        {"POST",   "/measure/controller",             k.json(post_measure_controller)},
        {"GET",    "/measure/controller/next",        k.json(get_measure_controller_next)},
        {"POST",   "/measure/controller/heartbeat",   k.json(post_measure_controller_heartbeat)},
        {"POST",   "/measure/controller/report",      k.json(post_measure_controller_report)},
        {"POST",   "/measure/controller/stop",        k.json(post_measure_controller_stop)},
        {"POST",   "/audition",                       k.json(post_audition)},
        {"DELETE", "/audition",                       k.json(delete_audition)},
        // The plugins.
        {"GET",    "/plugins",                        k.json(get_plugins)},
        {"POST",   "/plugins/{id}",                   k.json(post_plugin)},
        {"POST",   "/plugins/{id}/retry",             k.json(post_plugin_retry)},
        {"POST",   "/plugins/{id}/bypass",            k.json(post_plugin_bypass)},
    };
    add_rows(d, rows);
}

// What plays, the streaming services and the play queue.
void add_playing_routes(Daemon& d, const Kinds& k) {
    const Row rows[] = {
        // method   pattern                           kind and handler
        // What plays now, its artwork and the player's transport.
        {"GET",    "/now-playing",                    k.json(get_now_playing)},
        {"GET",    "/now-playing/artwork",            k.take_over(get_now_playing_artwork)},
        {"POST",   "/media",                          k.json(post_media)},
        // Streaming services.
        {"DELETE", "/streaming/login/{service...}",   k.take_over(delete_streaming_login)},
        // The play queue, what plays and the application's player bridge.
        {"GET",    "/playing",                        k.json(get_playing)},
        {"GET",    "/streaming",                      k.json(get_streaming)},
        {"GET",    "/streaming/queue",                k.json(get_streaming_queue)},
        {"GET",    "/streaming/me",                   k.take_over(relay_to_player)},
        {"GET",    "/streaming/search",               k.take_over(relay_to_player)},
        {"GET",    "/streaming/browse",               k.take_over(relay_to_player)},
        {"GET",    "/streaming/artwork",              k.take_over(get_streaming_artwork)},
        {"POST",   "/streaming/login",                k.take_over(relay_to_player)},
        {"POST",   "/streaming/login/finish",         k.take_over(relay_to_player)},
        {"POST",   "/streaming/queue",                k.take_over(relay_to_player)},
        {"POST",   "/streaming/play",                 k.take_over(relay_to_player)},
        {"GET",    "/streaming/history",              k.json(get_streaming_history)},
        {"POST",   "/streaming/settings",             k.json(post_streaming_settings)},
        {"GET",    "/streaming/player",               k.take_over(get_streaming_player)},
        {"POST",   "/streaming/player/result",        k.json(post_player_result)},
        {"POST",   "/streaming/player/status",        k.json(post_player_status)},
        {"POST",   "/streaming/player/state",         k.json(post_player_state)},
        {"POST",   "/streaming/player/music",         k.json(post_player_music)},
    };
    add_rows(d, rows);
}

// Sweep Tune and the Sound check.
void add_tuning_routes(Daemon& d, const Kinds& k) {
    const Row rows[] = {
        // method   pattern                           kind and handler
        // Sweep Tune, for the computer and a member's phone (the row hands on who sent it);
        // any other method or path under /sweep-tune is the prefix handler's below.
        {"GET",    "/sweep-tune",                     k.take_over(serve_sweep_tune)},
        {"POST",   "/sweep-tune/session",             k.take_over(serve_sweep_tune)},
        {"DELETE", "/sweep-tune/session",             k.take_over(serve_sweep_tune)},
        {"POST",   "/sweep-tune/heartbeat",           k.take_over(serve_sweep_tune)},
        {"POST",   "/sweep-tune/tone",                k.take_over(serve_sweep_tune)},
        {"POST",   "/sweep-tune/stop",                k.take_over(serve_sweep_tune)},
        {"POST",   "/sweep-tune/draft",               k.take_over(serve_sweep_tune)},
        {"POST",   "/sweep-tune/approve",             k.take_over(serve_sweep_tune)},
        {"POST",   "/sweep-tune/save",                k.take_over(serve_sweep_tune)},
        // The Sound check, the computer's only.
        {"GET",    "/sound-check",                    k.json(get_sound_check)},
        {"POST",   "/sound-check/session",            k.json(post_sound_check_session)},
        {"DELETE", "/sound-check/session",            k.json(delete_sound_check_session)},
        {"POST",   "/sound-check/heartbeat",          k.json(post_sound_check_heartbeat)},
        {"POST",   "/sound-check/tone",               k.json(post_sound_check_tone)},
        {"POST",   "/sound-check/stop",               k.json(post_sound_check_stop)},
        {"POST",   "/sound-check/approve",            k.json(post_sound_check_approve)},
    };
    add_rows(d, rows);
}

}  // namespace

void install_routes(Daemon& d) {
    const Kinds kinds{d};
    add_state_routes(d, kinds);
    add_device_routes(d, kinds);
    add_measure_routes(d, kinds);
    add_playing_routes(d, kinds);
    add_tuning_routes(d, kinds);
    for (std::string_view script : remote::kPageScripts) d.router.add("GET", script, kinds.take_over(get_page_script));
    d.router.local_only("sound-check", StatusText{403, "Sound check is the computer's only"});
    d.router.add_prefix("sweep-tune", [&d](const Call& call) { return sweep_tune_prefix(d, call); });
}

void install_remote_routes(Daemon& d, remote::Remote& r) {
    using namespace remote;
    // The management replies carry no revision header, though their store writes set one.
    auto json = [&r](auto handler) {
        return reply([&r, handler](const Call& call) -> Routed {
            Routed routed = handler(r, call);
            take_reply_revision();
            return routed;
        });
    };
    struct Row {
        const char* method;
        const char* pattern;
        RowAction action;
    };
    const Row rows[] = {
        // method   pattern                           kind and handler
        {"GET",    "/remote",                         json([](Remote& r, const Call&) -> Routed { return remote_info(r); })},
        {"POST",   "/remote",                         json([&d](Remote& r, const Call& c) { return set_remote(d, r, c.body); })},
        {"POST",   "/remote/analytics",               stream([&r](StreamCall call) { post_analytics(r, std::move(call)); })},
        {"POST",   "/remote/pairing/open",            json([](Remote& r, const Call&) { return open_pairing(r); })},
        {"POST",   "/remote/pairing/close",           json([](Remote& r, const Call&) { return close_pairing(r); })},
        {"POST",   "/remote/phones/{id}",             json([](Remote& r, const Call& c) -> Routed {
             if (auto refusal = rename(r, c.params[0], c.body)) return *refusal;
             return remote_info(r);
         })},
        {"POST",   "/remote/phones/{id}/link",        json([](Remote& r, const Call& c) { return start_pairing_as(r, c.params[0]); })},
        {"DELETE", "/remote/guests",                  json([](Remote& r, const Call&) { return remove_guests(r, std::nullopt); })},
        {"DELETE", "/remote/guests/{id}",             json([](Remote& r, const Call& c) { return remove_guests(r, c.params[0]); })},
        {"DELETE", "/remote/phones/{id}",             json([](Remote& r, const Call& c) { return revoke(r, c.params[0]); })},
    };
    for (const Row& row : rows) d.router.add(row.method, row.pattern, row.action);
}

}  // namespace zov
