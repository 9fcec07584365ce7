// An output whose rate changes under a running engine while its aggregate device
// follows: the engine is retuned in place, keeping its taps, aggregate, IO procedure
// and per-app slots, and its sound comes back over 5 ms.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <tuple>

#include "base/json.h"
#include "tests/eq-macos/apps_world.h"

namespace korvel::engine {
namespace {
namespace retune_test {

using namespace std::chrono_literals;
using testing::amplitude_at;
using testing::AppsHandle;
using testing::to_db;

audio::DeviceSpec interface_at_48k() {
    audio::DeviceSpec s = AppsHandle::speaker();
    s.rate_hz = 48000;
    s.rates = {{44100, 44100}, {48000, 48000}};
    return s;
}

// Another program sets the output's rate; the aggregate device follows it.
void set_rate_elsewhere(AppsHandle& h, double hz) {
    ASSERT_EQ(h.server->sim.set(h.server->sim.device_id("out"), audio::Address{audio::Selector::nominal_rate},
                                audio::Value{hz}),
              audio::status::ok);
}

// What of the running engine must survive a retune.
auto engine_parts(AppsHandle& h) {
    auto& engine = h.eq->supervised().engine;
    std::lock_guard lock(engine.mutex);
    const Engine& e = *engine.value;
    std::vector<audio::ObjectId> taps{e.tap};
    for (const SlotTap& s : e.slots) taps.push_back(s.tap);
    return std::make_tuple(e.aggregate, taps, e.proc_id, e.holders());
}

double engine_rate(AppsHandle& h) {
    auto& engine = h.eq->supervised().engine;
    std::lock_guard lock(engine.mutex);
    return engine.value->shared->rate;
}

TEST(Retune, ANewRateTheAggregateFollowsKeepsTapsAggregateIoProcedureAndTheAppsSlotsAndGains) {
    AppsHandle h(std::nullopt, interface_at_48k());
    h.add_app(501, "com.example.music", 500);
    h.add_app(502, "com.example.video", 1000);
    h.eq->set_app_volumes({{"com.example.video", Level{-12, false}}});
    h.advance(1000ms);
    ASSERT_EQ(engine_rate(h), 48000);
    const auto before = engine_parts(h);
    ASSERT_EQ(std::count(std::get<3>(before).begin(), std::get<3>(before).end(),
                         std::optional<std::string>("com.example.video")),
              1);
    std::size_t made;
    {
        std::lock_guard lock(h.server->mutex);
        made = h.server->aggregates.size();
    }

    ::testing::internal::CaptureStderr();
    set_rate_elsewhere(h, 44100);
    h.advance(1000ms);
    const std::string lines = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(engine_rate(h), 44100);
    EXPECT_EQ(engine_parts(h), before) << "the same taps, aggregate, IO procedure and slot holders";
    {
        std::lock_guard lock(h.server->mutex);
        EXPECT_EQ(h.server->aggregates.size(), made) << "no aggregate device asked for";
    }
    EXPECT_EQ(lines.find("retuning the engine"), std::string::npos) << lines;
    const audio::Census c = h.server->sim.census();
    EXPECT_EQ(c.aggregates, 1u);
    EXPECT_EQ(c.running_io_procs, 1u);

    const auto heard = h.listen(500ms);
    EXPECT_NEAR(to_db(amplitude_at(heard, 1000, 44100) / 0.1), -12.0, 0.1) << "the slot kept its gain";
    EXPECT_NEAR(amplitude_at(heard, 500, 44100), 0.1, 0.002);
    // The status is the retuned engine's: it plays on the same output at the new rate.
    const Status s = h.eq->status();
    EXPECT_TRUE(s.running);
    EXPECT_EQ(s.output_device, std::optional<std::string>("out"));
    EXPECT_EQ(s.output_name, std::optional<std::string>(AppsHandle::speaker().name));
    EXPECT_EQ(s.sample_rate, std::optional<double>(44100));
    EXPECT_EQ(s.error, std::nullopt);
    Supervised& sup = h.eq->supervised();
    std::lock_guard lock(sup.engine.mutex);
    const Status part = sup.running(*sup.engine.value, sup.engine.value->output, sup.clock().now());
    EXPECT_EQ(std::tie(s.running, s.output_device, s.output_name, s.sample_rate),
              std::tie(part.running, part.output_device, part.output_name, part.sample_rate));
}

TEST(Retune, TheRetunedEngineOpensFromSilenceOver5ms) {
    AppsHandle h(std::nullopt, interface_at_48k());
    audio::ProcessSpec dc;
    dc.pid = 501;
    dc.bundle_id = "com.example.organ";
    dc.source = testing::constant(0.5f);
    dc.playing = true;
    h.server->sim.add_process(dc);
    h.eq->set_app_volumes({{"com.example.organ", Level{-6, false}}});
    h.advance(1000ms);

    h.listen(0ms);
    set_rate_elsewhere(h, 44100);
    const std::vector<double> x = h.listen(1000ms);
    ASSERT_EQ(engine_rate(h), 44100);
    // The rise begins after the last frame of silence.
    std::size_t z = x.size();
    for (std::size_t i = x.size(); i-- > 0;)
        if (x[i] == 0.0) {
            z = i;
            break;
        }
    ASSERT_LT(z + 2000, x.size()) << "the engine stopped, then played again";
    const double level = x[z + 1000];
    EXPECT_NEAR(level, 0.5 * std::pow(10.0, -6.0 / 20.0), 1e-4) << "the slot's gain, carried over";
    // 5 ms at 44.1 kHz is 220.5 frames, rounded half away from zero to 221.
    const double n = 221;
    for (std::size_t p = 1; p <= 221; ++p)
        ASSERT_NEAR(x[z + p] / level, 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(p) / n), 1e-4)
            << "frame " << p << " of the opening";
    EXPECT_NEAR(x[z + 222], level, 1e-6);
}

}  // namespace retune_test
}  // namespace
}  // namespace korvel::engine
