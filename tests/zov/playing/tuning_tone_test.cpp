// The daemon's side of a tuning tone: renewing and steering the engine's tone through
// the daemon's engine handle, heard on the simulated speaker, and the answers when the
// call is not allowed or there is no engine.

#include <gtest/gtest.h>

#include <variant>

#include "tests/eq-macos/apps_world.h"
#include "tests/support/temp_folder.h"
#include "zov/playback/section.h"
#include "zov/services/daemon.h"

namespace zov {
namespace {
namespace tuning_tone_test {

using namespace std::chrono_literals;
using korvel::engine::testing::amplitude_at;
using korvel::engine::testing::AppsHandle;

korvel::engine::stimulus::Signal tone(double hz) {
    korvel::engine::stimulus::Signal s;
    s.kind = korvel::engine::stimulus::Kind::tone;
    s.frequency_hz = hz;
    s.level_db = -20;
    return s;
}

TEST(TuningTone, TheDaemonRenewsAndSteersTheEnginesToneOnlyWhenAllowed) {
    testing::TempFolder folder;
    Daemon daemon(DaemonConfig{0, folder.path(), std::nullopt, std::nullopt});
    EXPECT_FALSE(daemon.engine.renew_tone("out", true, 1, 300ms, -20, 1000)) << "no engine";
    EXPECT_FALSE(daemon.engine.steer_tone("out", true, 1, -20, 1000)) << "no engine";

    AppsHandle h(korvel::engine::Chain{});
    h.add_app(501, "com.example.player", 440);
    h.advance(500ms);
    *daemon.engine.lock() = h.eq;
    auto played = h.eq->play_tone("out", tone(1000), 300ms);
    ASSERT_TRUE(std::holds_alternative<std::uint64_t>(played));
    const std::uint64_t generation = std::get<std::uint64_t>(played);

    h.advance(200ms);
    EXPECT_FALSE(daemon.engine.renew_tone("out", false, generation, 1s, -20, 1000)) << "not allowed: not asked";
    EXPECT_FALSE(daemon.engine.renew_tone("out", true, generation + 1, 1s, -20, 1000)) << "another tone";
    ASSERT_TRUE(daemon.engine.renew_tone("out", true, generation, 1s, -20, 1000));
    // Past the first lease's end the renewed tone still sounds.
    EXPECT_GT(amplitude_at(h.listen(300ms), 1000), 0.0003);

    EXPECT_FALSE(daemon.engine.steer_tone("out", false, generation, -20, 2000));
    ASSERT_TRUE(daemon.engine.steer_tone("out", true, generation, -20, 2000));
    h.advance(100ms);
    const auto steered = h.listen(200ms);
    EXPECT_GT(amplitude_at(steered, 2000), 0.0003) << "steered to 2 kHz";
    EXPECT_LT(amplitude_at(steered, 1000), amplitude_at(steered, 2000) / 10);

    // Steering does not renew: the lease runs out and the answers turn false.
    h.advance(600ms);
    EXPECT_FALSE(daemon.engine.steer_tone("out", true, generation, -20, 2000));
    EXPECT_FALSE(daemon.engine.renew_tone("out", true, generation, 1s, -20, 2000));
    daemon.engine.lock()->reset();
}

TEST(PlaybackSettings, TheAutoplaySwitchIsOnUnlessStoredAsFalse) {
    struct Row {
        const char* streaming;
        bool autoplay;
    };
    const Row rows[] = {
        {"null", true},
        {R"({})", true},
        {R"({"settings":[]})", true},
        {R"({"settings":{"autoplay":"no"}})", true},
        {R"({"settings":{"autoplay":0}})", true},
        {R"({"settings":{"autoplay":true}})", true},
        {R"({"settings":{"autoplay":false,"protect_playing":true}})", false},
    };
    for (const Row& row : rows) {
        Store store = Store::fresh();
        store.streaming = korvel::json::parse(row.streaming);
        EXPECT_EQ(playback_settings(store), row.autoplay) << row.streaming;
    }
}

}  // namespace tuning_tone_test
}  // namespace
}  // namespace zov
