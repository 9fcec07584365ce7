// A band drag on a store of a thousand presets, with the real korveld killed (SIGKILL)
// in the middle of it again and again: every step it acknowledged is what the next
// start loads, whether the kill landed in a save, between two, or in a fold.

#include <signal.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/json.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"
#include "tests/zov/korveld/many_presets.h"

namespace korvel::testing {
namespace {
namespace killed_drag_test {

constexpr int kPresets = 1000;
constexpr int kKills = 100;

// The gain of the drag's step `step`: each step its own, within what a band takes.
double gain_of(int step) { return std::round((-10.0 + (step % 2000) * 0.01) * 100.0) / 100.0; }

// The first band's gain of the dragged preset as korveld serves it.
std::optional<double> served_gain(std::uint16_t port, const std::string& id) {
    HttpConnection connection(port);
    auto reply = connection.exchange("GET", "/presets");
    if (!reply || reply->status != 200) return std::nullopt;
    for (const json::Value& p : json::parse(reply->body))
        if (p["id"] == id) return p["bands"][0]["gain"].get<double>();
    return std::nullopt;
}

TEST(KilledDrag, AHundredKillsDuringADragLoseNoAcknowledgedStepAndTheNextStartLoadsTheLast) {
    TempFolder dir;
    const std::filesystem::path data = dir.path() / "data";
    std::filesystem::create_directories(data);
    const std::string dragged = many_id(kPresets - 1);
    write_file(data / "zov.json", json::write(many_presets_store(kPresets, gain_of(0), false)));

    std::mt19937 random(20261229);
    int acknowledged = 0;  // the last step korveld answered 200
    int in_flight_kept = 0;     // kills whose step in flight had reached the disk too
    for (int kill = 0; kill <= kKills; ++kill) {
        // The count of quick starts guards against a crash loop, which these kills are not.
        std::filesystem::remove(data / "zov.starts");
        auto daemon = DaemonProcess::start_listening(data);
        ASSERT_TRUE(daemon);
        const std::optional<double> loaded = served_gain(daemon->port(), dragged);
        ASSERT_TRUE(loaded) << daemon->stderr_text();
        // The step in flight at the kill may have reached the disk before its answer.
        if (*loaded != gain_of(acknowledged)) {
            ASSERT_EQ(*loaded, gain_of(acknowledged + 1))
                << "after kill " << kill << ", the last step acknowledged " << acknowledged << "\n"
                << daemon->stderr_text();
            ++acknowledged;
            ++in_flight_kept;
        }
        if (kill == kKills) break;

        // The drag: one step after another, as fast as korveld answers, each a new gain.
        std::mutex lock;
        int answered = acknowledged;  // guarded by lock
        int taken = 0;                // guarded by lock
        std::atomic<bool> stop{false};
        std::thread drag([&, port = daemon->port(), from = acknowledged] {
            HttpConnection connection(port);
            for (int step = from + 1; !stop.load(); ++step) {
                auto reply = connection.exchange("POST", "/presets", {{"Content-Type", "application/json"}},
                                                 json::write(many_preset(kPresets - 1, gain_of(step), false)));
                if (!reply || reply->status != 200) return;
                std::lock_guard guard(lock);
                answered = step;
                ++taken;
            }
        });
        // The kill lands after a few acknowledged steps, at a moment of its own.
        const int after = std::uniform_int_distribution<int>(1, 12)(random);
        const bool reached = eventually([&] {
            std::lock_guard guard(lock);
            return taken >= after;
        });
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
        daemon->signal(SIGKILL);
        ASSERT_TRUE(daemon->wait_ended());
        stop = true;
        drag.join();
        ASSERT_TRUE(reached) << daemon->stderr_text();
        std::lock_guard guard(lock);
        acknowledged = answered;
    }
    RecordProperty("steps", acknowledged);
    RecordProperty("in_flight_kept", in_flight_kept);
}

}  // namespace killed_drag_test
}  // namespace
}  // namespace korvel::testing
