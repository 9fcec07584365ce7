// The engine control handing presets to the real audio engine on the simulated audio
// server, with the clock moved by hand: what the speaker plays once a preset is
// selected, measured against the cookbook's response computed here, and a switch
// between presets without a click.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <numbers>
#include <thread>

#include "eq-macos/supervisor/running_work.h"
#include "eq-macos/supervisor/system_eq.h"
#include "platform/audio/simulated_server.h"
#include "platform/audio/world.h"
#include "tests/eq-macos/engine_world.h"
#include "zov/engine/control.h"
#include "zov/engine/system_eq_engine.h"

namespace zov {
namespace {
namespace playing_test {

using namespace std::chrono_literals;
using korvel::audio::SimulatedServer;
using korvel::engine::SystemEq;

using korvel::engine::testing::kRate;
constexpr double kToneDbfs = -20;
constexpr auto kBuffer = std::chrono::nanoseconds(10'666'667);  // 512 frames

std::vector<double> left(const std::vector<float>& stereo) {
    std::vector<double> out;
    for (std::size_t i = 0; i < stereo.size(); i += 2) out.push_back(stereo[i]);
    return out;
}

using korvel::engine::testing::amplitude_at;
using korvel::engine::testing::largest_second_difference;

class Playing : public ::testing::Test {
protected:
    // The frequency of the tone the player plays.
    virtual double tone_hz() const { return 1000; }

    void SetUp() override {
        server = std::make_shared<SimulatedServer>(SimulatedServer::Mode::manual);
        server->add_device(korvel::audio::default_speakers());
        server->add_process(
            {4242, "com.example.player", korvel::audio::Source::sine(tone_hz(), kToneDbfs), true, false, ""});

        SystemEq::Config config;
        config.server = server;
        config.work = [](korvel::engine::Supervised& s) { return std::make_unique<korvel::engine::RunningWork>(s); };
        config.gated = false;  // no daemon here releases a held output
        auto made = SystemEq::create(std::move(config));
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<SystemEq>>(made));
        eq = std::get<std::shared_ptr<SystemEq>>(made);
        // The spectrum is watched, so that a silent engine runs before the first chain.
        eq->set_analysis(true);

        store = Store::fresh();
        store.enabled = true;
        store.plugins.edit()["limiter"] = korvel::json::parse(R"({"enabled":false})");
        links.with_store = [this](const std::function<void(Store&, const PlanFacts&)>& f) {
            std::lock_guard lock(store_mutex);
            f(store, kSpeakers);
        };
        control = std::make_unique<EngineControl>(list, links);
        control->set_engine(std::make_shared<SystemEqEngine>(eq));
    }
    void TearDown() override {
        if (!eq) return;
        // The teardown fades out on the server's clock: keep it moving.
        std::atomic<bool> done{false};
        std::thread stopper([&] {
            eq->stop();
            done = true;
        });
        while (!done) server->advance(2ms);
        stopper.join();
    }

    bool engine_runs() {
        auto& slot = eq->supervised().engine;
        std::lock_guard lock(slot.mutex);
        return slot.value != nullptr;
    }
    // Selects a user preset of these bands and plans; answers the handed mark.
    std::uint64_t select(const std::string& id, const std::vector<korvel::eq::Band>& bands, double global_db) {
        std::unique_lock lock(store_mutex);
        NamedPreset preset = store.selected_preset();
        preset.id = id;
        preset.name = id;
        preset.builtin = false;
        preset.auto_preamp = false;
        preset.preset.global = global_db;
        preset.preset.bands = bands;
        store.presets.edit().push_back(preset);
        store.selected = id;
        EXPECT_TRUE(control->plan_and_hand(store, kSpeakers, [&] { lock.unlock(); }));
        return control->handed_mark();
    }
    // Selects a user preset of one peaking band and plans; answers the handed mark.
    std::uint64_t select_peak(const std::string& id, double hz, double gain_db, double q) {
        korvel::eq::Band band;
        band.frequency = hz;
        band.gain = gain_db;
        band.q = q;
        return select(id, {band}, 0.0);
    }
    // The engine starts without a chain and stays silent: the first chain makes the
    // supervisor build one that plays, and a later plan hands it in place. Answers
    // the mark of the chain handed to the running engine.
    std::uint64_t first_chain(const std::string& id, const std::vector<korvel::eq::Band>& bands, double global_db) {
        for (int i = 0; i < 100 && !engine_runs(); ++i) server->advance(10ms);
        EXPECT_TRUE(engine_runs());
        std::uint64_t mark = select(id, bands, global_db);
        for (int i = 0; i < 100 && mark == 0; ++i) {
            server->advance(kBuffer);
            std::unique_lock lock(store_mutex);
            EXPECT_TRUE(control->plan_and_hand(store, kSpeakers, [&] { lock.unlock(); }));
            mark = control->handed_mark();
        }
        return mark;
    }
    // Moves the clock a buffer at a time until the chain plays; false after `limit`.
    bool until_playing(std::uint64_t mark, int limit) {
        for (int i = 0; i < limit; ++i) {
            if (control->chain_plays(mark)) return true;
            server->advance(kBuffer);
        }
        return control->chain_plays(mark);
    }

    std::shared_ptr<SimulatedServer> server;
    std::shared_ptr<SystemEq> eq;
    std::mutex store_mutex;
    Store store;
    PluginList list;
    EngineControl::Links links;
    const PlanFacts kSpeakers{"speakers", std::nullopt, std::nullopt};
    std::unique_ptr<EngineControl> control;
};

TEST_F(Playing, ASelectedBellIsHeardAtItsGainAndASwitchDoesNotClick) {
    for (int i = 0; i < 100 && !engine_runs(); ++i) server->advance(10ms);
    ASSERT_TRUE(engine_runs());

    // Without a chain the engine was silent: the first chain makes the supervisor
    // build one that plays, and the daemon's next plan hands it in place.
    select_peak("boost", 1000, 6, 1.41);
    std::uint64_t boost = 0;
    for (int i = 0; i < 100 && boost == 0; ++i) {
        server->advance(kBuffer);
        std::unique_lock lock(store_mutex);
        EXPECT_TRUE(control->plan_and_hand(store, kSpeakers, [&] { lock.unlock(); }));
        boost = control->handed_mark();
    }
    ASSERT_NE(boost, 0u);
    ASSERT_TRUE(until_playing(boost, 100));

    server->take_played("speakers");
    server->advance(500ms);
    const double tone = std::pow(10.0, kToneDbfs / 20.0);
    const double heard_db = 20 * std::log10(amplitude_at(left(server->take_played("speakers")), 1000) / tone);
    EXPECT_NEAR(heard_db, 6.0, 0.1);

    const std::uint64_t cut = select_peak("cut", 1000, -6, 1.41);
    ASSERT_NE(cut, 0u);
    ASSERT_TRUE(until_playing(cut, 100));
    server->advance(200ms);
    const auto across = left(server->take_played("speakers"));
    ASSERT_GT(across.size(), 9600u);
    // A sine's second difference peaks at A (2 sin(pi f / fs))^2; the louder tone
    // (+6 dB) bounds the crossfade, and a click would stand far above it.
    const double bound = 2 * tone * 4 * std::pow(std::sin(std::numbers::pi * 1000 / kRate), 2);
    EXPECT_LT(largest_second_difference(across), 2 * bound);
    const double after_db = 20 * std::log10(amplitude_at(std::vector<double>(across.end() - 4800, across.end()), 1000) / tone);
    EXPECT_NEAR(after_db, -6.0, 0.1);
}

// The audio EQ cookbook's sections, written out here term by term, evaluated on the
// unit circle: the level in dB of `bands` plus `global_db` at `hz`.
double cookbook_db(const std::vector<korvel::eq::Band>& bands, double global_db, double hz, double fs) {
    using korvel::eq::BandType;
    const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * hz / fs);  // z^-1
    double level_db = global_db;
    for (const korvel::eq::Band& band : bands) {
        const double A = std::pow(10.0, band.gain / 40.0);
        const double w0 = 2 * std::numbers::pi * band.frequency / fs;
        const double cs = std::cos(w0), alpha = std::sin(w0) / (2 * band.q.value());
        const double sa = 2 * std::sqrt(A) * alpha;
        double b[3], a[3];
        switch (band.type) {
            case BandType::Peak:
                b[0] = 1 + alpha * A, b[1] = -2 * cs, b[2] = 1 - alpha * A;
                a[0] = 1 + alpha / A, a[1] = -2 * cs, a[2] = 1 - alpha / A;
                break;
            case BandType::LowShelf:
                b[0] = A * ((A + 1) - (A - 1) * cs + sa), b[1] = 2 * A * ((A - 1) - (A + 1) * cs);
                b[2] = A * ((A + 1) - (A - 1) * cs - sa);
                a[0] = (A + 1) + (A - 1) * cs + sa, a[1] = -2 * ((A - 1) + (A + 1) * cs);
                a[2] = (A + 1) + (A - 1) * cs - sa;
                break;
            case BandType::HighShelf:
                b[0] = A * ((A + 1) + (A - 1) * cs + sa), b[1] = -2 * A * ((A - 1) + (A + 1) * cs);
                b[2] = A * ((A + 1) + (A - 1) * cs - sa);
                a[0] = (A + 1) - (A - 1) * cs + sa, a[1] = 2 * ((A - 1) - (A + 1) * cs);
                a[2] = (A + 1) - (A - 1) * cs - sa;
                break;
            default:
                ADD_FAILURE() << "no cookbook section here for this band";
                return 0;
        }
        const std::complex<double> h = (b[0] + b[1] * z1 + b[2] * z1 * z1) / (a[0] + a[1] * z1 + a[2] * z1 * z1);
        level_db += 20 * std::log10(std::abs(h));
    }
    return level_db;
}

korvel::eq::Band band(korvel::eq::BandType type, double hz, double gain_db, double q) {
    korvel::eq::Band b;
    b.type = type;
    b.frequency = hz;
    b.gain = gain_db;
    b.q = q;
    return b;
}

// One run per tone: a low, a middle and a high frequency.
class PlayingTone : public Playing, public ::testing::WithParamInterface<double> {
protected:
    double tone_hz() const override { return GetParam(); }
};

TEST_P(PlayingTone, TheSpeakerPlaysEachSelectedPresetsCookbookResponse) {
    using korvel::eq::BandType;
    const double hz = GetParam();
    // Every band reaches every tone a little, so the sections must add up.
    const std::vector<korvel::eq::Band> warm = {band(BandType::LowShelf, 150, 6, 0.7),
                                                band(BandType::Peak, 1000, -5, 1.0),
                                                band(BandType::HighShelf, 6000, 4, 0.7)};
    const std::vector<korvel::eq::Band> bright = {band(BandType::Peak, 120, -4, 0.8),
                                                  band(BandType::Peak, 900, 3, 2.0),
                                                  band(BandType::HighShelf, 9000, -6, 0.7)};
    {
        std::lock_guard lock(store_mutex);
        store.advanced.matched = false;  // the cookbook's own sections
    }
    const double tone = std::pow(10.0, kToneDbfs / 20.0);
    // 4800 frames hold whole periods of 100 Hz, 1 kHz and 10 kHz alike.
    auto heard_db = [&](const std::vector<double>& x) {
        return 20 * std::log10(amplitude_at(std::vector<double>(x.end() - 4800, x.end()), hz) / tone);
    };

    const std::uint64_t warm_mark = first_chain("warm", warm, -3.0);
    ASSERT_NE(warm_mark, 0u);
    ASSERT_TRUE(until_playing(warm_mark, 100));
    server->take_played("speakers");
    server->advance(300ms);
    const double warm_db = cookbook_db(warm, -3.0, hz, kRate);
    EXPECT_NEAR(heard_db(left(server->take_played("speakers"))), warm_db, 0.1);

    const std::uint64_t bright_mark = select("bright", bright, 0.0);
    ASSERT_NE(bright_mark, 0u);
    ASSERT_TRUE(until_playing(bright_mark, 100)) << "the new chain plays within 100 buffers";
    server->advance(300ms);
    const auto across = left(server->take_played("speakers"));
    ASSERT_GT(across.size(), 14400u);
    const double bright_db = cookbook_db(bright, 0.0, hz, kRate);
    EXPECT_NEAR(heard_db(across), bright_db, 0.1);
    // A sine's second difference peaks at A (2 sin(pi f / fs))^2: no sample of the
    // crossfade may move much further than the louder tone's own. The allowance of
    // -60 dBFS covers the new sections settling in while they fade in; a switch
    // without a fade steps by about the tone's level, far beyond it. The sine's own
    // bound grows with its frequency: tight at the low tones, loose at the high one.
    const double louder = tone * std::pow(10.0, std::max(warm_db, bright_db) / 20.0);
    const double bound = louder * std::pow(2 * std::sin(std::numbers::pi * hz / kRate), 2);
    EXPECT_LT(largest_second_difference(across), 2 * bound + 1e-3);
}

INSTANTIATE_TEST_SUITE_P(LowMiddleHigh, PlayingTone, ::testing::Values(100.0, 1000.0, 10000.0),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param)) + "Hz"; });

}  // namespace playing_test
}  // namespace
}  // namespace zov
