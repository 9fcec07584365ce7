// Sample rates: what a device offers, whether it counts as a DAC, which rate a request
// switches it to, and the handle's switch on a simulated device.

#include <gtest/gtest.h>

#include "base/json.h"
#include "eq-macos/build/rates.h"
#include "eq-macos/supervisor/system_eq.h"
#include "tests/eq-macos/engine_world.h"
#include "tests/eq-macos/fake_work.h"

namespace korvel::engine {
namespace {
namespace rates_test {

using audio::Range;

TEST(Rates, RangesOfferTheirMinimumAndTheStandardRatesTheyHold) {
    struct Row {
        const char* what;
        std::vector<Range> ranges;
        std::vector<double> offered;
    };
    const Row rows[] = {
        {"a continuous range", {{8000, 192000}},
         {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000}},
        {"single rates, out of order and repeated", {{48000, 48000}, {44100, 44100}, {48000, 48000}}, {44100, 48000}},
        {"a rate no standard names", {{88200.5, 88200.5}}, {88200.5}},
        {"a range between standard rates", {{45000, 47000}}, {}},
        {"an upside-down range gives its minimum", {{96000, 44100}}, {96000}},
        {"a range without a minimum", {{std::nan(""), 48000}, {44100, 44100}}, {44100}},
        {"no ranges", {}, {}},
    };
    for (const Row& r : rows) EXPECT_EQ(offered_rates(r.ranges), r.offered) << r.what;
}

TEST(Rates, TheNearestOfferedRateIsChosenAndTheFirstRangeWinsATie) {
    const std::vector<Range> two{{44100, 44100}, {48000, 48000}};
    struct Row {
        const char* what;
        std::vector<Range> ranges;
        double asked;
        std::optional<double> nearest;
    };
    const Row rows[] = {
        {"above every rate", two, 96000, 48000},
        {"1,900 Hz against 2,000 Hz", two, 46000, 44100},
        {"inside a range", {{8000, 192000}}, 50000, 50000},
        {"a tie: the first range", {{44000, 44000}, {46000, 46000}}, 45000, 44000},
        {"a tie the other way round", {{46000, 46000}, {44000, 44000}}, 45000, 46000},
        {"no ranges", {}, 48000, std::nullopt},
    };
    for (const Row& r : rows) EXPECT_EQ(nearest_rate(r.ranges, r.asked), r.nearest) << r.what;

    EXPECT_EQ(rate_to_set(two, -1, 7, 44100, 96000).set, true);
    EXPECT_EQ(rate_to_set(two, -1, 7, 48000, 96000).set, false) << "already at the nearest";
    EXPECT_EQ(rate_to_set(two, 99, 7, 44100, 96000).set, false) << "another process hogs it";
    EXPECT_EQ(rate_to_set(two, 7, 7, 44100, 96000).set, true) << "we hog it ourselves";
    EXPECT_EQ(rate_to_set({}, -1, 7, 44100, 96000).set, false);
}

audio::DeviceSpec interface(audio::Transport transport, std::vector<Range> rates) {
    audio::DeviceSpec s;
    s.uid = "out";
    s.name = "Out";
    s.transport = transport;
    s.rate_hz = 44100;
    s.rates = std::move(rates);
    return s;
}

// A handle whose work only records, on a server with one output.
struct Rig {
    explicit Rig(const audio::DeviceSpec& spec)
        : server(std::make_shared<testing::RecordingServer>(audio::SimulatedServer::Mode::manual)) {
        device = server->sim.add_device(spec);
        SystemEq::Config config;
        config.server = server;
        config.work = [](Supervised& s) { return std::make_unique<testing::FakeWork>(s); };
        eq = std::get<std::shared_ptr<SystemEq>>(SystemEq::create(std::move(config)));
    }
    ~Rig() { testing::while_clock_moves(server->sim, [&] { eq->stop(); }); }
    double rate() {
        audio::Value v;
        server->sim.get(device, audio::Address{audio::Selector::nominal_rate}, v, nullptr);
        return std::get<double>(v);
    }
    std::shared_ptr<testing::RecordingServer> server;
    audio::ObjectId device = 0;
    std::shared_ptr<SystemEq> eq;
};

TEST(Rates, OnlyAnExternalInterfaceWithSeveralSettableRatesIsADac) {
    const std::vector<Range> several{{44100, 44100}, {48000, 48000}, {96000, 96000}};
    struct Row {
        const char* what;
        audio::DeviceSpec spec;
        bool dac;
    };
    audio::DeviceSpec fixed = interface(audio::Transport::usb, several);
    fixed.rate_settable = false;
    const Row rows[] = {
        {"USB with three rates", interface(audio::Transport::usb, several), true},
        {"Thunderbolt", interface(audio::Transport::thunderbolt, several), true},
        {"USB with one rate", interface(audio::Transport::usb, {{44100, 44100}}), false},
        {"USB whose rate cannot be set", fixed, false},
        {"built-in", interface(audio::Transport::built_in, several), false},
        {"Bluetooth", interface(audio::Transport::bluetooth, several), false},
    };
    for (const Row& r : rows) {
        Rig rig(r.spec);
        const DeviceRates rates = device_rates(*rig.server, rig.device);
        EXPECT_EQ(rates.dac, r.dac) << r.what;
        EXPECT_EQ(rates.rates.size(), r.spec.rates.size()) << r.what;
    }
}

TEST(Rates, TheHandleSwitchesADacToTheNearestRateOnce) {
    Rig rig(interface(audio::Transport::usb, {{44100, 44100}, {48000, 48000}, {96000, 96000}}));
    int paused = 0;
    auto set = rig.eq->set_sample_rate([&] { ++paused; }, 88200);
    ASSERT_TRUE(std::holds_alternative<std::optional<double>>(set));
    EXPECT_EQ(std::get<std::optional<double>>(set), std::optional<double>(96000));
    EXPECT_EQ(paused, 1);
    EXPECT_EQ(rig.rate(), 96000);
    // Already there: nothing to set, nothing paused.
    set = rig.eq->set_sample_rate([&] { ++paused; }, 96000);
    EXPECT_EQ(std::get<std::optional<double>>(set), std::nullopt);
    EXPECT_EQ(paused, 1);
}

TEST(Rates, TheHandleLeavesAnythingButAFreeDacAlone) {
    {
        Rig rig(interface(audio::Transport::built_in, {{44100, 44100}, {48000, 48000}}));
        int paused = 0;
        auto set = rig.eq->set_sample_rate([&] { ++paused; }, 48000);
        ASSERT_TRUE(std::holds_alternative<Error>(set));
        EXPECT_EQ(std::get<Error>(set).text(),
                  "set the sample rate of an output that isn't a DAC failed (status 1852797029)");
        EXPECT_EQ(paused, 0);
        EXPECT_EQ(rig.rate(), 44100);
    }
    {
        audio::DeviceSpec hogged = interface(audio::Transport::usb, {{44100, 44100}, {48000, 48000}});
        hogged.hog_pid = 1;  // not this process
        Rig rig(hogged);
        auto set = rig.eq->set_sample_rate(nullptr, 48000);
        EXPECT_EQ(std::get<std::optional<double>>(set), std::nullopt);
        EXPECT_EQ(rig.rate(), 44100);
    }
    {
        Rig rig(interface(audio::Transport::usb, {{44100, 44100}, {48000, 48000}}));
        rig.server->sim.inject({audio::Call::set, std::nullopt, audio::Selector::nominal_rate,
                                audio::status::illegal_operation});
        auto set = rig.eq->set_sample_rate(nullptr, 48000);
        ASSERT_TRUE(std::holds_alternative<Error>(set));
        EXPECT_EQ(std::get<Error>(set).text(), "set sample rate failed (status 1852797029)");
    }
}

}  // namespace rates_test
}  // namespace
}  // namespace korvel::engine
