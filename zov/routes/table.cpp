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

}  // namespace

void install_routes(Daemon& d) {
    // A handler takes the services it uses and the call, in any order.
    auto json = [&d]<class... Args>(Routed (*handler)(Args...)) {
        return reply([&d, handler](const Call& call) { return handler(argument<Args>(d, call)...); });
    };
    auto fetching = [&d]<class... Args>(Routed (*handler)(Args...)) {
        return download([&d, handler](const Call& call) { return handler(argument<Args>(d, call)...); });
    };
    auto take_over = [&d]<class... Args>(void (*handler)(Args...)) {
        return stream([&d, handler](StreamCall call) { handler(argument<Args>(d, call)...); });
    };
    struct Row {
        const char* method;
        const char* pattern;
        RowAction action;
    };
    const Row rows[] = {
        // method   pattern                           kind and handler
        // The phone's page.
        {"GET",    "/",                               take_over(get_page)},
        // Its script and each module it imports: a row each, added below from
        // remote::kPageScripts, the phones' list of them.
        // The state, its events and the output's spectrum.
        {"GET",    "/state",                          json(get_state)},
        {"POST",   "/enabled",                        json(post_enabled)},
        {"POST",   "/presets/select",                 json(post_select)},
        {"POST",   "/advanced",                       json(post_advanced)},
        {"GET",    "/events",                         take_over(get_events)},
        {"GET",    "/spectrum",                       take_over(get_spectrum)},
        // The user's presets.
        {"GET",    "/presets",                        json(get_presets)},
        {"POST",   "/presets",                        json(post_preset)},
        {"GET",    "/presets/selected",               json(get_selected)},
        {"GET",    "/presets/{id}/export",            json(get_export)},
        {"GET",    "/response",                       json(get_response)},
        {"POST",   "/presets/import",                 json(post_import)},
        {"DELETE", "/presets/{id}",                   json(delete_user_preset)},
        // The temporary presets the application holds; fixed segments win over "{id}".
        {"POST",   "/presets/draft",                  json(post_draft)},
        {"DELETE", "/presets/draft",                  json(delete_draft)},
        {"POST",   "/presets/compare",                json(post_compare)},
        {"DELETE", "/presets/compare",                json(delete_compare)},
        // Headphone corrections from the AutoEq results.
        {"GET",    "/autoeq/search",                  fetching(get_autoeq_search)},
        {"POST",   "/autoeq/import",                  fetching(post_autoeq_import)},
        {"POST",   "/autoeq/fit",                     fetching(post_autoeq_fit)},
        // The application's sync.
        {"GET",    "/sync/state",                     json(get_sync_state)},
        {"POST",   "/sync/settings",                  json(write_sync_settings)},
        {"POST",   "/sync/assignments",               json(write_sync_assignments)},
        {"DELETE", "/sync/assignments",               json(write_sync_assignments)},
        // Output devices, the volume and per-app volumes.
        {"GET",    "/outputs",                        json(get_outputs)},
        {"POST",   "/outputs/{uid}",                  json(post_output)},
        {"POST",   "/outputs/{uid}/trial-correction", json(post_trial_correction)},
        {"DELETE", "/outputs/{uid}/trial-correction", json(delete_trial_correction)},
        {"GET",    "/volume",                         json(get_volume)},
        {"POST",   "/volume",                         json(post_volume)},
        {"POST",   "/volume/limit",                   json(post_volume_limit)},
        {"GET",    "/apps",                           json(get_apps)},
        {"POST",   "/apps/{id}",                      json(post_app)},
        {"DELETE", "/apps/{id}",                      json(delete_app)},
        // Room measurement: the test signal, the room fit, the phone's measurement
        // controller (its report and next stay the computer's), and auditions.
        {"POST",   "/measure/stimulus",               json(post_measure_stimulus)},
        {"POST",   "/measure/stop",                   json(post_measure_stop)},
        {"POST",   "/measure/fit",                    json(post_measure_fit)},
        {"GET",    "/measure/controller",             json(get_measure_controller)},
        {"POST",   "/measure/controller",             json(post_measure_controller)},
        {"GET",    "/measure/controller/next",        json(get_measure_controller_next)},
        {"POST",   "/measure/controller/heartbeat",   json(post_measure_controller_heartbeat)},
        {"POST",   "/measure/controller/report",      json(post_measure_controller_report)},
        {"POST",   "/measure/controller/stop",        json(post_measure_controller_stop)},
        {"POST",   "/audition",                       json(post_audition)},
        {"DELETE", "/audition",                       json(delete_audition)},
        // The plugins.
        {"GET",    "/plugins",                        json(get_plugins)},
        {"POST",   "/plugins/{id}",                   json(post_plugin)},
        {"POST",   "/plugins/{id}/retry",             json(post_plugin_retry)},
        {"POST",   "/plugins/{id}/bypass",            json(post_plugin_bypass)},
        // What plays now, its artwork and the player's transport.
        {"GET",    "/now-playing",                    json(get_now_playing)},
        {"GET",    "/now-playing/artwork",            take_over(get_now_playing_artwork)},
        {"POST",   "/media",                          json(post_media)},
        // Streaming services.
        {"DELETE", "/streaming/login/{service...}",   take_over(delete_streaming_login)},
        // The play queue, what plays and the application's player bridge.
        {"GET",    "/playing",                        json(get_playing)},
        {"GET",    "/streaming",                      json(get_streaming)},
        {"GET",    "/streaming/queue",                json(get_streaming_queue)},
        {"GET",    "/streaming/me",                   take_over(relay_to_player)},
        {"GET",    "/streaming/search",               take_over(relay_to_player)},
        {"GET",    "/streaming/browse",               take_over(relay_to_player)},
        {"GET",    "/streaming/artwork",              take_over(get_streaming_artwork)},
        {"POST",   "/streaming/login",                take_over(relay_to_player)},
        {"POST",   "/streaming/login/finish",         take_over(relay_to_player)},
        {"POST",   "/streaming/queue",                take_over(relay_to_player)},
        {"POST",   "/streaming/play",                 take_over(relay_to_player)},
        {"GET",    "/streaming/history",              json(get_streaming_history)},
        {"POST",   "/streaming/settings",             json(post_streaming_settings)},
        {"GET",    "/streaming/player",               take_over(get_streaming_player)},
        {"POST",   "/streaming/player/result",        json(post_player_result)},
        {"POST",   "/streaming/player/status",        json(post_player_status)},
        {"POST",   "/streaming/player/state",         json(post_player_state)},
        {"POST",   "/streaming/player/music",         json(post_player_music)},
        // Sweep Tune, for the computer and a member's phone (the row hands on who sent it);
        // any other method or path under /sweep-tune is the prefix handler's below.
        {"GET",    "/sweep-tune",                     take_over(serve_sweep_tune)},
        {"POST",   "/sweep-tune/session",             take_over(serve_sweep_tune)},
        {"DELETE", "/sweep-tune/session",             take_over(serve_sweep_tune)},
        {"POST",   "/sweep-tune/heartbeat",           take_over(serve_sweep_tune)},
        {"POST",   "/sweep-tune/tone",                take_over(serve_sweep_tune)},
        {"POST",   "/sweep-tune/stop",                take_over(serve_sweep_tune)},
        {"POST",   "/sweep-tune/draft",               take_over(serve_sweep_tune)},
        {"POST",   "/sweep-tune/approve",             take_over(serve_sweep_tune)},
        {"POST",   "/sweep-tune/save",                take_over(serve_sweep_tune)},
        // The Sound check, the computer's only.
        {"GET",    "/sound-check",                    json(get_sound_check)},
        {"POST",   "/sound-check/session",            json(post_sound_check_session)},
        {"DELETE", "/sound-check/session",            json(delete_sound_check_session)},
        {"POST",   "/sound-check/heartbeat",          json(post_sound_check_heartbeat)},
        {"POST",   "/sound-check/tone",               json(post_sound_check_tone)},
        {"POST",   "/sound-check/stop",               json(post_sound_check_stop)},
        {"POST",   "/sound-check/approve",            json(post_sound_check_approve)},
    };
    for (const Row& row : rows) d.router.add(row.method, row.pattern, row.action);
    for (std::string_view script : remote::kPageScripts) d.router.add("GET", script, take_over(get_page_script));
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
