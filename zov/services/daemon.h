#pragma once
// The daemon's composition root: it owns the services and runs the request loop.
// Start-up builds it, publishes it once in DAEMON and never frees it, so every thread
// may keep a reference for as long as it runs.
//
// The services, each in a header of its own: `store` (services/store_service.h: the
// store lock, the write transaction, the turns and the publication of state, presets
// and sync), `engine` (services/engine_service.h: the engine's handle, engine control,
// the last status, the current output, the chain ticket, the test signal's stop epoch
// and the limiter's bass boost), `plugins` (services/plugin_service.h: the loaded
// plugins, their configuration counts and the fan-out), `measurement`
// (services/measurement_service.h: the test signal and its lease, the phone measurement
// controller, the room fit, auditions and the end of measuring),
// `volume` (services/volume_service.h: the output volume, its caps, Keep full volume's
// gain mover, the outputs' profiles and settings, the per-app volumes), `sweep`
// (services/sweep_tune_service.h: the Sweep Tune and Sound check sessions),
// `playback` (services/playback_service.h: the play queue, the player bridge, the
// hush and the pause for a rate switch), `now_playing`
// (services/now_playing_service.h: the reader of what plays and its identity) and
// `meters` (services/meter_service.h: the clipping watch, the level meter and the
// headroom report). A route takes the services it uses (routes/table.cpp); the
// daemon's own functions join them where a step needs several.
//
// Other members are added by the parts that own them; each lock guards one piece of live
// state (see support/poison_lock.h for what a panicking holder leaves behind). Lock order: a
// plugin's configuration lock before the store lock; every other writer takes the
// store lock first and other locks one at a time inside it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.h"
#include "eq-macos/supervisor/status.h"
#include "zov/engine/control.h"
#include "zov/http/gate.h"
#include "zov/http/hub.h"
#include "zov/http/reply.h"
#include "zov/http/request.h"
#include "zov/http/router.h"
#include "zov/now_playing/now_playing.h"
#include "zov/leases/lease.h"
#include "zov/now_playing/state.h"
#include "zov/plugins/fanout.h"
#include "zov/plugins/installed.h"
#include "zov/plugins/settings.h"
#include "zov/plugins/told.h"
#include "zov/rates/rates.h"
#include "zov/services/engine_service.h"
#include "zov/services/measurement_service.h"
#include "zov/services/meter_service.h"
#include "zov/services/spectrum_service.h"
#include "zov/services/spectrum_streams.h"
#include "zov/services/now_playing_service.h"
#include "zov/services/playback_service.h"
#include "zov/services/plugin_service.h"
#include "zov/services/store_service.h"
#include "zov/services/sweep_tune_service.h"
#include "zov/services/volume_service.h"
#include "zov/store/store.h"
#include "zov/support/channel.h"
#include "zov/support/poison_lock.h"
#include "zov/support/shared_poison_lock.h"
#include "zov/support/turns.h"

namespace zov::remote {
class Remote;
struct Caller;
}  // namespace zov::remote

namespace korvel::engine {
class SystemEq;
}

namespace zov::import {
class AutoEq;
}

namespace zov {

namespace http {
class Server;
}

struct SyncWrite;
struct StateText;
std::shared_ptr<StateText> make_state_text();


struct DaemonConfig {
    std::uint16_t port = 0;  // the bound port
    std::filesystem::path data_folder;
    std::optional<std::filesystem::path> phone_page;  // "Resources/remote.html", when located
    std::optional<std::string> safe_mode;             // the safe-mode sentence
};

class Daemon {
public:
    explicit Daemon(DaemonConfig config);
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    // Fixed for the run; read without a lock.
    const std::uint16_t port;
    const std::filesystem::path data_folder;
    const std::optional<std::filesystem::path> phone_page;
    const std::optional<std::string> safe_mode;

    // Every open event stream; any thread.
    Hub hub;
    // The persisted state: its lock, "zov.json", the write transaction and the turns
    // of "state", "presets" and "sync" frames (services/store_service.h).
    StoreService store;

    // The route table (routes/table.cpp). Filled during start-up, before the daemon is
    // published; read-only afterwards.
    Router router;

    // The AutoEq client: the results index, its cache and the measured curves. Made at
    // start-up, before publication; never replaced.
    std::shared_ptr<import::AutoEq> autoeq;

    // --- the audio engine and what it reports ---
    // The engine facade: the engine's handle (`engine.lock()`), engine control, the
    // last status, the current output and the chain ticket (services/engine_service.h).
    EngineService engine{store};
    // The plugin service: the loaded plugins, their configuration counts and the
    // fan-out of messages to them (services/plugin_service.h).
    PluginService plugins{store, engine};
    // The measurement service: the test signal and its lease (`measurement.lock()`,
    // taken after the phone measurement mailbox and before the store lock), the phone
    // measurement controller, the room fit and the end of measuring
    // (services/measurement_service.h).
    MeasurementService measurement{store, engine, plugins};
    // The volume service: the current output's volume, its caps, Keep full volume's gain
    // mover, the outputs' profiles and settings and the per-app volumes
    // (services/volume_service.h).
    VolumeService volume{store, engine, plugins, measurement, hub};
    // The Sweep Tune and Sound check service: the one open session, its tones, draft,
    // preview and save (services/sweep_tune_service.h).
    SweepTuneService sweep{store, engine, plugins, hub};
    // The playback service: the play queue and its history, the player bridge, the
    // feeder, the hush ahead of the next track and the pause for a rate switch
    // (services/playback_service.h).
    PlaybackService playback{store, engine, hub};
    // The now-playing service: the reader of what plays, the identity of what plays and
    // the catalogue lookups (services/now_playing_service.h).
    NowPlayingService now_playing{playback};
    // The meter service: the clipping watch, the level meter and the headroom report
    // (services/meter_service.h).
    MeterService meters{engine, hub};
    // The spectrum service: one analysis of the output for every GET /spectrum stream
    // (services/spectrum_service.h).
    SpectrumService spectrum{engine, meters};
    // The phone remote (services/remote/remote.h): its phones, pairing, listeners and certificate
    // engine, with the store, the hub and the playback service it uses. Made once at
    // start-up, before publication; none in tests that do without it. Declared after
    // the services it holds, so that it is destroyed before them.
    std::shared_ptr<remote::Remote> remote;
    // How many GET /spectrum streams watch the output (routes/analysis_stream.h); taken
    // before the engine lock.
    PoisonLock<std::uint64_t> spectrum_watchers{0};
    // The one writer of every GET /spectrum stream (services/spectrum_streams.h).
    // Declared after what its streams hold, so that they end before it goes. While
    // nothing may sound it rests until the engine service tells it sound may start.
    SpectrumStreams spectrum_streams{spectrum, [this] { return engine.may_sound(); }};

    // The state snapshot of `store`, which the caller holds locked.
    korvel::json::Value state(const Store& store) const;
    // What GET /state last wrote of the store's members, and what from
    // (services/state_snapshot.h).
    std::shared_ptr<StateText> state_text = make_state_text();
    // The store write transaction (`StoreService::update`), then the plugins hear the
    // selection when the change asks for it; the per-device plugin's record of which
    // preset the current output uses is then made in the same write. Any thread; no
    // plugin's configuration lock held when the change tells the selection.
    Routed update(const Change& change);
    // The write of `change` with the per-device plugin remembering the selection for the
    // current output in it, under that plugin's configuration lock (taken before the
    // store lock), and the plugin given its settings again when they changed; when
    // the plugin is not loaded, only with `even_unloaded`. Tells no plugin the
    // selection. Callers hold no configuration lock.
    Routed update_remembering(const Change& change, bool even_unloaded);
    // The conditional write of one synced target (routes/sync.cpp). Any thread.
    Routed sync_write(const SyncWrite& write);
    // DELETE /presets/<id>: the preset and every reference to it, in one write.
    Routed delete_preset(std::string_view id, std::optional<std::uint64_t> expected_revision);
    // An imported preset joins the user's presets under a fresh id.
    Routed add_imported(NamedPreset preset);
    // A bare imported sound (Equalizer APO or AutoEq text) made a user's preset with that
    // name and description, then added as above.
    Routed import_preset(std::string name, korvel::eq::Preset preset, std::optional<std::string> description);
    // GET /events: subscribes, builds the opening frames and starts the stream's thread.
    void serve_events(request::Request request);
    // GET /spectrum: takes the connection over and hands it to `spectrum_streams`,
    // which sends the output's spectrum about 30 times a second while the engine runs
    // and keep-alive comments while it does not.
    void serve_spectrum(request::Request request, std::optional<std::string> caller);

    // The store's "matched" filter design setting.
    bool design();
    // A frame as a phone receives it: a "clipping" frame carries the phone's region.
    std::string for_phone(std::string frame);
    // Follows a new engine status: keeps it, lets a hand-off it holds be heard
    // (`release_handoff`) and, when the output changed, tells the plugins. The "status"
    // thread.
    void status_changed(const korvel::engine::Status& before, const korvel::engine::Status& now);
    // Lets the output hand-off that `now` holds be heard once Keep full volume agrees
    // (nothing without one); releasing one already released does nothing. The "status"
    // and "handoffs" threads.
    void release_handoff(const korvel::engine::Status& now);
    // Applies what plugins answered to a device message at `output`: the first preset
    // they select that exists and is not selected yet, the settings they save, and the
    // automatic preamps resolved for `rate_hz` (`Store::resolve_changed_preamps`: every
    // one only when the rate or the design changed), in one store write that plans and tells
    // the selection. False when the write was refused (logged), among others with 409
    // when `told_generation` is given and the output changed since. Without `selects`,
    // the presets they select are passed over. Any control thread.
    bool device_actions_at(const std::vector<TellAction>& actions, const std::string& output, double rate_hz,
                           std::optional<std::uint64_t> told_generation = std::nullopt, bool selects = true);
    // The "replan" thread's body: plans again after each nudge, beside the writes
    // (`StoreService::plan_beside`), retrying with a growing pause while a plugin keeps
    // changing. Returns once the nudges close.
    void replanner();

    // --- temporary presets: the draft, the compare preset and their leases
    //     (routes/preset_draft.cpp, routes/preset_compare.cpp, leases/) ---
    // The deadlines of the compare preset, the trial correction and the draft.
    Leases leases;
    // Sets the compare preset, which plays in place of the preset playing (the draft,
    // else what `Store::playing` gives) while it has that preset's id; with none the
    // comparison ends. Nothing is saved and no revision is taken. Answers
    // `Store::state`, or 409 for another preset's id. Any control thread.
    Routed set_compare(std::optional<NamedPreset> preset);
    // Opens or replaces the computer's draft of the preset playing (or of the open draft),
    // waits until its chain was handed and answers {"preset", "headroom"}; refusals
    // 409, 410 and 503. `draft` is checked and its preamp resolved. Request thread.
    Routed post_draft(NamedPreset draft);
    // The preset save that ends the draft: a trial run on a copy first, so that a
    // refusal holds nothing; then the write, recording through the per-device plugin
    // which preset the current output uses. Any control thread.
    Routed save(const Change& change, bool select);
    // Ends the draft: always with no deadline (DELETE /presets/draft), else only while
    // the draft's lease deadline still equals `deadline`. Whether it ended one, and
    // `Store::state` as it then stands. Any control thread.
    std::pair<bool, korvel::json::Value> end_draft(std::optional<LeaseInstant> deadline);
    // Ends the holding of `kind` when its lease deadline is at or before `now`; whether
    // it ended it. The kind's lapse timer calls it.
    bool lapse(LeaseKind kind, LeaseInstant now);
    // Renews the lease of `kind` after a request that holds it succeeded, but only while
    // the store still holds it (a compare preset, a trial correction, a draft).
    void lease(LeaseKind kind);

    // The steps of the way out, in the order `cleanup` runs them: no test signal plays
    // on while the rest stops, the children go, the phones' last-seen times are saved
    // and their listener stops, the play queue is saved, and last the output's volume
    // is put back and the engine stops.
    enum class WayOut : std::uint8_t { test_signal, child_processes, phones, play_queue, output_and_engine };
    // Adds a step to the way out; `cleanup` runs the steps by their place in `WayOut`,
    // those of one place in the order they were added. Start-up only.
    void add_cleanup(WayOut place, std::function<void()> step);
    // The one way-out routine, run right before the process exits with status 0. Runs
    // its steps once; a second caller waits for the first to finish. Any thread.
    void cleanup();

    // The request loop: serves the server's requests one at a time on the calling
    // thread until the server stops. Beside it the GET requests of JSON rows and the
    // measurement's stimulus renewals (`reads_alone`) are served on their connections'
    // threads, several at once, so that they never wait behind the writes queued before
    // them, which save to disk, nor behind each other.
    void serve_requests(http::Server& server);
    // Whether `request` is a GET of a JSON row or a POST of /measure/stimulus, which may
    // be served beside the request loop. Any thread.
    bool reads_alone(const request::Request& request) const;
    // The gate, then `serve` for the local application.
    void dispatch(request::Request request);
    // Answers through the row the request reaches: a stream row takes the request over,
    // a download row answers on a thread of its own, anything else is `finish`ed with
    // the phone mark set for a phone.
    void serve(request::Request request, std::string path, std::string query, std::optional<std::string> caller);
    // Reads the body (at most 1 MiB), runs the router and answers; whether the status
    // is 2xx.
    bool finish(request::Request request, std::string_view path, std::string_view query);
    // `finish`, with `adjust` given the value of a successful reply to change first and
    // `answering` called once the work is done, before the answer goes out.
    bool finish_with(request::Request request, std::string_view path, std::string_view query,
                     const std::function<void(korvel::json::Value&)>& adjust,
                     const std::function<void()>& answering = {});
    // The router.
    Routed handle(std::string_view method, std::string_view path, std::string_view query, std::string_view body);
    // Download rows' requests running on their own threads; at most `kMaxDownloads`.
    static std::atomic<std::uint64_t> IN_FLIGHT;
    static constexpr std::uint64_t kMaxDownloads = 2;
    static constexpr std::size_t kBodyLimit = 1024 * 1024;

    // --- output settings that the store and the leases hold (services/trial.cpp) ---
    // Plays a trial correction on an output (none: ends the one held), or 409 while
    // another output's plays; answers the state.
    Routed set_trial(std::optional<std::pair<std::string, NamedPreset>> trial);
    // Ends the trial correction when it is that output's; answers the state.
    Routed end_trial(const std::string& uid);
    // --- plugins: configuration, Try again and what the plugins are told (plugins/,
    //     services/plugin_*.cpp) ---
    // What plays now as the "now_playing" message carries it (without "type"), and the
    // step that carries out the plugins' answers to it; set by the now-playing part.
    std::function<std::optional<korvel::json::Value>()> playing_now;
    std::function<void(const korvel::json::Value& playing, zov::Told told)> take_playing;

    // POST /plugins/{id}: merges `patch` into the stored settings, which the plugin
    // takes before they are stored. The reply is the merged settings.
    Routed configure_plugin(const std::string& id, const korvel::json::Value& patch);
    // The steps of `configure_plugin`: the store write of the merged settings (with the
    // instance that replaces the running one at the commit, if any), the plugin told
    // what it now hears, and the two ways a plugin takes its settings, which let the
    // configuration lock go before they tell it.
    struct PluginEdit;
    Routed commit_settings(PluginEdit& edit, PluginHandle incoming, std::function<void()> after_commit);
    void tell_configured(const PluginEdit& edit);
    Routed configure_in_place(PluginEdit& edit, std::unique_lock<std::shared_mutex>& configuring);
    Routed configure_fresh(PluginEdit& edit, std::unique_lock<std::shared_mutex>& configuring);
    // POST /plugins/{id}/retry.
    Routed retry(const std::string& id);
    // A plugin that overran its time in a configure: a downloaded one is taken out of
    // the list and held off until Try again, with its reason. The 503 to answer.
    Routed hold_off_stuck(const std::string& id, const PluginHandle& stuck);
    // POST /plugins/{id}/bypass.
    Routed set_bypass(const std::string& id, bool bypass);
    // Holds a downloaded plugin off until Try again, with the reason the listing shows.
    void wait_for_try_again(InstalledPlugin record, std::optional<std::string> reason);
    // Trims the old instances of a plugin that no chain can still hold.
    void let_go(const std::string& id);
    // Gives a loaded plugin its stored settings again, counts that as a configuration
    // (what it saved before is stale) and sets or clears its settings refusal.
    void restore_held(const PluginHandle& plugin);

    // The volume service's `told` as the introductions keep it.
    ToldState told_state();
    // Every plugin but "per-device" and the bypassed ones hears the selection, and the
    // settings they save in answer are stored. No lock held on entry; callers must not
    // hold a plugin's configuration lock.
    void tell_selection();
    // The first step of `tell_selection`: under its configuration lock, the per-device
    // plugin remembers the selection for the current output, committed in a write of
    // its own when that changed anything. Callers hold no configuration lock.
    void remember_selection();
    // Tells one plugin whose bypass went off what plays now. After a plugin's settings
    // change, `overlay_only` takes no more of its answers than the overlay, so that a
    // rule it now holds for what plays takes effect at once.
    void tell_on_again(const std::string& id, bool overlay_only = false);
    // Tells a new instance the volume and the output; its answers are kept for
    // `hand_over`, which applies those still current and replans.
    Introduction introduce(const PluginHandle& plugin);
    void hand_over(const std::vector<Introduction>& introductions);
    // Introduces a new instance until the output holds still (at most four times);
    // the last introduction, with the instance's answers.
    Introduction introduce_settled(const PluginHandle& plugin);
    // Once `fresh` is in the plugin list: the answers of `kept` are handed over, or,
    // when the output moved since, it is introduced once more and that handed over.
    void introduce_late(const PluginHandle& fresh, const Introduction& kept);
    // Stores the settings saves whose plugin was not configured or replaced since.
    std::vector<std::string> save_settings(Store& next, const std::vector<SettingsSave>& saves);
    // Runs `write` (a store write that stores `saves`) holding the configuration locks
    // of the plugins that save, and the per-device plugin's when `remembering`, taken in
    // id order before the store lock; its result.
    Routed saving(const std::vector<SettingsSave>& saves, const std::function<Routed()>& write) {
        return saving(saves, false, write);
    }
    Routed saving(const std::vector<SettingsSave>& saves, bool remembering, const std::function<Routed()>& write);
    // A "limiter" patch's checks: its own bass boost is refused, and a patch with null
    // members is first tried on a spare instance.
    std::optional<StatusText> limiter_trial(const korvel::json::Value& patch);

    // The store as a caller sees it (a phone's view has no draft; `spare` holds that
    // copy), with the headroom plan kept for that kind of caller. Under the store lock.
    struct Seen {
        const Store& store;
        std::optional<korvel_host::headroom::Plan> plan;
    };
    Seen seen(const Store& store, bool phone, std::optional<Store>& spare) const;

    // --- now playing: the per-track overlay and the telling of plugins and clients
    // (services/now_playing.cpp) ---
    // The overlay lock: the identity last told to the plugins.
    PoisonLock<std::optional<identity::Identity>> last_told;

    // Brings the store's overlay up to date with what the plugins told answered; true
    // when one of them has been replaced since.
    bool overlay_from(const now_playing::State& told, const std::vector<TellAction>& actions,
                      const std::vector<PluginHandle>& told_plugins);
    // Tells clients and plugins what plays and applies the plugins' answers. Without a
    // state, only when the identity of what plays changed since it was last told.
    void retell(std::optional<now_playing::State> state);
    // Carries out the answers beyond the overlay: saved settings, the rate ask, the
    // hush held for the next track; then wakes the queue feeder. `take_playing` calls it.
    void playing_taken(const now_playing::State& state, const std::vector<TellAction>& answers);
    // Fills `playing_now`, `take_playing`, `now_playing_state`, `media_command` and `follow_player` from
    // the now-playing service.
    void follow_now_playing();
    // Ends or keeps the hush held for the next track, now that `state` shows; `asked`
    // is the rate RER Odud asks at once for it.
    void hush_reacts(const now_playing::State& state, std::optional<double> asked);
    // The player opened its next track's format: tells the plugins and hushes when a
    // rate switch or the queue's end is ahead.
    void next_line(const now_playing::Upcoming& upcoming);

    // The pending rate ask and the last switch; `rates_wake` is signalled after each ask.
    PoisonLock<rates::Rates> rates;
    // A plugin is being told what plays again after the output's rates changed.
    std::atomic<bool> retelling_rates{false};
    std::condition_variable rates_wake;
    // The body of the "rates" thread; never returns.
    void set_rates();
    // One look at the player paused for a switch: plays it again when that is due;
    // whether the record still wants looking at soon.
    bool resume_step();
    // Nothing plays: neither the player nor another app.
    bool nothing_plays();
    // The plugin `id` went off (bypassed, or switched off in its settings): when its ask
    // set the output's rate, the graph's own rate is asked for in its place, and what
    // the status said of the track's rate goes.
    void rate_plugin_off(const std::string& id);
    // Asks the player to move to a position in seconds; none, or why it failed. Set by
    // the now-playing reader when it can; without it a seek fails.
    std::function<std::optional<std::string>(double seconds)> media_seek;

private:
    // A download row's request, answered on a thread of its own unless `kMaxDownloads`
    // are under way already (503 "busy with other downloads").
    void hand_to_download(request::Request request, std::string path, std::string query,
                          std::optional<std::string> caller);

    std::vector<std::pair<WayOut, std::function<void()>>> cleanup_steps_;  // written only before publication
    std::once_flag cleaned_;
};

// The published daemon: null until start-up publishes it, then the same object forever.
extern std::atomic<Daemon*> DAEMON;
// Publishes `daemon`; start-up calls it once.
void publish(Daemon* daemon);

}  // namespace zov
