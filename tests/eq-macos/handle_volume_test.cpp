// Device volumes and the software volume through the engine's handle, on a simulated
// audio server whose clock the test moves: which control a reading and a write use,
// which readings the status keeps, when a raise is allowed, what the speaker hears
// when the software level moves, and the audio server's failures as answers.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "eq-macos/supervisor/running_work.h"
#include "eq-macos/supervisor/system_eq.h"
#include "tests/eq-macos/engine_world.h"
#include "tests/eq-macos/fake_work.h"
#include "tests/support/fresh_process.h"

namespace korvel::engine {
namespace {
namespace handle_volume_test {

using namespace std::chrono_literals;
using audio::DeviceSpec;
using audio::Selector;
using audio::VolumeControl;
using testing::RecordingServer;

constexpr auto kBuffer = std::chrono::nanoseconds(10'666'667);  // 512 frames at 48 kHz

VolumeControl at(double db, bool settable = true) { return VolumeControl{db, -64, 0, settable}; }

DeviceSpec device(std::optional<VolumeControl> main, std::optional<VolumeControl> left,
                  std::optional<VolumeControl> right) {
    DeviceSpec s;
    s.uid = "out";
    s.name = "Out";
    s.volume = {main, left, right};
    return s;
}

DeviceSpec virtual_only() {
    DeviceSpec s = device(std::nullopt, at(-10, false), at(-10, false));
    s.virtual_main_volume = true;
    return s;
}

// A handle on a manual-clock server whose default output is `spec` ("out"), with a
// second output "usb". With `engine` the handle runs the real engine work and an app
// plays a 1 kHz tone; otherwise the work only records what the supervisor asked.
struct RigOptions {
    audio::SimulatedServer::Mode mode = audio::SimulatedServer::Mode::manual;
    bool engine = false;
    std::optional<Chain> wanted;
    SoftwareVolume software;
    std::function<std::optional<audio::Status>(audio::ObjectId, const audio::Address&)> before_get;
    // Runs on the server once its devices exist, before the handle starts: what the
    // first reconcile must already meet (a fault injected after the start races it).
    std::function<void(audio::SimulatedServer&)> before_start;
};

struct Rig {
    using Options = RigOptions;

    explicit Rig(DeviceSpec spec, Options o = {}) : server(std::make_shared<RecordingServer>(o.mode)) {
        server->before_get = std::move(o.before_get);
        server->sim.add_device(spec);
        DeviceSpec usb = device(at(-30), std::nullopt, std::nullopt);
        usb.uid = "usb";
        usb.name = "USB";
        server->sim.add_device(usb);
        manual = o.mode == audio::SimulatedServer::Mode::manual;
        if (o.engine)
            server->sim.add_process({testing::kAppPid, "com.example.player", audio::Source::sine(1000, -20), true,
                                     false, ""});
        if (manual) server->sim.settle();
        if (o.before_start) o.before_start(server->sim);
        SystemEq::Config config;
        config.server = server;
        config.wanted = std::move(o.wanted);
        config.output = "out";
        config.software = std::move(o.software);
        if (o.engine) {
            config.work = [](Supervised& s) { return std::make_unique<RunningWork>(s); };
            config.gated = false;  // nothing here releases a held output
        } else {
            config.work = [this](Supervised& s) {
                auto w = std::make_unique<testing::FakeWork>(s);
                fake = w.get();
                return w;
            };
        }
        eq = std::get<std::shared_ptr<SystemEq>>(SystemEq::create(std::move(config)));
        t0 = server->clock().now();
    }
    ~Rig() {
        if (!manual) {
            eq->stop();
            return;
        }
        // The teardown fades out on the server's clock: keep it moving.
        testing::while_clock_moves(server->sim, [&] { eq->stop(); });
    }
    void advance_to(std::chrono::milliseconds since_start) {
        server->sim.advance(t0 + since_start - server->clock().now());
    }
    // Makes the status name "out" as its reading's output, with a stale reading.
    void status_reads_out(Volume v, std::uint64_t seq = 0) {
        auto& st = eq->supervised().status;
        std::lock_guard lock(st.mutex);
        st.value.reading_uid = "out";
        st.value.volume = v;
        st.value.reading_seq = seq;
        st.value.volume_read = VolumeRead::stale;
    }
    Status status() {
        auto& st = eq->supervised().status;
        std::lock_guard lock(st.mutex);
        return st.value;
    }
    bool playing(std::uint64_t chain) {
        for (int i = 0; i < 60 && !eq->chain_plays(chain); ++i) server->sim.advance(kBuffer);
        return eq->chain_plays(chain);
    }
    // The left channel the speaker "out" played over `duration`.
    std::vector<double> listen(std::chrono::milliseconds duration) {
        server->sim.take_played("out");
        server->sim.advance(duration);
        return testing::channel(server->sim.take_played("out"), 0);
    }

    std::shared_ptr<RecordingServer> server;
    bool manual = true;
    testing::FakeWork* fake = nullptr;
    std::shared_ptr<SystemEq> eq;
    audio::Instant t0;
};

constexpr audio::Status kFail = audio::status::unspecified;
const Volume kStale{-99, -99, 0, false, false, false};

TEST(HandleVolume, ReadingsFollowTheControlsTheDeviceOffersAndTheStatusKeepsThem) {
    struct Case {
        const char* what;
        DeviceSpec spec;
        std::optional<double> db;  // none: the device has no dB volume
        bool settable;
    };
    const Case cases[] = {
        {"main control", device(at(-10), at(-30), at(-30)), -10, true},
        {"both channels: the louder", device(std::nullopt, at(-20), at(-12)), -12, true},
        {"second channel only", device(std::nullopt, std::nullopt, at(-15)), -15, true},
        {"virtual main volume only", virtual_only(), -10, true},
        {"read-only main control", device(at(-6, false), std::nullopt, std::nullopt), -6, false},
        {"no volume", device(std::nullopt, std::nullopt, std::nullopt), std::nullopt, false},
    };
    for (const Case& c : cases) {
        Rig rig(c.spec);
        rig.status_reads_out(kStale);
        auto v = rig.eq->volume_on("out");
        ASSERT_EQ(v.has_value(), c.db.has_value()) << c.what;
        VolumeReading r = rig.eq->reading_on("out");
        Status s = rig.status();
        EXPECT_EQ(s.reading_seq, r.seq) << c.what;
        EXPECT_EQ(s.volume_read, VolumeRead::fresh) << c.what;
        if (!c.db) {
            EXPECT_TRUE(std::holds_alternative<NoVolume>(r.outcome)) << c.what;
            EXPECT_FALSE(s.volume) << c.what;
            continue;
        }
        EXPECT_DOUBLE_EQ(v->db, *c.db) << c.what;
        EXPECT_EQ(v->min_db, -64) << c.what;
        EXPECT_EQ(v->max_db, 0) << c.what;
        EXPECT_EQ(v->settable, c.settable) << c.what;
        ASSERT_TRUE(std::holds_alternative<Volume>(r.outcome)) << c.what;
        EXPECT_EQ(std::get<Volume>(r.outcome), *v) << c.what;
        EXPECT_EQ(s.volume, *v) << c.what;
    }
}

TEST(HandleVolume, TheStatusKeepsNeitherAnotherOutputsReadingNorAnOlderOne) {
    Rig rig(device(at(-10), std::nullopt, std::nullopt));
    rig.status_reads_out(kStale);
    VolumeReading usb = rig.eq->reading_on("usb");
    ASSERT_TRUE(std::holds_alternative<Volume>(usb.outcome));
    EXPECT_EQ(std::get<Volume>(usb.outcome).db, -30);
    EXPECT_EQ(rig.status().volume, kStale);

    // The status already holds a reading numbered after the one taken now.
    rig.status_reads_out(kStale, VOLUME_READS.load() + 10);
    VolumeReading older = rig.eq->reading_on("out");
    EXPECT_TRUE(std::holds_alternative<Volume>(older.outcome));
    EXPECT_EQ(rig.status().volume, kStale);
    EXPECT_EQ(rig.status().volume_read, VolumeRead::stale);

    // Each reading is numbered after the one before.
    VolumeReading next = rig.eq->reading_on("usb");
    EXPECT_EQ(next.seq, older.seq + 1);
}

// A write by another daemon thread that lands while a reading is under way: the
// reading is taken again and reports what the device holds afterwards, giving up
// after three attempts when writes keep coming.
TEST(HandleVolume, AReadingOverlappedByAWriteIsTakenAgainAtMostThreeTimes) {
    struct Case {
        int overlaps;  // writes that land between a reading's dB and its range
        int attempts;
        double db;     // what the reading reports
    };
    for (const Case c : {Case{1, 2, -11}, Case{100, 3, -12}}) {
        std::atomic<int> reads{0}, writes{0};
        std::shared_ptr<RecordingServer> server;
        Rig::Options o;
        o.before_get = [&](audio::ObjectId, const audio::Address& a) -> std::optional<audio::Status> {
            if (a.selector == Selector::volume_db && a.element == 0) ++reads;
            if (a.selector == Selector::volume_range_db && writes < c.overlaps)
                write_volume_on(server->sim, "out", -10.0 - ++writes, std::nullopt);
            return std::nullopt;
        };
        Rig rig(device(at(-10), std::nullopt, std::nullopt), std::move(o));
        server = rig.server;
        rig.status_reads_out(kStale);
        VolumeReading r = rig.eq->reading_on("out");
        writes = 1000;  // no more writes while the rig goes
        EXPECT_EQ(reads.load(), c.attempts) << c.overlaps;
        ASSERT_TRUE(std::holds_alternative<Volume>(r.outcome));
        EXPECT_DOUBLE_EQ(std::get<Volume>(r.outcome).db, c.db) << c.overlaps;
        EXPECT_EQ(rig.status().volume, std::get<Volume>(r.outcome));
    }
}

TEST(HandleVolume, WritesLandOnTheDevicesControlsAndAreReadBack) {
    struct Case {
        const char* what;
        DeviceSpec spec;
        std::optional<double> db;
        std::optional<bool> mute;
        std::vector<std::optional<double>> device_db;  // per element afterwards
        double read_db;
        bool read_mute;
    };
    DeviceSpec channel_mutes = device(at(-10), std::nullopt, std::nullopt);
    channel_mutes.mute = {std::nullopt, audio::MuteControl{}, audio::MuteControl{}};
    const Case cases[] = {
        {"main control", device(at(-10), at(-30), at(-30)), -20.0, std::nullopt, {-20.0, -30.0, -30.0}, -20, false},
        {"beyond the range", device(at(-10), std::nullopt, std::nullopt), 10.0, std::nullopt, {0.0, {}, {}}, 0, false},
        {"both channels", device(std::nullopt, at(-10), at(-12)), -25.0, std::nullopt, {{}, -25.0, -25.0}, -25, false},
        {"second channel settable only", device(std::nullopt, at(-10, false), at(-10)), -20.0, std::nullopt,
         {{}, -10.0, -20.0}, -10, false},
        {"virtual main volume", virtual_only(), -32.0, std::nullopt, {{}, -32.0, -32.0}, -32, false},
        {"main mute with a dB", device(at(-10), std::nullopt, std::nullopt), -5.0, true, {-5.0, {}, {}}, -5, true},
        {"channel mutes only", channel_mutes, std::nullopt, true, {-10.0, {}, {}}, -10, true},
    };
    for (const Case& c : cases) {
        Rig rig(c.spec);
        rig.status_reads_out(kStale);
        EXPECT_FALSE(rig.eq->set_volume_on("out", c.db, c.mute)) << c.what;
        for (std::uint32_t e = 0; e < 3; ++e)
            if (c.device_db[e]) {
                EXPECT_NEAR(rig.server->sim.volume_db("out", e), *c.device_db[e], 1e-4) << c.what << e;
            }
        auto v = rig.eq->volume_on("out");
        ASSERT_TRUE(v) << c.what;
        EXPECT_NEAR(v->db, c.read_db, 1e-4) << c.what;
        EXPECT_EQ(v->mute, c.read_mute) << c.what;
        rig.eq->reading_on("out");
        EXPECT_EQ(rig.status().volume, *v) << c.what;
        // Unmuting gives the sound back without touching the level.
        if (c.mute) {
            EXPECT_FALSE(rig.eq->set_volume_on("out", std::nullopt, false)) << c.what;
            EXPECT_FALSE(rig.eq->volume_on("out")->mute) << c.what;
            EXPECT_NEAR(rig.eq->volume_on("out")->db, c.read_db, 1e-4) << c.what;
        }
    }
}

TEST(HandleVolume, ARaiseIsWrittenOnlyUnderTheChainThatPlaysOnThatOutput) {
    Rig::Options o;
    o.engine = true;
    o.wanted = Chain{};
    Rig rig(device(at(-20), std::nullopt, std::nullopt), std::move(o));
    const std::string refused = "raise the output's volume under the chain acknowledged for it failed";
    auto error_text = [](const std::optional<Error>& e) { return e ? e->text() : std::string("none"); };

    // No engine yet.
    EXPECT_EQ(error_text(rig.eq->raise_volume_on("out", 1, -6)), refused);

    rig.advance_to(300ms);
    auto [outcome, first] = rig.eq->set_preset_on("out", testing::bell(1000, -6), nullptr);
    ASSERT_EQ(outcome, Handing::Outcome::handed);
    ASSERT_TRUE(rig.playing(first));
    EXPECT_EQ(error_text(rig.eq->raise_volume_on("out", 0, -6)), refused) << "no chain";
    EXPECT_EQ(error_text(rig.eq->raise_volume_on("usb", first, -6)), refused) << "another output";
    EXPECT_EQ(rig.server->sim.volume_db("usb", 0), -30);
    EXPECT_EQ(rig.server->sim.volume_db("out", 0), -20);
    EXPECT_EQ(error_text(rig.eq->raise_volume_on("out", first, -14)), "none");
    EXPECT_NEAR(rig.server->sim.volume_db("out", 0), -14, 1e-4);

    // A newer chain is handed: the first no longer holds, neither before nor after
    // the newer one plays.
    auto [again, second] = rig.eq->set_preset_on("out", testing::bell(1000, -3), nullptr);
    ASSERT_EQ(again, Handing::Outcome::handed);
    EXPECT_EQ(error_text(rig.eq->raise_volume_on("out", first, -8)), refused);
    EXPECT_EQ(error_text(rig.eq->raise_volume_on("out", second, -8)), refused) << "handed, not yet heard";
    ASSERT_TRUE(rig.playing(second));
    EXPECT_EQ(error_text(rig.eq->raise_volume_on("out", first, -8)), refused);
    EXPECT_NEAR(rig.server->sim.volume_db("out", 0), -14, 1e-4);
    EXPECT_EQ(error_text(rig.eq->raise_volume_on("out", second, -8)), "none");
    EXPECT_NEAR(rig.server->sim.volume_db("out", 0), -8, 1e-4);

    // Under the right chain the device's own refusal comes back as it is.
    rig.server->sim.inject({audio::Call::set, std::nullopt, Selector::volume_db, audio::status::illegal_operation});
    EXPECT_EQ(error_text(rig.eq->raise_volume_on("out", second, -2)),
              "set volume failed: the audio server doesn't allow it ('nope')");
    EXPECT_NEAR(rig.server->sim.volume_db("out", 0), -8, 1e-4);
}

// The last `n` samples of `x` (all of them when it is shorter).
std::vector<double> last(const std::vector<double>& x, std::size_t n = 2400) {
    return std::vector<double>(x.end() - static_cast<std::ptrdiff_t>(std::min(n, x.size())), x.end());
}

// Amplitude of the 1 kHz tone over the last 50 ms of `x`.
double tone(const std::vector<double>& x) { return testing::amplitude_at(last(x), 1000); }

TEST(HandleVolume, TheSoftwareLevelMovesWhatTheSpeakerPlaysWithoutAClick) {
    Rig::Options o;
    o.engine = true;
    o.wanted = Chain{};
    o.software.levels["out"] = Level{-6, false};
    // The output cannot set its own volume: the software level is in effect.
    Rig rig(device(at(-20, false), std::nullopt, std::nullopt), std::move(o));
    EXPECT_FALSE(rig.eq->take_level()) << "no engine yet";
    EXPECT_FALSE(rig.eq->take_limiter_gain());
    const SystemEq::OutputLook none = rig.eq->take_output_look();
    EXPECT_FALSE(none.running || none.level || none.limiter_gain);
    EXPECT_EQ(none.clipped, 0u);
    rig.advance_to(400ms);

    // The engine started at the output's level; the level then goes to unity.
    const double start = tone(rig.listen(100ms));
    ASSERT_GT(start, 1e-3);
    const std::uint32_t moves = rig.eq->supervised().volume_moves.load();
    rig.eq->set_software_volume(SoftwareVolume{{{"out", Level{0, false}}}, false});
    EXPECT_EQ(rig.eq->supervised().volume_moves.load(), moves + 1);
    const std::vector<double> rise = rig.listen(200ms);
    const double unity = tone(rise);
    EXPECT_NEAR(testing::to_db(start / unity), -6, 0.02);

    // Each move lands at 20 log10 of the measured ratio, and none clicks: the largest
    // second difference through the move stays at the steady tone's own.
    const double own = testing::largest_second_difference(last(rise));
    EXPECT_LE(testing::largest_second_difference(rise), 1.05 * own);
    for (double db : {-18.0, -3.0, -40.0, 0.0}) {
        rig.eq->set_software_volume(SoftwareVolume{{{"out", Level{db, false}}}, false});
        const std::vector<double> moved = rig.listen(200ms);
        EXPECT_NEAR(testing::to_db(tone(moved) / unity), db, 0.02) << db;
        EXPECT_LE(testing::largest_second_difference(moved), 1.05 * own) << db;
    }

    // Muted, and levels that name only other outputs, or none at all.
    rig.eq->set_software_volume(SoftwareVolume{{{"out", Level{0, true}}}, false});
    EXPECT_LT(tone(rig.listen(200ms)), 1e-6);
    rig.eq->set_software_volume(SoftwareVolume{{{"usb", Level{-20, false}}}, false});
    EXPECT_NEAR(testing::to_db(tone(rig.listen(200ms)) / unity), 0, 0.02);
    rig.eq->set_software_volume(SoftwareVolume{{{"out", Level{-12, false}}}, false});
    rig.listen(200ms);
    rig.eq->set_software_volume(SoftwareVolume{});
    EXPECT_NEAR(testing::to_db(tone(rig.listen(200ms)) / unity), 0, 0.02);

    // The level readings: the played peak, then nothing until more is played.
    rig.eq->take_level();
    rig.listen(100ms);
    auto level = rig.eq->take_level();
    ASSERT_TRUE(level);
    EXPECT_NEAR(level->peak, unity, 0.01 * unity);
    EXPECT_FALSE(level->clipped);
    auto again = rig.eq->take_level();
    EXPECT_EQ(again->peak, 0.0f);
    EXPECT_EQ(rig.eq->take_limiter_gain(), 1.0f);  // no limiter in the chain
    // The clipping watch's look takes the same readings in one go, beside what the
    // status says.
    rig.listen(100ms);
    const SystemEq::OutputLook look = rig.eq->take_output_look();
    EXPECT_EQ(look.running, rig.eq->status().running);
    EXPECT_TRUE(look.running);
    EXPECT_EQ(look.clipped, rig.eq->status().clipped);
    ASSERT_TRUE(look.level);
    EXPECT_NEAR(look.level->peak, unity, 0.01 * unity);
    EXPECT_FALSE(look.level->clipped);
    EXPECT_EQ(look.limiter_gain, 1.0f);
    EXPECT_EQ(rig.eq->take_level()->peak, 0.0f) << "the look exchanged the peak";
    std::vector<float> analysis(1024);
    EXPECT_EQ(rig.eq->latest_output(analysis.data(), analysis.size()), testing::kRate);
}

TEST(HandleVolume, AnOutputThatSetsItsOwnVolumeTakesTheSoftwareLevelOnlyWhenForced) {
    Rig::Options o;
    o.engine = true;
    o.wanted = Chain{};
    Rig rig(device(at(-20), std::nullopt, std::nullopt), std::move(o));
    rig.advance_to(400ms);
    const double unity = tone(rig.listen(100ms));
    ASSERT_GT(unity, 1e-3);
    rig.eq->set_software_volume(SoftwareVolume{{{"out", Level{-12, false}}}, false});
    EXPECT_NEAR(testing::to_db(tone(rig.listen(200ms)) / unity), 0, 0.02);
    rig.eq->set_software_volume(SoftwareVolume{{{"out", Level{-12, false}}}, true});
    EXPECT_NEAR(testing::to_db(tone(rig.listen(200ms)) / unity), -12, 0.02);
}

TEST(HandleVolume, AHushAheadMutesUntilItsDeadlineOrUntilItIsEnded) {
    {  // Neither without an engine nor on an engine that plays no chain.
        Rig::Options o;
        o.engine = true;
        Rig rig(device(at(-20), std::nullopt, std::nullopt), std::move(o));
        EXPECT_FALSE(rig.eq->hush_ahead(1s));
        rig.advance_to(300ms);
        EXPECT_FALSE(rig.eq->hush_ahead(1s));
        std::lock_guard lock(rig.eq->supervised().hush_until.mutex);
        EXPECT_FALSE(rig.eq->supervised().hush_until.value);
    }
    Rig::Options o;
    o.engine = true;
    o.wanted = Chain{};
    Rig rig(device(at(-20), std::nullopt, std::nullopt), std::move(o));
    rig.advance_to(400ms);
    const double unity = tone(rig.listen(100ms));
    ASSERT_GT(unity, 1e-3);

    ASSERT_TRUE(rig.eq->hush_ahead(1s));  // until 1.5 s
    EXPECT_LT(tone(rig.listen(100ms)), 1e-6);
    rig.advance_to(1400ms);
    EXPECT_LT(tone(rig.listen(50ms)), 1e-6) << "still hushed just before the deadline";
    ::testing::internal::CaptureStderr();
    rig.advance_to(1600ms);
    const std::string lines = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(lines.find("korvel: the hush ahead of a switch ran out: fading in"), std::string::npos) << lines;
    EXPECT_NEAR(testing::to_db(tone(rig.listen(100ms)) / unity), 0, 0.02);

    // Ended early, the sound comes back at once at the output's level.
    rig.eq->set_software_volume(SoftwareVolume{{{"out", Level{-6, false}}}, true});
    ASSERT_TRUE(rig.eq->hush_ahead(10s));
    EXPECT_LT(tone(rig.listen(100ms)), 1e-6);
    rig.eq->unhush_ahead();
    EXPECT_NEAR(testing::to_db(tone(rig.listen(100ms)) / unity), -6, 0.02);
    rig.eq->unhush_ahead();  // nothing to end
    EXPECT_NEAR(testing::to_db(tone(rig.listen(100ms)) / unity), -6, 0.02);
}

// What the status says of the output's volume as the reconcile reads it: the
// device's volume, a volume the user moved, the last reading while reading fails.
TEST(HandleVolume, TheReconcileKeepsTheOutputsVolumeInTheStatus) {
    Rig::Options o;
    o.engine = true;
    Rig rig(device(at(-20), std::nullopt, std::nullopt), std::move(o));
    rig.advance_to(300ms);
    Status s = rig.status();
    EXPECT_EQ(s.reading_uid, "out");
    EXPECT_EQ(s.volume, (Volume{-20, -64, 0, false, true, true}));
    EXPECT_EQ(s.volume_read, VolumeRead::fresh);
    EXPECT_EQ(s.transport, 0) << "built-in";
    EXPECT_GT(s.reading_seq, 0u);
    {
        std::lock_guard lock(rig.eq->supervised().published.mutex);
        EXPECT_EQ(rig.eq->supervised().published.value.volume, s.volume);
    }

    // The user moves the volume: the periodic check sees it.
    const std::uint32_t moves = rig.eq->supervised().volume_moves.load();
    rig.server->sim.set_volume("out", 0, -35);
    rig.advance_to(5400ms);
    EXPECT_EQ(rig.status().volume->db, -35);
    EXPECT_EQ(rig.eq->supervised().volume_moves.load(), moves + 1);

    // Reading fails: the last reading stays, marked stale, and is read again.
    rig.server->sim.inject({audio::Call::get, std::nullopt, Selector::volume_db, kFail, true});
    ::testing::internal::CaptureStderr();
    rig.advance_to(10'500ms);
    const std::string lines = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(lines.find("korvel audio: reading the built-in output's volume dB (element 0) failed: the audio server failed without saying why ('what'); its last reading stays, read again in 2 s"),
              std::string::npos)
        << lines;
    s = rig.status();
    EXPECT_EQ(s.volume->db, -35);
    EXPECT_EQ(s.volume_read, VolumeRead::stale);
    rig.server->sim.clear_faults();
    rig.advance_to(13'000ms);
    EXPECT_EQ(rig.status().volume_read, VolumeRead::fresh);
    EXPECT_EQ(rig.status().volume->db, -35);
}

TEST(HandleVolume, TheCurrentOutputsVolumeControlsAreListenedTo) {
    // The process says a listening failure at most once a second, and a case just before
    // may have said one (this one, repeated or shuffled from the end of one round to the
    // start of the next): the case meets the engine as a new program does.
    if (korvel::testing::ranInAFreshProcess()) return;
    Rig::Options o;
    o.engine = true;
    // The first listener on the output's dB control cannot be added.
    o.before_start = [](audio::SimulatedServer& sim) {
        sim.inject({audio::Call::add_listener, sim.device_id("out"), Selector::volume_db, kFail});
    };
    ::testing::internal::CaptureStderr();
    Rig rig(device(at(-20), std::nullopt, std::nullopt), std::move(o));
    rig.advance_to(300ms);
    const std::string lines = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(lines.find("korvel audio: listening to the built-in output's volume dB (element 0) failed: the audio server failed without saying why ('what')"),
              std::string::npos)
        << lines;
    EXPECT_TRUE(rig.eq->supervised().watch_failed.load());
    rig.advance_to(2500ms);  // the retry adds it
    EXPECT_FALSE(rig.eq->supervised().watch_failed.load());

    // A volume the user moves is in the status after the settle, long before the
    // periodic check would have seen it.
    rig.server->sim.set_volume("out", 0, -33);
    rig.advance_to(2700ms);
    EXPECT_EQ(rig.status().volume->db, -33);

    // Another output: the old one is no longer listened to.
    rig.server->sim.set_default_output("usb");
    rig.advance_to(3000ms);
    ASSERT_EQ(rig.status().reading_uid, "usb");
    const std::uint64_t seq = rig.status().reading_seq;
    rig.server->sim.set_volume("out", 0, -40);
    rig.advance_to(3300ms);
    EXPECT_EQ(rig.status().reading_seq, seq);
    rig.server->sim.set_volume("usb", 0, -12);
    rig.advance_to(3600ms);
    EXPECT_EQ(rig.status().volume->db, -12);
    EXPECT_GT(rig.status().reading_seq, seq);

    // Stopping removes every listener.
    std::atomic<bool> done{false};
    std::thread stopper([&] {
        rig.eq->stop();
        done = true;
    });
    while (!done) rig.server->sim.advance(2ms);
    stopper.join();
    EXPECT_EQ(rig.server->sim.census().listeners, 0u);
}

TEST(HandleVolume, AFailedReadingNamesItsStatusAsFourCharactersOnlyWhenTheyPrint) {
    EXPECT_EQ(failed_line("reading", Transport::Usb, volume::Failure{"mute", 2, audio::status::bad_device}),
              "korvel audio: reading the USB output's mute (element 2) failed: the device is gone, or isn't a device ('!dev')");
    EXPECT_EQ(failed_line("reading", Transport::Other, volume::Failure{"alive", 0, audio::status::param}),
              "korvel audio: reading the other output's alive (element 0) failed: a value was of the wrong size or out of range (-50)");
}

TEST(HandleVolume, ASoftwareVolumeOrAnalysisChangeTellsTheSupervisorWhatToLookAt) {
    for (bool chain : {false, true}) {
        Rig::Options o;
        if (chain) o.wanted = Chain{};
        Rig rig(device(at(-10), std::nullopt, std::nullopt), std::move(o));
        rig.advance_to(500ms);
        const auto before = rig.fake->get_log();
        ASSERT_EQ(before.reconciles.size(), 1u);

        rig.eq->set_software_volume(SoftwareVolume{{{"out", Level{-3, false}}}, false});
        rig.server->sim.settle();
        auto log = rig.fake->get_log();
        // Without a chain the engine may have to change: a reconcile at once;
        // with one, the apps pass looks at the per-app gains.
        EXPECT_EQ(log.reconciles.size(), chain ? 1u : 2u) << chain;
        EXPECT_EQ(log.apps_passes.size(), before.apps_passes.size() + (chain ? 1 : 0)) << chain;

        rig.eq->set_analysis(true);
        rig.eq->set_analysis(true);  // unchanged: nothing to look at
        rig.advance_to(700ms);
        EXPECT_EQ(rig.fake->get_log().reconciles.size(), log.reconciles.size() + (chain ? 0 : 1)) << chain;
        EXPECT_TRUE(rig.eq->supervised().analysis.load());
    }
}

TEST(HandleVolume, TheAudioServersFailuresComeBackAsAnswers) {
    using audio::Call;
    namespace st = audio::status;
    auto failed = [](const char* what, audio::Status s = kFail) {
        const char* words = s == st::param              ? "a value was of the wrong size or out of range (-50)"
                            : s == st::unknown_property ? "the object has no such property ('who?')"
                                                        : "the audio server failed without saying why ('what')";
        return std::string(what) + " failed: " + words;
    };
    struct Case {
        const char* what;
        DeviceSpec spec;
        audio::Fault fault;
        std::optional<volume::Failure> reading;  // none: the reading succeeds
        std::string write;                       // the error of writing -20 dB and a mute; empty: none
    };
    const DeviceSpec plain = device(at(-10), std::nullopt, std::nullopt);
    DeviceSpec silent = device(std::nullopt, std::nullopt, std::nullopt);
    const Case cases[] = {
        {"dB read", plain, {Call::get, std::nullopt, Selector::volume_db, kFail, true},
         volume::Failure{"volume dB", 0, kFail}, failed("read volume before setting it")},
        {"dB reply of the wrong size", plain, {Call::get, std::nullopt, Selector::volume_db, 0, true, true},
         volume::Failure{"volume dB", 0, st::param}, failed("read volume before setting it", st::param)},
        {"range read", plain, {Call::get, std::nullopt, Selector::volume_range_db, kFail, true},
         volume::Failure{"volume range", 0, kFail}, failed("read volume before setting it")},
        {"mute read", plain, {Call::get, std::nullopt, Selector::mute, kFail, true},
         volume::Failure{"mute", 0, kFail}, failed("read volume before setting it")},
        {"dB settable", plain, {Call::is_settable, std::nullopt, Selector::volume_db, kFail, true},
         volume::Failure{"volume dB settable", 0, kFail}, failed("read volume before setting it")},
        {"virtual settable", virtual_only(),
         {Call::is_settable, std::nullopt, Selector::virtual_main_volume, kFail, true},
         volume::Failure{"virtual main volume settable", 0, kFail}, failed("read volume before setting it")},
        {"conversion", virtual_only(), {Call::get, std::nullopt, Selector::db_to_scalar, kFail, true},
         volume::Failure{"dB to scalar", 1, kFail}, failed("read volume before setting it")},
        {"mute settable", plain, {Call::is_settable, std::nullopt, Selector::mute, kFail, true},
         volume::Failure{"mute settable", 0, kFail}, failed("read volume before setting it")},
        {"device lookup", plain, {Call::get, audio::system_object, Selector::translate_uid_to_device, kFail, true},
         volume::Failure{"device", 0, kFail}, failed("find the output device")},
        {"liveness of a device without volume", silent, {Call::get, std::nullopt, Selector::is_alive, kFail, true},
         volume::Failure{"alive", 0, kFail}, failed("set volume", st::unknown_property)},
        {"dB write", plain, {Call::set, std::nullopt, Selector::volume_db, kFail, true}, std::nullopt,
         failed("set volume")},
        {"mute write", plain, {Call::set, std::nullopt, Selector::mute, kFail, true}, std::nullopt,
         failed("set mute")},
    };
    for (const Case& c : cases) {
        Rig rig(c.spec);
        rig.status_reads_out(kStale);
        rig.server->sim.inject(c.fault);
        VolumeReading r = rig.eq->reading_on("out");
        if (c.reading) {
            ASSERT_TRUE(std::holds_alternative<volume::Failure>(r.outcome)) << c.what;
            const auto& f = std::get<volume::Failure>(r.outcome);
            EXPECT_STREQ(f.label, c.reading->label) << c.what;
            EXPECT_EQ(f.element, c.reading->element) << c.what;
            EXPECT_EQ(f.status, c.reading->status) << c.what;
            EXPECT_FALSE(rig.eq->volume_on("out")) << c.what;
            EXPECT_EQ(rig.status().volume, kStale) << c.what;
            EXPECT_EQ(rig.status().volume_read, VolumeRead::stale) << c.what;
        } else {
            EXPECT_FALSE(std::holds_alternative<volume::Failure>(r.outcome)) << c.what;
            EXPECT_TRUE(rig.eq->volume_on("out")) << c.what;
        }
        auto error = rig.eq->set_volume_on("out", -20.0, true);
        EXPECT_EQ(error ? error->text() : std::string(), c.write) << c.what;
    }
    {  // The conversion fails only when the write asks for it.
        std::atomic<int> conversions{0};
        Rig::Options o;
        o.before_get = [&](audio::ObjectId, const audio::Address& a) -> std::optional<audio::Status> {
            if (a.selector == Selector::db_to_scalar && ++conversions > 1) return kFail;
            return std::nullopt;
        };
        Rig rig(virtual_only(), std::move(o));
        auto error = rig.eq->set_volume_on("out", -20.0, std::nullopt);
        EXPECT_EQ(error ? error->text() : std::string(), failed("convert volume"));
        EXPECT_EQ(rig.server->sim.volume_db("out", 1), -10);
    }
    {  // A dB that is not a number is refused, and nothing is written.
        Rig rig(plain);
        auto error = rig.eq->set_volume_on("out", std::nan(""), std::nullopt);
        EXPECT_EQ(error ? error->text() : std::string(), failed("set volume", st::param));
        EXPECT_EQ(rig.server->sim.volume_db("out", 0), -10);
    }
}

// The volume operations race the supervisor, the IO thread and each other on a
// real-time server; run under the thread sanitizer to prove the locking.
TEST(HandleVolumeStress, VolumeCallsRaceAPlayingEngine) {
    Rig::Options o;
    o.mode = audio::SimulatedServer::Mode::real_time;
    o.engine = true;
    o.wanted = Chain{};
    Rig rig(device(at(-20), std::nullopt, std::nullopt), std::move(o));
    std::atomic<std::uint64_t> chain{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; !done; ++i) {
            auto [outcome, id] = rig.eq->set_preset_on("out", testing::bell(1000, -(i % 6)), nullptr);
            if (outcome == Handing::Outcome::handed) chain = id;
            std::this_thread::sleep_for(2ms);
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; !done; ++i) {
            rig.eq->set_software_volume(SoftwareVolume{{{"out", Level{-(i % 30) * 1.0, i % 7 == 0}}}});
            (void)rig.eq->raise_volume_on("out", chain.load(), -(i % 20) * 1.0);
            if (i % 5 == 0) (void)rig.eq->hush_ahead(3ms);
            if (i % 10 == 0) rig.eq->unhush_ahead();
            std::this_thread::sleep_for(1ms);
        }
    });
    threads.emplace_back([&] {
        std::vector<float> analysis(512);
        while (!done) {
            (void)rig.eq->reading_on("out");
            (void)rig.eq->set_volume_on("usb", -12.0, std::nullopt);
            (void)rig.eq->take_level();
            (void)rig.eq->take_limiter_gain();
            (void)rig.eq->latest_output(analysis.data(), analysis.size());
            (void)rig.eq->status();
            std::this_thread::sleep_for(1ms);
        }
    });
    std::this_thread::sleep_for(600ms);
    done = true;
    for (auto& t : threads) t.join();
    EXPECT_GT(chain.load(), 0u) << "chains reached the running engine";
}

// The clipping watch's sleep: the output playing cleanly never wakes it; a rise of the
// clip count rings it once, and the bell stays still until it is armed again; a count
// other than the one the watch saw never lets it sleep; and the way out wakes it.
TEST(HandleVolume, TheClippingWatchSleepsUntilTheClipCountRises) {
    using Wake = SystemEq::ClipWake;
    Rig::Options o;
    o.engine = true;
    o.wanted = Chain{};
    Rig rig(device(at(-20), std::nullopt, std::nullopt), std::move(o));
    rig.advance_to(300ms);
    auto hand = [&](double gain_db) {
        auto [outcome, id] = rig.eq->set_preset_on("out", testing::bell(1000, gain_db), nullptr);
        return outcome == Handing::Outcome::handed && rig.playing(id);
    };
    ClipBell& bell = rig.eq->supervised().clip_bell;
    std::atomic<int> woke{-1};
    std::thread watch;
    auto sleep_on = [&](std::uint64_t seen) {
        woke = -1;
        watch = std::thread([&, seen] { woke = static_cast<int>(rig.eq->wait_for_clips(seen)); });
    };
    // Moves the clock until the watch woke (at most `most` of sound): how; none when it
    // still slept (it is rung free, so that a failure does not hang the test).
    auto woken = [&](std::chrono::milliseconds most) -> std::optional<Wake> {
        for (auto played = 0ms; woke.load() < 0 && played < most; played += 20ms) {
            rig.listen(20ms);
            std::this_thread::sleep_for(1ms);
        }
        const bool slept = woke.load() < 0;
        if (slept) bell.ring();
        watch.join();
        if (slept) return std::nullopt;
        return static_cast<Wake>(woke.load());
    };

    ASSERT_TRUE(hand(6));  // -14 dBFS: clean
    const std::uint64_t clean = rig.eq->take_output_look(false).clipped;
    EXPECT_EQ(rig.eq->wait_for_clips(clean + 1), Wake::changed) << "a count it did not see";
    sleep_on(clean);
    std::this_thread::sleep_for(50ms);  // asleep, before the clock moves
    EXPECT_EQ(woken(500ms), std::nullopt) << "it woke while the output played cleanly";

    const std::uint32_t rings = bell.rings();
    sleep_on(rig.eq->take_output_look(false).clipped);
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(hand(24));  // +4 dBFS: clips
    EXPECT_EQ(woken(2000ms), std::optional<Wake>(Wake::rang));
    EXPECT_EQ(bell.rings(), rings + 1);
    EXPECT_GT(rig.eq->take_output_look(false).clipped, clean);
    rig.listen(200ms);
    EXPECT_EQ(bell.rings(), rings + 1) << "rung again with nobody armed";

    ASSERT_TRUE(hand(6));
    rig.listen(100ms);
    sleep_on(rig.eq->take_output_look(false).clipped);
    std::this_thread::sleep_for(50ms);
    testing::while_clock_moves(rig.server->sim, [&] { rig.eq->stop(); });
    watch.join();
    EXPECT_EQ(woke.load(), static_cast<int>(Wake::stopped));
    EXPECT_EQ(rig.eq->wait_for_clips(0), Wake::stopped) << "after the way out";
}

}  // namespace handle_volume_test
}  // namespace
}  // namespace korvel::engine
