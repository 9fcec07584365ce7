#pragma once
// A test against the real korveld on loopback: the daemon on a port of its own, with a
// fresh data folder, and a client pointed at it.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/client/zov_client.h"
#include "app/runtime/virtual_executor.h"
#include "base/json.h"
#include "tests/app/run_task.h"
#include "tests/app/wall_clock_wait.h"
#include "tests/zov/korveld/daemon_process.h"

namespace korvel::app::testing {

struct KorveldTest : ::testing::Test {
    korvel::testing::TempFolder dir;
    std::unique_ptr<korvel::testing::DaemonProcess> daemon;
    VirtualExecutor main;
    ZovClient client;

    // More of the daemon's command line (none by default).
    virtual std::vector<std::string> daemonArguments() const { return {}; }
    // The daemon, listening: without sound by default.
    virtual std::unique_ptr<korvel::testing::DaemonProcess> launchDaemon() {
        return korvel::testing::DaemonProcess::start_listening(dir.path() / "data", daemonArguments());
    }

    // The daemon over simulated sound (`world`) and a saved state (`stored`), listening.
    std::unique_ptr<korvel::testing::DaemonProcess> launchOver(const korvel::json::Value& world,
                                                              const korvel::json::Value& stored) {
        korvel::testing::write_file(dir.path() / "world.json", korvel::json::write(world));
        std::filesystem::create_directories(dir.path() / "data");
        korvel::testing::write_file(dir.path() / "data" / "zov.json", korvel::json::write(stored));
        auto started = korvel::testing::DaemonProcess::start(
            {"--port", "0", "--data", (dir.path() / "data").string()},
            {{"KORVEL_AUDIO_WORLD", (dir.path() / "world.json").string()}});
        if (started && !started->wait_listening()) ADD_FAILURE() << started->not_listening();
        return started;
    }

    void SetUp() override {
        daemon = launchDaemon();
        ASSERT_TRUE(daemon);
        client.base = QUrl(QString("http://127.0.0.1:%1").arg(daemon->port()));
    }

    // Runs the executor until `ready` while real replies are awaited, virtual time (a
    // store's pause between attempts) following the wall clock, never ahead of it (a
    // minute of it at most).
    bool until(const std::function<bool()>& ready) {
        return untilOnTheWallClock(main, ready, std::chrono::seconds(60));
    }

    // One request, run to its end.
    template <class Reply, class Body = NoBody>
    Revisioned<Reply> call(std::string method, std::string path, std::optional<Body> body = std::nullopt) {
        return run(main, client.revisioned<Reply, Body>(std::move(method), std::move(path), std::move(body)));
    }
};

}  // namespace korvel::app::testing
