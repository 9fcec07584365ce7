// Per-app volumes on a running engine: apps play tones of their own on the simulated
// speaker, so each app's level is measured at its frequency in what the speaker
// played; a call (an app that records and plays) stays away from the equaliser.

#include <gtest/gtest.h>

#include <cmath>

#include "tests/eq-macos/apps_world.h"

namespace korvel::engine {
namespace {
namespace apps_engine_test {

using namespace std::chrono_literals;
using testing::amplitude_at;
using testing::AppsHandle;
using testing::to_db;

// A chain that lifts 6 kHz by 12 dB: a call at 6 kHz would be heard 12 dB louder
// had it gone through the equaliser.
Chain lift_at_6k() { return testing::bell(6000, 12); }

// The entry comes back as a copy, so it stays valid after the report it was found in is gone. The
// tests dereference the result at once, so the id they ask for has to be in the list.
std::optional<apps::App> app(const std::vector<apps::App>& list, const std::string& id) {
    for (const apps::App& a : list)
        if (a.id == id) return a;
    return std::nullopt;
}

std::vector<std::optional<std::string>> holders(AppsHandle& h) {
    auto& engine = h.eq->supervised().engine;
    // The lock is held while the slots are copied out, and the copy can then be compared without
    // it. With no engine running the answer is an empty vector.
    std::lock_guard lock(engine.mutex);
    return engine.value ? engine.value->holders() : std::vector<std::optional<std::string>>{};
}

TEST(AppsEngine, AnAppTurnedDownIsHeardTwelveDecibelsLowerAndTheOthersAndTheCallStayAsTheyWere) {
    AppsHandle h(lift_at_6k());
    h.add_app(501, "com.example.music", 500);
    h.add_app(502, "com.example.video", 1000);
    h.add_app(503, "com.example.game", 2000);
    h.add_app(504, "com.example.call", 6000, true);
    h.advance(500ms);
    auto before = h.listen(500ms);
    // Had the call gone through the bell, its tone would read about 0.1 * 3.98 = 0.4, far outside
    // the tolerance.
    EXPECT_NEAR(amplitude_at(before, 6000), 0.1, 0.002) << "the call plays around the engine";
    ASSERT_FALSE(h.last_report().empty());
    EXPECT_TRUE(app(h.last_report(), "com.example.call")->call);

    h.eq->set_app_leveling(true);
    h.eq->set_app_volumes({{"com.example.video", Level{-12, false}}});
    h.advance(1000ms);
    auto after = h.listen(500ms);
    // Measured against the same tone before the change, so whatever the chain itself does at this
    // frequency cancels out and only the app's own -12 dB is left.
    EXPECT_NEAR(to_db(amplitude_at(after, 1000) / amplitude_at(before, 1000)), -12.0, 0.1);
    EXPECT_NEAR(to_db(amplitude_at(after, 500) / amplitude_at(before, 500)), 0.0, 0.1);
    EXPECT_NEAR(to_db(amplitude_at(after, 2000) / amplitude_at(before, 2000)), 0.0, 0.1);
    EXPECT_NEAR(amplitude_at(after, 6000), 0.1, 0.002) << "the call is never equalised";
    for (const apps::App& a : h.last_report()) EXPECT_TRUE(a.applied) << a.id;

    // Under a software volume the call takes a slot of its own around the equaliser:
    // turned down with the rest, never lifted by it.
    h.eq->set_software_volume(SoftwareVolume{{{"out", Level{-6, false}}}, true});
    h.advance(1500ms);
    auto softer = h.listen(500ms);
    // Measured against the unequalised 0.1: -6 dB is an amplitude of about 0.05, whereas a call
    // that passed through the bell would come out at -6 + 12 = +6 dB.
    EXPECT_NEAR(to_db(amplitude_at(softer, 6000) / 0.1), -6.0, 0.1);
    EXPECT_NEAR(to_db(amplitude_at(softer, 500) / amplitude_at(before, 500)), -6.0, 0.1);
    // The app's level and the software volume multiply, so their decibels add: -12 + -6 = -18.
    EXPECT_NEAR(to_db(amplitude_at(softer, 1000) / amplitude_at(before, 1000)), -18.0, 0.1);
}

TEST(AppsEngine, AnAppThatStopsAndPlaysAgainKeepsItsSlotAndGain) {
    AppsHandle h(Chain{});
    h.add_app(501, "com.example.music", 500);
    h.add_app(502, "com.example.video", 1000);
    h.eq->set_app_leveling(true);
    h.eq->set_app_volumes({{"com.example.video", Level{-12, false}}});
    h.advance(1000ms);
    // Kept whole, with empty slots included, so the comparison after the pause also catches an app
    // that moved to another index.
    const auto slots = holders(h);
    ASSERT_EQ(std::count(slots.begin(), slots.end(), std::optional<std::string>("com.example.video")), 1);
    EXPECT_NEAR(to_db(amplitude_at(h.listen(500ms), 1000) / 0.1), -12.0, 0.1);

    h.server->sim.stop_playing(502);
    h.advance(3000ms);
    EXPECT_FALSE(app(h.last_report(), "com.example.video")->playing);
    h.server->sim.play(502, audio::Source::sine(1000, -20));
    h.advance(500ms);
    EXPECT_EQ(holders(h), slots) << "the same slot";
    EXPECT_NEAR(to_db(amplitude_at(h.listen(500ms), 1000) / 0.1), -12.0, 0.1);
    EXPECT_NEAR(amplitude_at(h.listen(500ms), 500), 0.1, 0.002);
}

TEST(AppsEngine, ANinthAppThatNeedsASlotIsPlayedAsItIsAndReportedNotApplied) {
    AppsHandle h(Chain{});
    std::map<std::string, Level> volumes;
    for (int i = 0; i < 9; ++i) {
        const std::string id = "com.example.app" + std::to_string(i);
        // The tones lie 200 Hz apart, from 300 Hz for the first app to 1900 Hz for the ninth, so
        // each level can be read at its own frequency.
        h.add_app(600 + i, id, 300.0 + 200.0 * i);
        volumes[id] = Level{-6, false};
    }
    h.eq->set_app_volumes(volumes);
    h.advance(1500ms);
    const auto heard = h.listen(500ms);
    int full = 0, lowered = 0;
    std::string refused;
    for (int i = 0; i < 9; ++i) {
        const double db = to_db(amplitude_at(heard, 300.0 + 200.0 * i) / 0.1);
        // Which app goes without a slot is left open; it is found by its unchanged level. The
        // comma keeps both actions under the condition, so the name is recorded only for an app
        // heard at full level.
        if (std::fabs(db) < 0.1) ++full, refused = "com.example.app" + std::to_string(i);
        if (std::fabs(db + 6) < 0.1) ++lowered;
    }
    EXPECT_EQ(lowered, 8);
    // An ASSERT, because the lookup below needs exactly one refused app: with none the name would
    // be empty, with several it would be only the last.
    ASSERT_EQ(full, 1);
    EXPECT_EQ(holders(h).size(), 8u);
    EXPECT_FALSE(app(h.last_report(), refused)->applied);
    int refusals = 0;
    for (const apps::App& a : h.last_report()) refusals += !a.applied;
    EXPECT_EQ(refusals, 1);
}

TEST(AppsEngine, AppsThatComeAndGoLeaveNoTapSlotOrListenerBehind) {
    audio::Census base, idle;
    std::size_t base_slots = 0;
    // Shared with the handle so that the server outlives it and can still be counted once the
    // engine is gone.
    std::shared_ptr<testing::RecordingServer> server;
    {
        AppsHandle h(Chain{});
        server = h.server;
        h.advance(500ms);
        // The baseline is an engine that runs with no apps, so its own listeners are not taken for
        // leftovers.
        base = h.server->sim.census();
        base_slots = holders(h).size();
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 5; ++i) h.add_app(700 + i, "com.example.app" + std::to_string(i), 400.0 + 300 * i);
            h.eq->set_app_volumes({{"com.example.app1", Level{-6, false}}, {"com.example.app3", Level{0, true}}});
            h.advance(1000ms);
            for (int i = 0; i < 5; ++i) h.server->sim.remove_process(700 + i);
            h.eq->set_app_volumes({});
            h.advance(12000ms);  // past the 10 s that per-app levels keep counting
        }
        idle = h.server->sim.census();
        const std::size_t slots = holders(h).size();
        EXPECT_EQ(idle.taps, 1 + slots);
        // Slots may stay after their apps are gone, each with its listener, so the slots are
        // subtracted on both sides before comparing.
        EXPECT_EQ(idle.listeners - slots, base.listeners - base_slots) << "one tap listener per slot, none per gone app";
        EXPECT_EQ(idle.aggregates, 1u);
        EXPECT_TRUE(h.last_report().empty());
        EXPECT_FALSE(h.eq->supervised().placement_failed.load());
    }
    // Stopped: nothing of the engine or of the apps is left in the server.
    server->sim.settle();
    const audio::Census after = server->sim.census();
    EXPECT_EQ(after.taps, 0u);
    EXPECT_EQ(after.aggregates, 0u);
    EXPECT_EQ(after.io_procs, 0u);
    EXPECT_EQ(after.listeners, 0u);
}

TEST(AppsEngine, ATurnedDownAppKeepsAnEngineWithoutAChainUntilTenSecondsAfterItLastPlayed) {
    // No chain at all, unlike the empty Chain{} of the tests above, so that only the app's level
    // can call for an engine.
    AppsHandle h(std::nullopt);
    h.add_app(501, "com.example.video", 1000);
    h.advance(500ms);
    EXPECT_EQ(h.server->sim.census().aggregates, 0u) << "nothing asks for an engine";
    EXPECT_NEAR(amplitude_at(h.listen(200ms), 1000), 0.1, 0.002);

    h.eq->set_app_volumes({{"com.example.video", Level{-12, false}}});
    h.advance(500ms);
    EXPECT_EQ(h.server->sim.census().aggregates, 1u);
    EXPECT_NEAR(to_db(amplitude_at(h.listen(500ms), 1000) / 0.1), -12.0, 0.1);

    h.server->sim.stop_playing(501);
    h.advance(9000ms);
    EXPECT_EQ(h.server->sim.census().aggregates, 1u) << "a short pause keeps the engine";
    // 9 s + 2 s = 11 s since the app stopped, past the ten-second limit.
    h.advance(2000ms);
    EXPECT_EQ(h.server->sim.census().aggregates, 0u) << "ten seconds after it last played, the engine goes";
}

}  // namespace apps_engine_test
}  // namespace
}  // namespace korvel::engine
