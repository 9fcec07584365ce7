// The sound controls as the panel meets them: the store's sound source against the real
// korveld on a simulated world where several apps play. What the source changes lands on
// the daemon and is heard in the speakers' recording (levels read from each tone's own DFT
// bin), or read back from the daemon; apps whose ids no path can carry leave every other
// app's volume working; and the live spectrum is read off the main thread while it is busy.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

#include "app/store/eq_store.h"
#include "app/store/connection_loop.h"
#include "app/store/domains/apps_domain.h"
#include "app/store/domains/levels_domain.h"
#include "app/store/domains/messages_domain.h"
#include "app/store/domains/volume_domain.h"
#include "app/store/sources/panel_source.h"
#include "base/json.h"
#include "tests/app/korveld_fixture.h"
#include "tests/zov/korveld/recording.h"

using namespace korvel::app;
using namespace std::chrono_literals;
namespace kt = korvel::testing;

namespace {

constexpr double kRateHz = 48000.0;
constexpr double kToneHz = 1000.0;
constexpr double kChimeHz = 1500.0;
constexpr double kPlayedDbfs = -20.0;
constexpr std::size_t kWindowFrames = 4800;  // 100 ms: whole cycles of both tones

// The level in dB of the tone at `hz` against what its app plays, 100 ms window by window.
std::vector<double> toneByWindow(const std::filesystem::path& path, double hz) {
    const std::vector<double> left = kt::read_recording(path).left;
    const double played = std::pow(10.0, kPlayedDbfs / 20.0);
    std::vector<double> out;
    for (std::size_t start = 0; start + kWindowFrames <= left.size(); start += kWindowFrames)
        out.push_back(20 * std::log10(std::max(kt::tone_amplitude(left, start, kWindowFrames, hz, kRateHz) / played, 1e-12)));
    return out;
}

// The first window from `from` that begins `length` in a row within 0.1 dB of `db`, and
// within 0.1 dB of `other_db` in `other` when that is given. The window in which a level
// changes holds both levels, and the louder tone's step leaks into the quieter one's bin
// by a few per cent of its size: that window can read within 0.1 dB by chance, so a run
// is read on both tones together.
std::optional<std::size_t> runAt(const std::vector<double>& windows, std::size_t from, double db, std::size_t length = 5,
                                 const std::vector<double>* other = nullptr, double other_db = 0.0) {
    auto at = [&](std::size_t k) {
        return std::abs(windows[k] - db) <= 0.1 && (other == nullptr || (k < other->size() && std::abs((*other)[k] - other_db) <= 0.1));
    };
    for (std::size_t i = from; i + length <= windows.size(); ++i) {
        bool all = true;
        for (std::size_t k = i; k < i + length; ++k) all = all && at(k);
        if (all) return i;
    }
    return std::nullopt;
}

const std::string kDots = "..";
const std::string kHuge = "com.example." + std::string(1 << 20, 'x');
const std::string kControl = std::string("com.example.\x01\x1b[2J");

struct SoundOnKorveld : ::testing::Test {
    kt::TempFolder dir;
    std::unique_ptr<kt::DaemonProcess> daemon;
    VirtualExecutor main;
    ZovClient client;
    std::unique_ptr<EQStore> store;
    Job loop;
    SoundSource sound;
    HeldView<AppVolumesView> apps;
    HeldView<VolumeView> volume;

    void SetUp() override {
        using korvel::json::Value;
        // Each app runs from a bundle of its own, named by its id.
        Value processes = Value::array(), bundles = Value::array();
        auto app = [&](int pid, const std::string& id, Value play) {
            const std::string bundle = "/Applications/App" + std::to_string(pid) + ".app";
            processes.push_back(Value{{"pid", pid}, {"bundle_id", id}, {"path", bundle + "/Contents/MacOS/App"},
                                      {"play", std::move(play)}});
            bundles.push_back(Value{{"path", bundle}, {"id", id}, {"name", "App " + std::to_string(pid)}});
        };
        const Value silence{{"silence", true}};
        app(700, "com.example.tone", {{"sine", kToneHz}, {"dbfs", kPlayedDbfs}});
        app(701, "com.example.chime", {{"sine", kChimeHz}, {"dbfs", kPlayedDbfs}});
        app(702, kDots, silence);
        app(703, kHuge, silence);
        app(704, kControl, silence);
        Value world{{"devices", Value::array({Value{{"uid", "speakers"}, {"name", "Speakers"}, {"rate", kRateHz},
                                                     {"volume", "none"}, {"record", "played.wav"}}})},
                    {"processes", std::move(processes)},
                    {"bundles", std::move(bundles)}};
        kt::write_file(dir.path() / "world.json", korvel::json::write(world));
        const auto data = dir.path() / "data";
        std::filesystem::create_directories(data);
        // A flat preset and a limiter with nothing to do: the tones are heard as the
        // volumes leave them.
        kt::write_file(data / "zov.json",
                       R"({"enabled": true, "selected": "flat", "advanced": {"matched": false, "level_match": false,)"
                       R"( "volume": "auto"}, "plugins": {"limiter": {"enabled": true, "extra_loudness_db": 0.0}},)"
                       R"( "presets": [{"id": "flat", "name": "Flat", "auto_preamp": true, "global": 0.0, "bands": []}]})");
        daemon = kt::DaemonProcess::start({"--port", "0", "--data", data.string()},
                                          {{"KORVEL_AUDIO_WORLD", (dir.path() / "world.json").string()}});
        ASSERT_TRUE(daemon && daemon->wait_listening()) << (daemon ? daemon->not_listening() : "");
        client.base = QUrl(QString("http://127.0.0.1:%1").arg(daemon->port()));
        store = std::make_unique<EQStore>(client, main);
        store->outside.log = [](const std::string&) {};
        sound = store->panelSource().sound;
        const PanelSource panel = store->panelSource();
        apps = panel.apps;
        volume = panel.volume;
        loop = spawn(main, store->connectionLoop.run());
    }
    void TearDown() override {
        loop.cancel();
        main.runUntil([&] { return loop.done(); });
        store.reset();
        main.runUntilIdle();
    }

    // Runs the store until `ready`, moving virtual time on as real time passes.
    bool until(const std::function<bool()>& ready, int seconds = 30) {
        for (int i = 0; i < seconds * 10; ++i) {
            if (main.runUntil(ready, 100ms)) return true;
            main.advance(100ms);
        }
        return ready();
    }
    // Lets the world play on for a while with the store running.
    void playFor(std::chrono::milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        until([&] { return std::chrono::steady_clock::now() >= end; });
    }
    // Runs the store until the speakers have played the chime at `db` for six windows in
    // a row after window `from`, so that five follow the one the change may have fallen
    // in; moves `from` past that run. False when it never comes.
    bool chimeHeardAt(double db, std::size_t& from) {
        for (int look = 0; look < 600; ++look) {
            if (auto at = runAt(toneByWindow(dir.path() / "played.wav", kChimeHz), from, db, 6)) {
                from = *at + 6;
                return true;
            }
            playFor(50ms);
        }
        return false;
    }
    template <class Reply>
    Reply call(const std::string& path) {
        return kt_run(client.revisioned<Reply>("GET", path)).reply;
    }
    template <class T>
    T kt_run(Task<T> task) {
        return korvel::app::testing::run(main, std::move(task));
    }
    std::optional<AppVolume> appOnDaemon(const std::string& id) {
        for (const AppVolume& a : call<Apps>("/apps").apps)
            if (a.id == id) return a;
        return std::nullopt;
    }
    bool listed(const std::string& id) {
        const auto& apps = store->apps.apps().peek();
        if (!apps) return false;
        for (const AppVolume& a : apps->apps)
            if (a.id == id) return true;
        return false;
    }
};

}  // namespace

TEST_F(SoundOnKorveld, VolumeCapAppVolumeAndOutputLandOnTheDaemonAndAreHeard) {
    ASSERT_TRUE(until([&] { return volume->shownVolume() && listed("com.example.chime") && listed("com.example.tone"); }))
        << daemon->stderr_text();
    EXPECT_TRUE(volume->shownVolume()->software);
    // Each change is played on until the speakers have played it steadily.
    std::size_t heard = 0;
    ASSERT_TRUE(chimeHeardAt(0, heard));

    apps->setAppLevel("com.example.chime", -12);
    EXPECT_EQ(store->apps.apps().peek()->apps.size(), apps->appVolumes()->apps.size());
    ASSERT_TRUE(until([&] {
        auto chime = appOnDaemon("com.example.chime");
        return chime && chime->db == -12 && !store->apps.appsSending().peek();
    }));
    ASSERT_TRUE(chimeHeardAt(-12, heard));

    volume->setVolume(-10);
    EXPECT_EQ(volume->shownVolume()->db, -10);  // shown at once
    ASSERT_TRUE(until([&] { return call<Volume>("/volume").db == -10 && !store->volumes.volumeSender().peek(); }));
    ASSERT_TRUE(chimeHeardAt(-22, heard));

    // A cap below the level lowers it, and the reply shows the cap.
    volume->setVolumeLimit(-20);
    ASSERT_TRUE(until([&] { return volume->shownVolume() && volume->shownVolume()->limitDb == -20.0; }));
    EXPECT_EQ(volume->shownVolume()->db, -20);
    EXPECT_EQ(call<Volume>("/volume").db, -20);
    // The slider cannot pass the cap.
    volume->setVolume(-5);
    EXPECT_EQ(volume->shownVolume()->db, -20);
    ASSERT_TRUE(chimeHeardAt(-32, heard));

    bool done = false;
    sound.output->setOutput(OutputRequest::setKind(OutputKind::headphones), [&] { done = true; });
    ASSERT_TRUE(until([&] { return done; }));
    ASSERT_TRUE(sound.output->currentOutput());
    EXPECT_EQ(sound.output->currentOutput()->kind, OutputKind::headphones);
    const Outputs outputs = call<Outputs>("/outputs");
    ASSERT_EQ(outputs.outputs.size(), 1u);
    EXPECT_EQ(outputs.outputs[0].kind, OutputKind::headphones);
    EXPECT_FALSE(store->messages.lastError().peek());
    ASSERT_TRUE(daemon->stop());

    const auto tone = toneByWindow(dir.path() / "played.wav", kToneHz);
    const auto chime = toneByWindow(dir.path() / "played.wav", kChimeHz);
    // The chime alone goes 12 dB down; then the volume takes both down, to the cap.
    std::size_t from = 0;
    for (auto [c, t] : {std::pair{0.0, 0.0}, {-12.0, 0.0}, {-22.0, -10.0}, {-32.0, -20.0}}) {
        auto at = runAt(chime, from, c, 5, &tone, t);
        if (!at) {
            std::ostringstream windows;
            for (std::size_t k = from; k < chime.size(); ++k) windows << " " << k << ": " << chime[k] << "/" << tone[k];
            FAIL() << "no run of the chime at " << c << " dB with the tone at " << t << " dB after window " << from
                   << "; chime/tone by window:" << windows.str();
        }
        from = *at + 5;
    }
}

TEST_F(SoundOnKorveld, AppsWhoseIdsNoPathCarriesLeaveEveryOtherAppsVolumeWorking) {
    ASSERT_TRUE(until([&] { return listed(kDots) && listed(kHuge) && listed(kControl) && listed("com.example.chime"); }))
        << daemon->stderr_text();
    // Each hostile row fails alone, reported; the sender goes on and ends.
    for (const std::string& id : {kDots, kHuge, kControl}) {
        apps->setAppLevel(id, -30);
        ASSERT_TRUE(until([&] { return !store->apps.appsSending().peek(); })) << id.substr(0, 40);
        EXPECT_TRUE(store->messages.lastError().peek()) << id.substr(0, 40);
        apps->setAppMute(id, true);
        apps->resetApp(id);
    }
    apps->setAppLevel("com.example.chime", -12);
    apps->setAppMute("com.example.tone", true);
    ASSERT_TRUE(until([&] {
        auto chime = appOnDaemon("com.example.chime");
        auto tone = appOnDaemon("com.example.tone");
        return chime && chime->db == -12 && tone && tone->mute;
    }));
    ASSERT_TRUE(until([&] { return !store->apps.appsSending().peek() && !store->apps.appsPosting().peek(); }));
    // The list shown is the daemon's again, hostile rows as the daemon has them.
    ASSERT_TRUE(until([&] { return store->apps.apps().peek() == call<Apps>("/apps"); }));
    apps->resetApp("com.example.tone");
    ASSERT_TRUE(until([&] {
        auto tone = appOnDaemon("com.example.tone");
        return tone && !tone->mute && tone->db == 0;
    }));
}

TEST_F(SoundOnKorveld, TheSpectrumIsReadWhileTheMainThreadIsBlockedAndOnlyTheNewestFrameIsDelivered) {
    ASSERT_TRUE(until([&] { return volume->shownVolume().has_value(); }));
    std::shared_ptr<void> watch = sound.levels->watchSpectrum();
    SpectrumFeed& feed = store->levels.spectrum();
    ASSERT_TRUE(feed.reading());
    ASSERT_TRUE(until([&] { return feed.lastDelivered() && sound.levels->level(); }));
    EXPECT_EQ(sound.levels->spectrumBins(), feed.lastDelivered()->db);  // shown by default
    EXPECT_FALSE(sound.levels->spectrumBins().empty());

    // Deliveries caught up; then the main thread does nothing for a second.
    main.runUntilIdle();
    main.advance(20ms);
    const std::uint64_t deliveredBefore = feed.lastDelivered()->sequence;
    const std::uint64_t putBefore = feed.mailbox()->puts();
    std::this_thread::sleep_for(1s);
    const std::uint64_t putAfter = feed.mailbox()->puts();
    const std::uint64_t read = putAfter - putBefore;
    std::printf("spectrum frames read while the main thread was blocked for 1 s: %llu\n",
                static_cast<unsigned long long>(read));
    EXPECT_GE(read, 2u);
    // The delivery on its way carries the newest frame and the others were replaced. A
    // second delivery may slip in as the block ends (a frame put just before the first
    // one was taken), so at most two frames of the second reach the main thread.
    const std::int64_t droppedBefore = feed.dropped();
    main.advance(20ms);
    main.runUntilIdle();
    const std::uint64_t delivered = feed.lastDelivered()->sequence;
    EXPECT_GE(delivered, putAfter);
    const auto arrived = static_cast<std::int64_t>(delivered - deliveredBefore);
    EXPECT_GE(feed.dropped() - droppedBefore, arrived - 2);
    EXPECT_LE(feed.dropped() - droppedBefore, arrived - 1);

    // Hidden, the panel still feeds the level but draws nothing.
    sound.levels->setSpectrumShown(false);
    EXPECT_TRUE(sound.levels->spectrumBins().empty());
    EXPECT_TRUE(feed.reading());
    watch.reset();
    EXPECT_FALSE(feed.reading());
}
