// What the user hears when the store edits, solos and compares against the real korveld on
// simulated speakers: two apps play 250 Hz and 4 kHz tones, the speakers record what they
// play, and each phase's levels are read from the recording. The reference response is the
// RBJ cookbook peak evaluated in the test, independently of the daemon's design code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "app/runtime/virtual_executor.h"
#include "app/store/eq_store.h"
#include "app/store/connection_loop.h"
#include "app/store/domains/band_solo.h"
#include "app/store/domains/compare_hold.h"
#include "app/store/domains/health_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/windows_domain.h"
#include "app/store/sources/presets_source.h"
#include "base/json.h"
#include "tests/support/cookbook.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"
#include "tests/zov/korveld/recording.h"

using namespace korvel::app;
using namespace std::chrono_literals;
namespace kt = korvel::testing;

namespace {

constexpr double kSoundRateHz = 48000;
constexpr double kToneDbfs = -26;
constexpr double kTonesHz[] = {250, 4000};  // four octaves apart
constexpr std::size_t kWindow = 4800;  // 100 ms: whole cycles of both tones
constexpr std::size_t kPhaseFrames = static_cast<std::size_t>(1.5 * kSoundRateHz);

struct SoundOfTheStore : ::testing::Test {
    kt::TempFolder dir;
    std::unique_ptr<kt::DaemonProcess> daemon;
    VirtualExecutor main;
    std::unique_ptr<EQStore> store;
    HeldView<PresetsView> source;
    Job loop;
    std::filesystem::path played;
    std::vector<std::pair<std::size_t, std::size_t>> marks;  // recorded frames when each phase began and ended
    // The daemon's audition lease, when a test waits one out: shorter than its own 10 s.
    std::optional<std::chrono::milliseconds> auditionLease;

    void SetUp() override {
        const auto data = dir.path() / "data";
        std::filesystem::create_directories(data);
        played = dir.path() / "played.wav";
        korvel::json::Value processes = korvel::json::Value::array();
        for (int i = 0; i < 2; ++i)
            processes.push_back({{"pid", 700 + i},
                                 {"bundle_id", "com.example.tone" + std::to_string(i)},
                                 {"play", {{"sine", kTonesHz[i]}, {"dbfs", kToneDbfs}}}});
        korvel::json::Value world{{"devices", korvel::json::Value::array({{{"uid", "speakers"},
                                                                    {"name", "Speakers"},
                                                                    {"rate", kSoundRateHz},
                                                                    {"record", "played.wav"}}})},
                              {"processes", processes}};
        kt::write_file(dir.path() / "world.json", korvel::json::write(world));
        const korvel::json::Value band{{"type", 0},      {"bypass", false}, {"frequency", 250.0},
                                   {"gain", 0.0},    {"bandwidth", 1.0}, {"q", 1.41}};
        korvel::json::Value zov{
            {"enabled", true},
            {"selected", "bell"},
            {"advanced", {{"matched", false}, {"level_match", false}, {"volume", "auto"}}},
            {"plugins", {{"limiter", {{"enabled", true}, {"extra_loudness_db", 0.0}}}}},
            {"presets", korvel::json::Value::array({{{"id", "bell"}, {"name", "Bell"}, {"auto_preamp", false},
                                                 {"global", -8.0}, {"bands", korvel::json::Value::array({band})}}})}};
        kt::write_file(data / "zov.json", korvel::json::write(zov));
        kt::EnvChanges environment{{"KORVEL_AUDIO_WORLD", (dir.path() / "world.json").string()}};
        if (auditionLease) environment.emplace_back("ZOV_AUDITION_LEASE_MS", std::to_string(auditionLease->count()));
        daemon = kt::DaemonProcess::start({"--port", "0", "--data", data.string()}, environment);
        ASSERT_TRUE(daemon && daemon->wait_listening()) << (daemon ? daemon->not_listening() : "");
        ZovClient client;
        client.base = QUrl(QString("http://127.0.0.1:%1").arg(daemon->port()));
        store = std::make_unique<EQStore>(client, main);
        store->outside.log = [](const std::string&) {};
        source = store->presetsSource();
        loop = spawn(main, store->connectionLoop.run());
        ASSERT_TRUE(until([&] { return store->presets.draft().peek() && store->presets.draft().peek()->id == "bell"; }));
        source->editorOpened();
        // The phases are heard through the running engine, with its start (quiet for a
        // moment while it takes the apps' sound over) behind them.
        ASSERT_TRUE(until([&] { return store->health.status().peek().running; }));
        ASSERT_TRUE(playsSteadily());
    }
    void TearDown() override {
        loop.cancel();
        main.runUntil([&] { return loop.done(); });
        store.reset();
        main.runUntilIdle();
    }
    bool until(const std::function<bool()>& ready) {
        for (int i = 0; i < 60; ++i) {
            if (main.runUntil(ready, 500ms)) return true;
            main.advance(1s);
        }
        return ready();
    }
    // Once the daemon has answered the requests of a change (`answered`), lets its sound
    // reach the speakers: a quarter second more of them recorded (the store's timers stand
    // still meanwhile, but for the turns `until` gives them while it waits).
    bool settle(const std::function<bool()>& answered) {
        return until(answered) && recordUntil(kt::recorded_bytes(played), kWindow * 5 / 2);
    }
    // Runs the store (its timers stand still) until the recording holds `frames` more
    // frames than at `since` bytes; false when it stops growing (after a generous bound).
    bool recordUntil(std::uintmax_t since, std::size_t frames) {
        for (int turn = 0; turn < 3000; ++turn) {
            if (kt::recorded_bytes(played) >= since + frames * 2 * sizeof(float)) return true;
            main.runUntil([] { return false; }, 20ms);
        }
        return false;
    }
    // Runs the store until the speakers play steadily: in the newest half second of the
    // recording, each tone keeps its level within 0.2 dB from window to window.
    bool playsSteadily() {
        for (int attempt = 0; attempt < 40; ++attempt) {
            if (!recordUntil(kt::recorded_bytes(played), 6 * kWindow)) return false;
            const kt::Recording r = kt::read_recording(played);
            const std::size_t windows = r.left.size() / kWindow;
            if (windows < 5) continue;
            bool steady = true;
            for (double hz : kTonesHz) {
                double low = INFINITY, high = -INFINITY;
                for (std::size_t w = windows - 5; w < windows; ++w) {
                    const double level = 20 * std::log10(std::max(kt::tone_amplitude(r.left, w * kWindow, kWindow, hz, kSoundRateHz), 1e-12));
                    low = std::min(low, level);
                    high = std::max(high, level);
                }
                steady = steady && high - low <= 0.2;
            }
            if (steady) return true;
        }
        return false;
    }
    // Runs the store (its timers stand still) while the speakers record one phase.
    void phase() {
        const auto since = kt::recorded_bytes(played);
        std::thread recording([&] { ASSERT_TRUE(kt::wait_recorded(played, since, kPhaseFrames)); });
        while (kt::recorded_bytes(played) < since + kPhaseFrames * 2 * sizeof(float))
            main.runUntil([] { return false; }, 20ms);
        recording.join();
        marks.emplace_back(since / (2 * sizeof(float)), kt::recorded_bytes(played) / (2 * sizeof(float)));
    }
    // Each tone's level in dB over a phase, against what the apps play (the preamp included),
    // from its steady middle.
    std::vector<double> levels(const kt::Recording& r, std::size_t index) {
        const std::size_t from = marks[index].first + kWindow * 5;
        const std::size_t to = marks[index].second;
        std::vector<double> out;
        for (double hz : kTonesHz) {
            double sum = 0;
            int n = 0;
            for (std::size_t at = from; at + kWindow <= to && at + kWindow <= r.left.size(); at += kWindow, ++n)
                sum += 20 * std::log10(kt::tone_amplitude(r.left, at, kWindow, hz, kSoundRateHz) /
                                       std::pow(10.0, kToneDbfs / 20));
            out.push_back(n ? sum / n : NAN);
        }
        return out;
    }
};

}  // namespace

TEST_F(SoundOfTheStore, AnEditASoloAndAHeldCompareAreHeardOnTheSpeakers) {
    phase();  // 0: the bell as stored, 0 dB
    ASSERT_TRUE(source->edit(false, [](Preset& p) { p.bands.at(0).gain = 6; }));
    ASSERT_TRUE(until([&] { return !store->presets.saving().peek() && !store->presets.dirty().peek(); }));
    phase();  // 1: the edit
    // The solo's and the compare's requests each answered.
    const auto soloAnswered = [&] { return !store->solo.auditioning().peek() && store->solo.auditionInstalled(); };
    const auto answered = [&] { return !store->solo.auditioning().peek() && !store->compare.sender().sending(); };
    source->toggleSolo(0);
    ASSERT_TRUE(settle(soloAnswered));
    phase();  // 2: the band alone
    source->holdCompare();
    ASSERT_TRUE(store->compare.comparing().peek());
    ASSERT_TRUE(settle(answered));
    phase();  // 3: the baseline while held (the solo ended with the hold)
    store->windows.setPanelOpen(true);
    store->windows.setPanelOpen(false);  // the window lost its focus mid-hold
    EXPECT_FALSE(store->compare.comparing().peek());
    ASSERT_TRUE(settle(answered));
    phase();  // 4: the edit again
    ASSERT_TRUE(daemon->stop());

    const kt::Recording r = kt::read_recording(played);
    ASSERT_EQ(r.rate_hz, static_cast<int>(kSoundRateHz));
    auto bell = [](double gain, double hz) { return kt::cookbook_peak_db(250, gain, 1.41, hz, kSoundRateHz) - 8; };
    const auto stored = levels(r, 0), edited = levels(r, 1), alone = levels(r, 2), held = levels(r, 3),
               after = levels(r, 4);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(kTonesHz[i]);
        EXPECT_NEAR(stored[i], bell(0, kTonesHz[i]), 0.2);
        EXPECT_NEAR(edited[i], bell(6, kTonesHz[i]), 0.2);  // the edit moved it by the cookbook amount
        EXPECT_NEAR(held[i], bell(0, kTonesHz[i]), 0.2);    // the baseline while held
        EXPECT_NEAR(after[i], bell(6, kTonesHz[i]), 0.2);   // and the edit after release
    }
    // Soloed: the band's own tone plays, the one four octaves away is 20 dB or more below
    // it and below what its app plays.
    EXPECT_NEAR(alone[0], 0, 0.2);
    EXPECT_LT(alone[1], alone[0] - 20);
    EXPECT_LT(alone[1], -20);
    std::cout << "levels (dB) 250 Hz / 4 kHz: stored " << stored[0] << " / " << stored[1] << ", edited " << edited[0]
              << " / " << edited[1] << ", soloed " << alone[0] << " / " << alone[1] << ", held " << held[0] << " / "
              << held[1] << ", released " << after[0] << " / " << after[1] << "\n";
}

// A solo's lease of 3 s, which a test waits out: long enough to hear one phase soloed.
struct SoundOfAShortSolo : SoundOfTheStore {
    static constexpr std::chrono::milliseconds kLease{3000};
    SoundOfAShortSolo() { auditionLease = kLease; }
    // Whether the daemon still runs an audition, as its state says.
    bool auditioning() {
        kt::HttpConnection asking(daemon->port());
        const auto state = asking.exchange("GET", "/state");
        return !state || state->status != 200 || !korvel::json::parse(state->body)["audition"].is_null();
    }
};

TEST_F(SoundOfAShortSolo, ASoloEndsWithItsLeaseOnceTheStoreStopsRenewingIt) {
    source->toggleSolo(0);
    ASSERT_TRUE(until([&] { return !store->solo.auditioning().peek(); }));
    phase();  // 0: soloed
    // No renewal: the store's clock stands still while the daemon's lease runs out, and the
    // daemon ends the solo by itself (well within ten seconds more).
    const auto giveUp = std::chrono::steady_clock::now() + kLease + 10s;
    while (auditioning() && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(50ms);
    ASSERT_FALSE(auditioning()) << "the daemon still auditions the band after its lease";
    phase();  // 1: after the lease
    ASSERT_TRUE(daemon->stop());
    const kt::Recording r = kt::read_recording(played);
    const auto alone = levels(r, 0), lapsed = levels(r, 1);
    EXPECT_LT(alone[1], -20);
    EXPECT_NEAR(lapsed[1], kt::cookbook_peak_db(250, 0, 1.41, 4000, kSoundRateHz) - 8, 0.2);
}
