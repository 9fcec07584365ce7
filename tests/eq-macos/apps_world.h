#pragma once
// The daemon's handle with the real engine work on a manual-clock simulated server
// whose default output is the 48 kHz speaker "out": apps come and go as processes
// that play tones, and the speaker's recording is measured per frequency.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "eq-macos/supervisor/running_work.h"
#include "eq-macos/supervisor/system_eq.h"
#include "tests/eq-macos/engine_world.h"

namespace korvel::engine::testing {

struct AppsHandle {
    explicit AppsHandle(std::optional<Chain> wanted, audio::DeviceSpec out = speaker())
        : server(std::make_shared<RecordingServer>(audio::SimulatedServer::Mode::manual)) {
        server->sim.add_device(out);
        server->sim.settle();
        SystemEq::Config config;
        config.server = server;
        config.wanted = std::move(wanted);
        config.output = "out";
        config.gated = false;  // the engine plays without waiting for the daemon to release it
        config.work = [](Supervised& s) { return std::make_unique<RunningWork>(s); };
        config.on_apps = [this](const std::vector<apps::App>& list) {
            std::lock_guard lock(mutex);
            reports.push_back(list);
        };
        eq = std::get<std::shared_ptr<SystemEq>>(SystemEq::create(std::move(config)));
        t0 = server->clock().now();
    }
    ~AppsHandle() {
        while_clock_moves(server->sim, [&] { eq->stop(); });
    }
    static audio::DeviceSpec speaker() {
        audio::DeviceSpec out;
        out.uid = "out";
        out.name = "Out";
        return out;
    }

    // An app process that plays a sine at `hz` (-20 dBFS) on the default output.
    audio::ObjectId add_app(std::int32_t pid, const std::string& bundle_id, double hz, bool call = false) {
        audio::ProcessSpec p;
        p.pid = pid;
        p.bundle_id = bundle_id;
        p.source = audio::Source::sine(hz, -20);
        p.playing = true;
        p.running_input = call;
        return server->sim.add_process(p);
    }
    void advance(std::chrono::milliseconds d) { server->sim.advance(d); }
    // What the speaker played over the next `d`, left channel.
    std::vector<double> listen(std::chrono::milliseconds d) {
        server->sim.take_played("out");
        server->sim.advance(d);
        return channel(server->sim.take_played("out"), 0);
    }
    std::vector<apps::App> last_report() {
        std::lock_guard lock(mutex);
        return reports.empty() ? std::vector<apps::App>{} : reports.back();
    }
    std::size_t report_count() {
        std::lock_guard lock(mutex);
        return reports.size();
    }

    std::shared_ptr<RecordingServer> server;
    std::shared_ptr<SystemEq> eq;
    audio::Instant t0;
    std::mutex mutex;
    std::vector<std::vector<apps::App>> reports;  // guarded by mutex
};

}  // namespace korvel::engine::testing
