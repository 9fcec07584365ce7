#include "zov/routes/sweep_tune.h"
#include "zov/startup.h"

#include "zov/services/remote/remote.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <utility>

#include "zov/autoeq/autoeq.h"
#include "zov/autoeq/results_base.h"
#include "zov/playback/section.h"
#include "zov/routes/table.h"
#include "zov/support/doorbell.h"
#include "zov/support/log.h"
#include "zov/support/threads.h"

namespace zov::startup {

void load_state(Daemon& daemon) {
    StoreLoad load = Store::load_or_defaults(daemon.store.state_file);
    *daemon.store.lock() = std::move(load.store);
    daemon.store.recovered_from_backup = std::move(load.recovered);
    daemon.store.store_refused = std::move(load.refused);
}

void install_routes(Daemon& daemon) {
    zov::install_routes(daemon);
}

namespace {

// Builds the player bridge and the queue from the loaded store and adds the queue's
// last save to the way out. Before publication.
void build_playback(Daemon& daemon) {
    daemon.playback.player = std::make_unique<streaming::Player>(streaming::timeout(), streaming::random_first_seq());
    {
        auto store_guard = daemon.store.lock();
        *daemon.playback.queue.lock() =
            playback::load_and_keep(*store_guard, daemon.store.state_file, !daemon.store.store_refused);
    }
    // The queue's last save, before the engine stops.
    daemon.add_cleanup(Daemon::WayOut::play_queue, [&daemon] { daemon.playback.save_queue(); });
}

}  // namespace

void build_services(Daemon& daemon, const Options& options) {
    std::optional<remote::FixedAddress> fixed;
    if (options.remote) fixed = remote::FixedAddress{options.remote->host, options.remote->port};
    remote::install_remote(daemon, std::move(fixed));
    install_remote_routes(daemon, *daemon.remote);
    import::AutoEqOptions autoeq;
    import::ResultsBase base = import::results_base(std::getenv(import::kResultsVariable));
    if (base.refused) log::line("zov: " + *base.refused);
    autoeq.base = std::move(base.base);
    daemon.autoeq = std::make_shared<import::AutoEq>(daemon.data_folder, std::move(autoeq));
    // Now playing: its children end with the daemon.
    if (!daemon.now_playing.reader) daemon.now_playing.reader = now_playing::NowPlaying::make(std::nullopt);
    daemon.add_cleanup(Daemon::WayOut::child_processes, [&daemon] { daemon.now_playing.reader->stop(); });
    daemon.follow_now_playing();
    build_playback(daemon);
    build_measurement(daemon);
    add_engine_cleanup(daemon);
}

namespace {

// "plugin-status": once a second while sound flows through the engine and a plugin's
// status may change without being asked (EngineControl::status_may_change), the
// plugins are asked for their faults, and a change goes out as a "state" event. It
// sleeps, with no timer, while nothing sounds (plugins that process nothing fail at
// nothing) and while no status can change on its own: until the faults' bell rings.
// After a ring it looks at least once, and while the chain handed is not yet the one
// the engine plays (its stages may be still to come), for a few rounds at most; when
// the status stops being able to change it looks once more, for what changed before.
// Never ends.
void watch_plugin_faults(Daemon& daemon) {
    using namespace std::chrono_literals;
    constexpr int kRoundsForAHandOff = 5;
    EngineControl& control = *daemon.engine.control;
    Doorbell& bell = control.faults().bell();
    std::uint64_t seen = bell.rung();
    int rounds_after_ring = 0;
    bool could_change = true;
    for (;;) {
        daemon.engine.wait_sounding();
        const std::uint64_t rings = bell.rung();
        if (rings != seen) rounds_after_ring = 0;
        seen = rings;
        const bool after_ring = rounds_after_ring == 0 ||
                                (rounds_after_ring < kRoundsForAHandOff && !control.chain_plays(control.handed_mark()));
        const bool may_change = after_ring || control.status_may_change();
        if (!may_change && !could_change) {
            bell.wait_past(rings);
            continue;
        }
        could_change = may_change;
        rounds_after_ring = std::min(rounds_after_ring + 1, kRoundsForAHandOff);
        std::this_thread::sleep_for(1s);
        if (!daemon.engine.last_status.lock()->running) continue;
        if (control.refresh_faults()) daemon.store.publish_state();
    }
}

}  // namespace

void start_workers(Daemon& daemon, const Options&) {
    start_engine_workers(daemon);
    threads::spawn_critical("plugin-status", [&daemon] { watch_plugin_faults(daemon); });
    remote::follow_remote(daemon, *daemon.remote);
    threads::spawn_critical("feed-queue", [&daemon] { daemon.playback.feed_queue(daemon.playback.feed_nudge); });
    threads::spawn_critical("save-queue", [&daemon] { daemon.playback.save_queues(daemon.playback.save_nudge); });
    threads::spawn_critical("identity", [&daemon] { daemon.now_playing.look_up(); });
    daemon.now_playing.reader->start(
        [&daemon](const now_playing::State& state) {
            daemon.overlay_from(state, {}, {});
            daemon.retell(state);
        },
        [&daemon](const now_playing::Upcoming& upcoming) { daemon.next_line(upcoming); });
    start_sweep_tune_worker(daemon.sweep);
    start_measurement_workers(daemon);
}

}  // namespace zov::startup
