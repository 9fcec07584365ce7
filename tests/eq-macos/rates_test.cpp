// Sample rates: what a device offers, whether it counts as a DAC, which rate a request
// switches it to, and the handle's switch on a simulated device.

#include <gtest/gtest.h>

#include "base/json.h"
#include "eq-macos/engine/rates.h"
#include "eq-macos/supervisor/system_eq.h"
#include "tests/eq-macos/engine_world.h"
#include "tests/eq-macos/fake_work.h"

namespace korvel::engine {
namespace {
namespace rates_test {

using audio::Range;

// Checks the rate rules on two levels. Tables of rows give plain functions their ranges, rates and
// names and compare the answers, printing the row's text when one differs. The other tests build a
// Rig, a handle on a simulated server, and judge a switch by reading the device itself. The handle
// answers a request with a variant: an Error when the switch is refused, else an optional rate
// that is empty when nothing was set.
TEST(Rates, RangesOfferTheirMinimumAndTheStandardRatesTheyHold) {
    struct Row {
        const char* what;
        std::vector<Range> ranges;
        std::vector<double> offered;
    };
    // A range whose maximum lies above its minimum gives only the standard rates inside it, both
    // ends included: 45000 to 47000 gives nothing, not even 45000. Equal or swapped ends give the
    // minimum as it stands, standard or not. A NaN minimum drops that range alone. The result is
    // sorted and holds each rate once.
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
    // Distance decides: 46000 goes to 44100, the closer by 100 Hz. A range that holds the asked
    // rate returns it unchanged, standard or not. In the ties 45000 is 1,000 Hz from both, and the
    // swapped order shows that the place in the list decides, not the lower rate.
    const Row rows[] = {
        {"above every rate", two, 96000, 48000},
        {"1,900 Hz against 2,000 Hz", two, 46000, 44100},
        {"inside a range", {{8000, 192000}}, 50000, 50000},
        {"a tie: the first range", {{44000, 44000}, {46000, 46000}}, 45000, 44000},
        {"a tie the other way round", {{46000, 46000}, {44000, 44000}}, 45000, 46000},
        {"no ranges", {}, 48000, std::nullopt},
    };
    for (const Row& r : rows) EXPECT_EQ(nearest_rate(r.ranges, r.asked), r.nearest) << r.what;

    // After the ranges come the pid that hogs the device (-1 for none), our own pid, the current
    // rate and the asked rate.
    EXPECT_EQ(rate_to_set(two, -1, 7, 44100, 96000).set, true);
    // The current rate is compared with the nearest one, not the asked one: 48000 never equals
    // 96000, so comparing those would set the rate again on every request.
    EXPECT_EQ(rate_to_set(two, -1, 7, 48000, 96000).set, false) << "already at the nearest";
    EXPECT_EQ(rate_to_set(two, 99, 7, 44100, 96000).set, false) << "another process hogs it";
    EXPECT_EQ(rate_to_set(two, 7, 7, 44100, 96000).set, true) << "we hog it ourselves";
    EXPECT_EQ(rate_to_set({}, -1, 7, 44100, 96000).set, false);
}

// The device starts at 44100 whatever the ranges say; tests that expect no switch rely on that. A
// test that needs a hogged device or a fixed rate changes the returned spec before using it.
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
    // In manual mode time passes only when the test moves the clock. The device is added before
    // the handle is created, so the output is there from the start.
    explicit Rig(const audio::DeviceSpec& spec)
        : server(std::make_shared<testing::RecordingServer>(audio::SimulatedServer::Mode::manual)) {
        device = server->sim.add_device(spec);
        SystemEq::Config config;
        config.server = server;
        config.work = [](Supervised& s) { return std::make_unique<testing::FakeWork>(s); };
        // std::get throws if create gave an error instead of a handle, so a failed setup ends the
        // test here.
        eq = std::get<std::shared_ptr<SystemEq>>(SystemEq::create(std::move(config)));
    }
    // The server's clock stands still by itself, so the stop runs while something moves it; a wait
    // on that clock would otherwise not end.
    ~Rig() { testing::while_clock_moves(server->sim, [&] { eq->stop(); }); }
    // Asks the server and not the handle, so it shows whether a switch really reached the device.
    double rate() {
        audio::Value v;
        server->sim.get(device, audio::Address{audio::Selector::nominal_rate}, v, nullptr);
        return std::get<double>(v);
    }
    std::shared_ptr<testing::RecordingServer> server;
    audio::ObjectId device = 0;
    std::shared_ptr<SystemEq> eq;
};

// A DAC needs an external transport, more than one rate and a rate that can be set. Each false row
// breaks just one of these.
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
        // The counts match only because each range here is a single, distinct rate; a continuous
        // range could offer more rates than there are ranges.
        EXPECT_EQ(rates.rates.size(), r.spec.rates.size()) << r.what;
    }
}

TEST(Rates, TheHandleSwitchesADacToTheNearestRateOnce) {
    Rig rig(interface(audio::Transport::usb, {{44100, 44100}, {48000, 48000}, {96000, 96000}}));
    int paused = 0;
    // 96000 is 7,800 Hz from 88200 and 48000 is 40,200 Hz away. The callback runs only when there
    // is a rate to set.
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
        // Refused before anything is paused. The text names the output's kind as the reason, which
        // tells it from a set that the server itself refuses, below.
        EXPECT_EQ(std::get<Error>(set).text(),
                  "set the sample rate of an output that isn't a DAC failed: the audio server doesn't allow it ('nope')");
        EXPECT_EQ(paused, 0);
        EXPECT_EQ(rig.rate(), 44100);
    }
    {
        audio::DeviceSpec hogged = interface(audio::Transport::usb, {{44100, 44100}, {48000, 48000}});
        hogged.hog_pid = 1;  // not this process
        Rig rig(hogged);
        auto set = rig.eq->set_sample_rate(nullptr, 48000);
        // A hogged device is no error: the answer is empty, just as when the rate is already
        // right.
        EXPECT_EQ(std::get<std::optional<double>>(set), std::nullopt);
        EXPECT_EQ(rig.rate(), 44100);
    }
    {
        Rig rig(interface(audio::Transport::usb, {{44100, 44100}, {48000, 48000}}));
        // Injected after the Rig is built, so that only the request meets the fault, on a DAC that
        // would otherwise switch.
        rig.server->sim.inject({audio::Call::set, std::nullopt, audio::Selector::nominal_rate,
                                audio::status::illegal_operation});
        auto set = rig.eq->set_sample_rate(nullptr, 48000);
        ASSERT_TRUE(std::holds_alternative<Error>(set));
        EXPECT_EQ(std::get<Error>(set).text(), "set sample rate failed: the audio server doesn't allow it ('nope')");
    }
}

// Why an output stays at its rate, one sentence a row: what the output is, that its rate
// cannot be set, and rates the server or the output does not offer (on PipeWire, where
// the allowed rates are set).
TEST(Rates, AHeldRateSaysWhyInOneSentence) {
    using T = audio::Transport;
    // dac ignores the kind here, so a built-in output with two rates has it set; rate_hold must
    // still name the kind as the reason.
    auto device = [](T kind, std::vector<double> rates, bool settable = true) {
        DeviceRates d;
        d.kind = kind;
        d.rates = std::move(rates);
        d.settable = settable;
        d.dac = d.rates.size() > 1 && settable;
        return d;
    };
    // The output's name, the server's name and the rate the output runs at now.
    const HoldNames pipewire{"Test Speakers", "PipeWire", 48000};
    const HoldNames other{"USB DAC", "Audio Server", 48000};
    struct Row {
        const char* what;
        DeviceRates rates;
        HoldNames names;
        double asked;
        std::optional<double> nearest;
        std::optional<std::string> said;
    };
    const std::string follows = ": korvel follows each track's rate on a USB, PCI or PCIe audio interface.";
    // The order of reasons matters. A track already at the current rate gets no sentence, even on
    // a built-in output. Then the kind of output speaks before the rates do: Bluetooth asked for
    // 96000 is told about Bluetooth. PipeWire's advice lists the present rates with the asked one
    // sorted in, so 44100 goes before 48000. The rate named as played is the nearest if there is
    // one, as 48 kHz for the card running at 44100, else the current one.
    const Row rows[] = {
        {"built in", device(T::built_in, {44100, 48000}), pipewire, 44100, 44100,
         "Test Speakers is a built-in output, so it stays at 48 kHz" + follows},
        {"Bluetooth", device(T::bluetooth, {48000}), pipewire, 96000, std::nullopt,
         "Test Speakers is a Bluetooth output, so it stays at 48 kHz" + follows},
        {"virtual", device(T::virtual_device, {44100, 48000}), pipewire, 44100, 44100,
         "Test Speakers is a virtual output, so it stays at 48 kHz" + follows},
        {"an output korvel cannot tell", device(T::unknown, {44100, 48000}), pipewire, 44100, 44100,
         "korvel can't tell whether Test Speakers is an audio interface (PipeWire names no bus or sound card for "
         "it), so it stays at 48 kHz" + follows},
        {"a rate that cannot be set", device(T::usb, {44100, 48000}, false), pipewire, 44100, 44100,
         "PipeWire doesn't let korvel set the rate of Test Speakers, so it stays at 48 kHz."},
        {"PipeWire at 48 kHz only", device(T::usb, {48000}), pipewire, 44100, std::nullopt,
         "PipeWire allows only 48 kHz, so this 44.1 kHz track is resampled to 48 kHz: to allow 44100 now, run "
         "pw-metadata -n settings 0 clock.allowed-rates '[ 44100 48000 ]'; to keep it after PipeWire restarts, also "
         "add it to default.clock.allowed-rates in a file in ~/.config/pipewire/pipewire.conf.d/."},
        {"a rate PipeWire does not allow", device(T::pci, {44100, 48000}), HoldNames{"Card", "PipeWire", 44100}, 96000,
         48000,
         "PipeWire doesn't allow 96 kHz, so this 96 kHz track plays at 48 kHz: to allow 96000 now, run pw-metadata -n "
         "settings 0 clock.allowed-rates '[ 44100 48000 96000 ]'; to keep it after PipeWire restarts, also add it to "
         "default.clock.allowed-rates in a file in ~/.config/pipewire/pipewire.conf.d/."},
        {"another server's device", device(T::usb, {44100, 48000}), other, 88200, std::nullopt,
         "USB DAC doesn't offer 88.2 kHz, so this 88.2 kHz track is resampled to 48 kHz."},
        {"a rate it offers", device(T::usb, {44100, 48000}), pipewire, 44100, 44100, std::nullopt},
        {"a built-in output at the track's rate", device(T::built_in, {48000}), pipewire, 48000, std::nullopt,
         std::nullopt},
        {"the only rate it offers", device(T::usb, {48000}), pipewire, 48000, std::nullopt, std::nullopt},
    };
    for (const Row& r : rows) EXPECT_EQ(rate_hold(r.rates, r.names, r.asked, r.nearest), r.said) << r.what;
}

// The handle tells the held rate in the status, and takes the note back once the output
// follows.
TEST(Rates, TheStatusCarriesTheHeldRatesNoteUntilTheOutputFollows) {
    // With a single rate the output is no DAC, so the request for 48000 fails, and the reason goes
    // to the status.
    Rig rig(interface(audio::Transport::usb, {{44100, 44100}}));
    ASSERT_EQ(rig.rate(), 44100);
    auto set = rig.eq->set_sample_rate(nullptr, 48000);
    ASSERT_TRUE(std::holds_alternative<Error>(set));
    ASSERT_TRUE(rig.eq->status().rate_note);
    EXPECT_NE(rig.eq->status().rate_note->find("offers only 44.1 kHz, so this 48 kHz track is resampled to 44.1 kHz."),
              std::string::npos)
        << *rig.eq->status().rate_note;
    // The output is still no DAC, but it already runs at 44100, so nothing holds the track back
    // and the note goes.
    set = rig.eq->set_sample_rate(nullptr, 44100);
    EXPECT_EQ(rig.eq->status().rate_note, std::nullopt);
}

}  // namespace rates_test
}  // namespace
}  // namespace korvel::engine
