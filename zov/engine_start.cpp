// Opening the sound at start: the plugin list, engine control, the start cut, the
// simulated audio server of this machine and the engine on it; then, once the daemon
// is published, the "replan" and "status" threads and the first plan.

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "eq-macos/engine/device.h"
#include "eq-macos/supervisor/running_work.h"
#include "eq-macos/supervisor/system_eq.h"
#include "korvel-host/builtin.h"
#include "korvel-host/load.h"
#include "zov/apps/throttle.h"
#include "platform/audio/pipewire/open_server.h"
#include "platform/audio/pipewire/route_keeper.h"
#include "zov/engine/process_sounds.h"
#include "zov/engine/source_formats.h"
#include "zov/engine/start_cut.h"
#include "zov/engine/status.h"
#include "zov/engine/system_eq_engine.h"
#include "zov/http/hub.h"
#include "zov/lifecycle.h"
#include "zov/plugin_start.h"
#include "zov/support/log.h"
#include "zov/plugins/restore.h"
#include "zov/services/engine_links.h"
#include "zov/volume/hardware_volume.h"
#include "zov/startup.h"
#include "zov/support/threads.h"

namespace zov {

namespace {

using namespace std::chrono_literals;
using korvel::engine::Status;
using korvel::engine::SystemEq;

// The audio server `open_sound` opened, until `add_engine_cleanup` hands it to the way
// out. Start-up thread only, before publication.
std::shared_ptr<korvel::audio::Server> opened_server;

// Nudges that come together (the engine asks twice or more as it rebuilds) make one plan.
constexpr auto kGatherPause = 5ms;
// A plugin that kept changing is planned for again after this, then twice as long each
// time, up to the longest pause.
constexpr auto kFirstRetryPause = 100ms;
constexpr auto kLongestReplanPause = 1s;
// How long the way out waits for the last users of the engine to let go of it, so that
// the audio server ends (and finishes its recordings) before the process does.
constexpr auto kServerEndWait = 2s;

// The engine's status callback: the "status" event for the clients, then the report
// for the "status" thread. Runs on the engine's threads, possibly before publication.
void report_status(Daemon& daemon, const Status& status) {
    daemon.hub.send(event_frame("status", status_json(status, daemon.meters.level())));
    daemon.engine.status_reports.send(status);
    if (status.handoff) daemon.engine.handoff_reports.send(status);
}

// Stops the engine and lets the audio server end, finishing what it records.
void stop_engine(Daemon& daemon, std::shared_ptr<korvel::audio::Server> server) {
    std::shared_ptr<SystemEq> eq = std::move(*daemon.engine.lock_even_poisoned());
    daemon.engine.control->set_engine(nullptr);
    if (eq) eq->stop();
    eq.reset();
    const auto deadline = std::chrono::steady_clock::now() + kServerEndWait;
    while (server.use_count() > 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    server.reset();
}

}  // namespace

void Daemon::replanner() {
    while (engine.replan_nudges.receive()) {
        // The first plan comes at once: a new output stays gated until its chain comes.
        std::chrono::nanoseconds pause = kGatherPause;
        std::chrono::nanoseconds retry = kFirstRetryPause;
        for (;;) {
            std::this_thread::sleep_for(pause);
            pause = retry;
            retry = std::min<std::chrono::nanoseconds>(retry * 2, kLongestReplanPause);
            engine.replan_nudges.drain();
            if (engine.replan_nudges.closed() || lifecycle::STOPPING.load()) return;
            // Beside the writes: a new output or rate (what the engine asks for, once it
            // rebuilt) plays without waiting for another write's flush. One try: a
            // plugin that keeps changing is retried here, after a longer pause.
            bool planned = false;
            store.plan_beside([&](Store& next, const std::function<void()>& release) {
                planned = engine.replan_held(next, release, 3, false);
            });
            if (planned) break;
        }
    }
}

namespace startup {

std::optional<std::string> open_sound(Daemon& daemon, const Options& options) {
    // The bundled plugins join the downloaded ones; those open, then the built-in ones.
    if (options.bundled) install_bundled(daemon, *options.bundled);
    Downloaded downloaded = open_downloaded(daemon);
    std::vector<PluginHandle> plugins = std::move(downloaded.opened);
    for (const korvel_host::Api* table : korvel_host::builtin_tables()) plugins.push_back(korvel_host::builtin(*table));
    std::map<std::string, std::string> refused = restore_all(plugins, *daemon.store.lock());
    daemon.plugins.replace(std::move(plugins));
    daemon.engine.control = std::make_unique<EngineControl>(
        daemon.plugins.list(),
        engine_links(daemon.store, daemon.engine, daemon.measurement, daemon.volume, daemon.meters.meter));
    daemon.engine.control->faults().with_errors([&](PluginErrors& errors) { errors.refused = std::move(refused); });
    keep_downloaded(daemon, std::move(downloaded));
    daemon.engine.plan_and_hand = [&daemon] { daemon.engine.control->replan(); };
    daemon.engine.plan_facts = [&daemon] { return plan_facts(daemon.engine, daemon.measurement); };
    // A trial correction whose lease ran out ends as if the application withdrew it.
    daemon.leases.end_trial = [&daemon] {
        const bool held = daemon.store.lock()->trial.has_value();
        return held && !zov::refused(daemon.set_trial(std::nullopt));
    };
    daemon.volume.mover.lock()->volume_device = [&daemon] { return daemon.engine.volume_device(); };
    if (!options.audio) {
        daemon.volume.mover.lock()->assume(0.0, daemon.store.store_refused.has_value(), {});
        return std::nullopt;
    }

    std::shared_ptr<korvel::audio::Server> server;
    try {
        korvel::audio::OpenedServer opened = korvel::audio::open_audio_server();
        server = std::move(opened.server);
        log::line("zov: playing through " + opened.world);
        if (!opened.note.empty()) log::line("zov: " + opened.note);
        if (!opened.priority.empty()) log::line("zov: " + opened.priority);
        // The players it moves into its taps go back to their outputs should it be killed.
        if (opened.world == "PipeWire")
            if (const auto failed = korvel::audio::start_route_keeper())
                log::line("zov: nothing will take the routes to its taps back should korveld be killed: " + *failed);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    const std::optional<std::string> uid = korvel::engine::output_uid(*server);

    SystemEq::Config config;
    {
        auto store = daemon.store.lock();
        // A raise left from before is lowered on the device itself, before the engine
        // exists; what will not come down cuts the first audio until it does.
        gain_move::CoreAudio bare(*server);
        gain_move::Starting starting(daemon.store.state_file, bare, *store);
        const StartCut cut = start_cut(*store, daemon.store.store_refused.has_value(),
                                       [&](Store&, const std::string& raised, const gain_move::Moved& moved) {
                                           return gain_move::GainMover::undo(starting, raised, moved);
                                       });
        std::vector<std::pair<std::string, gain_move::Moved>> left;
        for (const RaisedOutput& raised : cut.raised) left.emplace_back(raised.uid, raised.moved);
        daemon.volume.mover.lock()->assume(cut.cut_db, daemon.store.store_refused.has_value(), std::move(left));
        config.wanted = EngineControl::starting_chain(*store, daemon.plugins.copy(), uid, cut.cut_db);
        // The saved software volumes apply from the first buffer.
        const Store::Software software = store->software();
        for (const auto& [output, level] : software.levels)
            config.software.levels[output] = korvel::engine::Level{level.db, level.mute};
        config.software.forced = software.all_software;
    }
    config.server = server;
    config.work = [](korvel::engine::Supervised& s) { return std::make_unique<korvel::engine::RunningWork>(s); };
    config.output = uid;
    config.gated = true;
    config.on_status = [&daemon](const Status& status) { report_status(daemon, status); };
    config.on_apps = [&daemon](const std::vector<korvel::engine::apps::App>& apps) {
        daemon.engine.set_apps_playing(
            std::any_of(apps.begin(), apps.end(), [](const korvel::engine::apps::App& app) { return app.playing; }));
        daemon.volume.apps_wakeups.send(Nudge{});
    };

    std::variant<std::shared_ptr<SystemEq>, korvel::engine::Error> made;
    try {
        made = SystemEq::create(std::move(config));
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    if (auto* error = std::get_if<korvel::engine::Error>(&made)) return error->text();
    auto eq = std::get<std::shared_ptr<SystemEq>>(std::move(made));
    daemon.engine.control->set_engine(std::make_shared<SystemEqEngine>(eq));
    *daemon.engine.lock() = std::move(eq);
    // Now playing asks the audio server which players sound and, where the server
    // tells it, in which format they play (set before it starts).
    if (daemon.now_playing.reader) {
        daemon.now_playing.reader->outputs_audio = process_sounds(server);
        daemon.now_playing.reader->follow_formats = source_formats(server);
    }
    opened_server = std::move(server);
    return std::nullopt;
}

void add_engine_cleanup(Daemon& daemon) {
    if (!opened_server) return;
    daemon.add_cleanup(Daemon::WayOut::output_and_engine, [&daemon, server = std::move(opened_server)]() mutable {
        // Nothing stays raised past the engine: every raise comes down (or is muted).
        daemon.volume.undo_gain_moves();
        stop_engine(daemon, std::move(server));
    });
}

void start_engine_workers(Daemon& daemon) {
    threads::spawn_critical("replan", [&daemon] { daemon.replanner(); });
    if (auto eq = *daemon.engine.lock()) eq->on_replan([&daemon] { daemon.engine.replan_nudges.send(Nudge{}); });
    daemon.engine.plan_and_hand();
    daemon.engine.control->refresh_faults();
    daemon.volume.follow_apps();
    threads::spawn_critical("apps-events", [&daemon] {
        korvel::json::Value last;
        apps::throttle(daemon.volume.apps_wakeups, apps::kThrottleInterval,
                       apps::ThrottleSteps{[&daemon] { return daemon.volume.apps_info(); },
                                           [&daemon](const korvel::json::Value& list) { daemon.hub.send(event_frame("apps", list)); },
                                           [](std::chrono::nanoseconds pause) { std::this_thread::sleep_for(pause); }},
                       last);
    });
    threads::spawn_critical("rates", [&daemon] { daemon.set_rates(); });
    // The clipping watch: it sleeps until the engine's clip count rises, then looks ten
    // times a second until the clipping shown ends (at once when the engine stopped, or
    // after its hold), so that clean playback wakes nothing. Its looks feed the level
    // meter too; the meter's readers look themselves while they read.
    threads::spawn_critical("clipping", [&daemon] { daemon.meters.watch_clipping(); });
    threads::spawn_critical("status", [&daemon] {
        Status last;
        while (auto next = daemon.engine.status_reports.receive()) {
            daemon.status_changed(last, *next);
            last = std::move(*next);
        }
    });
    // Only the newest report matters: an older hand-off is either released or replaced.
    threads::spawn_critical("handoffs", [&daemon] {
        while (auto next = daemon.engine.handoff_reports.receive()) {
            std::vector<Status> newer = daemon.engine.handoff_reports.drain();
            daemon.release_handoff(newer.empty() ? *next : newer.back());
        }
    });
}

}  // namespace startup
}  // namespace zov
