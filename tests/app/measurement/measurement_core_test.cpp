// The room measurement's own arithmetic and guards: the microphone ring's limits and
// order (also across two threads), the grid and its deep nulls, calibration files,
// the confidence score, the fit's safety pass and the analyzer's band levels, each
// against values worked out by hand or from the signal's own definition.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <thread>
#include <vector>

#include "app/measurement/measurement_error.h"
#include "app/measurement/measurement_inputs.h"
#include "app/measurement/mic_calibration.h"
#include "app/measurement/mic_mailbox.h"
#include "app/measurement/room_analyzer.h"
#include "app/measurement/room_confidence.h"
#include "app/measurement/room_fit.h"
#include "app/measurement/room_run.h"
#include "app/measurement/room_run_length.h"
#include "app/support/defaults.h"
#include "eq-core/measurement_noise.h"
#include "tests/app/measurement/known_room.h"

namespace korvel::app {
namespace {
namespace measurement_core_test {

using Kind = MeasurementError::Kind;

template <class F>
std::optional<Kind> refusal(F&& f) {
    try {
        f();
    } catch (const MeasurementError& e) {
        return e.kind;
    }
    return std::nullopt;
}

struct Ring {
    mic_mailbox* box;
    explicit Ring(std::uint64_t capacity) : box(mic_mailbox_create(capacity)) {}
    ~Ring() { mic_mailbox_free(box); }
    std::vector<float> take(std::uint64_t n) {
        std::vector<float> out(n);
        out.resize(mic_mailbox_read(box, out.data(), n));
        return out;
    }
};

TEST(MicRing, RefusesWholeBlocksThatDoNotFitOrAreTooLoudAndStaysFailed) {
    EXPECT_EQ(mic_mailbox_create(0), nullptr);
    EXPECT_EQ(mic_mailbox_create(1'048'577), nullptr);
    for (std::uint64_t capacity : {1ull, 1'048'576ull}) {
        Ring r(capacity);
        ASSERT_NE(r.box, nullptr);
        EXPECT_FALSE(mic_mailbox_failed(r.box));
        EXPECT_TRUE(r.take(4).empty());
    }
    const float peak = 0.5011872f;
    const float over = std::nextafter(peak, 1.0f);
    struct Case {
        const char* what;
        std::vector<float> block;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"peak exactly at -6 dBFS", {peak, 0, 0, 0, 0, 0, 0, 0}, false},
        {"the next float above it", {over, 0, 0, 0, 0, 0, 0, 0}, true},
        {"mean square 0.0625", std::vector<float>(8, 0.25f), false},
        {"mean square 0.063504", std::vector<float>(8, 0.252f), true},
        {"one NaN", {0.1f, std::numeric_limits<float>::quiet_NaN(), 0.1f}, true},
        {"one infinity", {0.1f, std::numeric_limits<float>::infinity()}, true},
    };
    for (const Case& c : cases) {
        Ring r(16);
        mic_mailbox_push(r.box, c.block.data(), c.block.size());
        EXPECT_EQ(mic_mailbox_failed(r.box), c.refused) << c.what;
        EXPECT_EQ(r.take(16).size(), c.refused ? 0u : c.block.size()) << c.what;
    }

    Ring r(8);
    const std::vector<float> five(5, 0.1f), three(3, 0.2f), one(1, 0.3f);
    mic_mailbox_push(r.box, nullptr, 0);
    mic_mailbox_push(r.box, five.data(), 5);
    mic_mailbox_push(r.box, three.data(), 3);  // exactly the free room
    EXPECT_FALSE(mic_mailbox_failed(r.box));
    mic_mailbox_push(r.box, one.data(), 1);  // one more than fits
    EXPECT_TRUE(mic_mailbox_failed(r.box));
    EXPECT_EQ(r.take(2), std::vector<float>(2, 0.1f));
    mic_mailbox_push(r.box, one.data(), 1);  // would fit now, but the ring has failed
    mic_mailbox_push(r.box, nullptr, 0);
    const auto rest = r.take(100);  // what was accepted before the failure stays readable
    EXPECT_EQ(rest, (std::vector<float>{0.1f, 0.1f, 0.1f, 0.2f, 0.2f, 0.2f}));
    EXPECT_TRUE(mic_mailbox_failed(r.box));
}

TEST(MicRing, WrapsInOrderAndCarriesEverySampleFromAnotherThread) {
    Ring r(7);
    std::vector<float> out;
    for (int round = 0; round < 10; ++round) {
        const std::vector<float> block = {round * 0.01f, round * 0.01f + 0.001f, round * 0.01f + 0.002f};
        mic_mailbox_push(r.box, block.data(), block.size());
        for (float x : r.take(3)) out.push_back(x);
    }
    ASSERT_EQ(out.size(), 30u);
    for (int i = 0; i < 30; ++i) EXPECT_FLOAT_EQ(out[i], (i / 3) * 0.01f + (i % 3) * 0.001f);

    // One writer, one reader: every sample arrives once and in order, as long as the
    // writer only pushes what fits.
    constexpr std::uint64_t kTotal = 400'000, kBlock = 64;
    Ring shared(4096);
    std::thread writer([&] {
        std::vector<float> block(kBlock);
        for (std::uint64_t sent = 0; sent < kTotal;) {
            for (std::uint64_t i = 0; i < kBlock; ++i) block[i] = static_cast<float>(((sent + i) % 1000) * 1e-4);
            mic_mailbox_push(shared.box, block.data(), kBlock);
            if (mic_mailbox_failed(shared.box)) return;
            sent += kBlock;
            if (sent % (kBlock * 32) == 0) std::this_thread::yield();
        }
    });
    std::uint64_t got = 0;
    bool ordered = true;
    std::vector<float> chunk(4096);
    while (got < kTotal && !mic_mailbox_failed(shared.box)) {
        const auto n = mic_mailbox_read(shared.box, chunk.data(), chunk.size());
        for (std::uint64_t i = 0; i < n; ++i)
            ordered = ordered && chunk[i] == static_cast<float>(((got + i) % 1000) * 1e-4);
        got += n;
    }
    writer.join();
    got += mic_mailbox_read(shared.box, chunk.data(), chunk.size());
    EXPECT_TRUE(ordered);
    // Either all arrived, or the writer outran the reader and the ring said so.
    EXPECT_TRUE(got == kTotal || mic_mailbox_failed(shared.box)) << got;
}

TEST(RoomRun, GridRunsAndDeepNulls) {
    const auto& f = RoomRun::frequencies();
    ASSERT_EQ(f.size(), 202u);
    EXPECT_DOUBLE_EQ(f[0], 30);
    EXPECT_NEAR(f[24], 60, 1e-9);
    EXPECT_NEAR(f[201], 9959.73, 0.01);

    const std::vector<double> flat(202, -40.0);
    EXPECT_FALSE(refusal([&] { RoomRun(flat, 10, -30); }));
    auto nan = flat;
    nan[7] = std::nan("");
    EXPECT_EQ(refusal([&] { RoomRun(std::vector<double>(201, 0), 10, -30); }), Kind::invalidRun);
    EXPECT_EQ(refusal([&] { RoomRun(std::vector<double>(203, 0), 10, -30); }), Kind::invalidRun);
    EXPECT_EQ(refusal([&] { RoomRun(nan, 10, -30); }), Kind::invalidRun);
    EXPECT_EQ(refusal([&] { RoomRun(flat, 9.99, -30); }), Kind::invalidRun);
    EXPECT_EQ(refusal([&] { RoomRun(flat, 10, INFINITY); }), Kind::invalidRun);

    EXPECT_TRUE(RoomRun(flat, 10, -30).nulls().empty());
    auto dip = [&](std::size_t at, double depth) {
        auto db = flat;
        db[at] -= depth;
        return RoomRun(db, 10, -30).nulls();
    };
    // Eight equal neighbours: the limit lies about 6.39 dB down; at the edge, with four, 6.75 dB.
    EXPECT_EQ(dip(100, 6.5), std::vector<std::size_t>{100});
    EXPECT_TRUE(dip(100, 6.3).empty());
    EXPECT_EQ(dip(0, 6.8), std::vector<std::size_t>{0});
    EXPECT_TRUE(dip(0, 6.7).empty());
}

// A run's length as a test sets it: whole milliseconds from one period of the
// measurement noise (2 2/3 s) up to the 10 s a run lasts may shorten it; anything else,
// longer or shorter, keeps 10 s.
TEST(RoomRun, ALengthInMillisecondsMayOnlyShortenTheRunToAWholeNoisePeriod) {
    const struct {
        const char* text;
        double seconds;
    } cases[] = {
        {nullptr, 10},  {"3000", 3},    {"2667", 2.667}, {"10000", 10}, {"9999", 9.999}, {"2666", 10},
        {"10001", 10},  {"86400000", 10}, {"0", 10},     {"-3000", 10}, {"3000.5", 10},  {"3000ms", 10},
        {" 3000", 10},  {"", 10},       {"99999999999999999999", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(unset)");
        EXPECT_DOUBLE_EQ(roomRunSecondsFrom(c.text), c.seconds);
    }
    // One period of the noise at the rates a microphone delivers fits in the shortest run.
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0})
        EXPECT_LE(static_cast<double>(eq::measurement_noise::period(rate)) / rate, 2.667) << rate;
    // Unset here: runs last 10 s.
    EXPECT_EQ(roomRunSeconds(), kRoomRunSeconds);
}

// The inputs offered for a measurement: uids of 1 to 1024 bytes, names cut between
// characters to 128 characters, 256 code points and 512 bytes (what korveld takes).
TEST(MeasurementInputs, KeepUsableUidsAndCutNamesBetweenCharacters) {
    auto repeat = [](const std::string& piece, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += piece;
        return out;
    };
    const std::string e_acute = "e\xCC\x81";          // two code points, one character
    const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";  // two code points, 8 bytes
    const std::string smile = "\xF0\x9F\x98\x80";     // one code point, 4 bytes
    struct Case {
        std::string name, kept;
    } cases[] = {
        {"USB Microphone", "USB Microphone"},
        {repeat("a", 200), repeat("a", 128)},
        {repeat(e_acute, 130), repeat(e_acute, 128)},   // 256 code points, 384 bytes
        {repeat(smile, 130), repeat(smile, 128)},       // 512 bytes
        {repeat(flag, 70), repeat(flag, 64)},           // the byte cap: 64 flags are 512 bytes
        {"a" + repeat(e_acute, 130), "a" + repeat(e_acute, 127)},  // the code-point cap
        {"", "Computer input"},
    };
    for (const auto& c : cases) {
        const auto inputs = measurementInputs({{"mic", c.name}});
        ASSERT_EQ(inputs.size(), 1u);
        EXPECT_EQ(inputs[0].name, c.kept) << c.name.size() << " bytes";
    }
    const auto inputs = measurementInputs(
        {{"", "No uid"}, {std::string(1024, 'u'), "Long"}, {std::string(1025, 'u'), "Too long"}, {"a", ""}, {"b", ""}});
    ASSERT_EQ(inputs.size(), 3u);
    EXPECT_EQ(inputs[0].name, "Long");
    EXPECT_EQ(inputs[1], (Microphone{"a", "Computer input"}));
    EXPECT_EQ(inputs[2], (Microphone{"b", "Computer input"})) << "never merged by name";
}

TEST(MicCalibration, ReadsFilesAndRefusesAnythingElse) {
    struct Case {
        const char* what;
        std::string text;
        bool valid;
    };
    const std::string two = "20 -1.5\n20000 0.5\n";
    const std::vector<Case> cases = {
        {"two points", two, true},
        {"a phase column", "20 -1.5 12.5\r\n20000 0.5 3\r\n", true},
        {"comments of every kind", "* maker\n; model\n# serial\n" + two, true},
        {"one point only", "* maker\n; model\n100 1\n", false},
        {"repeated frequency", "20 1\n20 2\n", false},
        {"frequency below 1 Hz", "0.5 1\n20 2\n", false},
        {"deviation of -101 dB", "20 -101\n200 2\n", false},
        {"joined by a comma", "20,1\n200 2\n", false},
        {"four fields", "20 1 2 3\n200 2\n", false},
        {"sensitivity without equals", "Sens Factor -2.1dB\n" + two, false},
        {"two sensitivity lines", "Sens Factor =-2.1dB\nSens Factor =-2.1dB\n" + two, false},
        {"sensitivity of letters", "Sens Factor =abc\n" + two, false},
        {"a number in other words", "20 1e\n200 2\n", false},
        {"empty", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal([&] { MicCalibration::parse(c.text); }).has_value(), !c.valid) << c.what;

    EXPECT_DOUBLE_EQ(*MicCalibration::parse("#Sens Factor =-2.1dB\n" + two).sensitivity, -2.1);
    EXPECT_DOUBLE_EQ(*MicCalibration::parse("\"Sens Factor =-1.378dB, AGain = 0dB\"\n" + two).sensitivity, -1.378);
    const auto c = MicCalibration::parse(two);
    EXPECT_DOUBLE_EQ(c.response(10), -1.5);
    EXPECT_DOUBLE_EQ(c.response(20), -1.5);
    EXPECT_DOUBLE_EQ(c.response(20000), 0.5);
    EXPECT_DOUBLE_EQ(c.response(24000), 0.5);
    EXPECT_NEAR(c.response(std::sqrt(20.0 * 20000.0)), -0.5, 1e-12);

    std::string big = two;
    big.resize(MicCalibration::kMaxBytes, ' ');
    EXPECT_FALSE(refusal([&] { MicCalibration::parse(big); }));
    big.push_back(' ');
    EXPECT_EQ(refusal([&] { MicCalibration::parse(big); }), Kind::invalidCalibration);

    auto defaults = std::make_shared<MemoryDefaults>();
    MicCalibrations store(defaults);
    EXPECT_FALSE(store.get("mic"));
    store.set(two, "mic");
    EXPECT_EQ(refusal([&] { store.set("nonsense", "mic"); }), Kind::invalidCalibration);
    EXPECT_EQ(store.get("mic")->db, (std::vector<double>{-1.5, 0.5}));
    EXPECT_EQ(*defaults->text("measurement.calibration.mic"), two);
    defaults->set("measurement.calibration.other", "broken");
    EXPECT_EQ(refusal([&] { store.get("other"); }), Kind::invalidCalibration);
}

RoomRun run(double level, std::function<double(std::size_t)> db = [](std::size_t) { return -40.0; }) {
    std::vector<double> v(202);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = db(i);
    return RoomRun(v, 10, level);
}

TEST(RoomConfidence, ScoresAndReasons) {
    auto c = RoomConfidence(run(-30), std::nullopt, true);
    EXPECT_EQ(c.score, 100);
    EXPECT_EQ(c.reasons, std::vector<std::string>{"A second, verification run is required"});
    EXPECT_FALSE(c.verified);

    c = RoomConfidence(run(-30), run(-30, [](std::size_t) { return -37.0; }), false);
    EXPECT_EQ(c.score, 70);  // a uniform 3 dB offset is no disagreement
    EXPECT_EQ(c.reasons, std::vector<std::string>{"No microphone calibration"});
    EXPECT_TRUE(c.verified);

    EXPECT_EQ(RoomConfidence(run(-60), std::nullopt, true).score, 100);
    EXPECT_EQ(RoomConfidence(run(-60.01), std::nullopt, true).score, 70);
    EXPECT_EQ(RoomConfidence(run(-40), run(-61), true).score, 70);

    const auto alternating = run(-61, [](std::size_t i) { return i % 2 ? -33.0 : -47.0; });
    auto nulled = [](std::size_t i) { return i == 100 ? -60.0 : -40.0; };
    c = RoomConfidence(run(-70, nulled), alternating, false);
    EXPECT_EQ(c.score, 0);
    EXPECT_EQ(c.reasons, (std::vector<std::string>{"No microphone calibration", "Microphone level is low", "Runs disagree",
                                                   "Deep nulls were left unboosted"}));
}

Band bell(double f, double gain, double octaves = 1) { return Band{0, false, f, gain, octaves, std::nullopt, std::nullopt}; }

TEST(RoomFit, TargetAndSafetyLimits) {
    const auto flat = run(-30);
    auto t = room_fit::target(flat, std::nullopt, 0, {});
    ASSERT_EQ(t.frequencies.size(), 202u);
    for (double v : t.equalization) EXPECT_NEAR(v, 0, 1e-12);
    t = room_fit::target(flat, std::nullopt, -0.5, {});
    EXPECT_NEAR(t.equalization.front(), 2.53, 0.01);
    EXPECT_NEAR(t.equalization.back(), -1.66, 0.01);
    const auto loud = run(-30, [](std::size_t i) { return i == 10 ? -20.0 : i == 11 ? -50.0 : -40.0; });
    t = room_fit::target(loud, std::nullopt, 0, {});
    EXPECT_DOUBLE_EQ(t.equalization[10], -12);  // 20 dB above the reference
    EXPECT_DOUBLE_EQ(t.equalization[11], 6);
    const auto to5k = MicCalibration::parse("20 0\n5000 0\n");
    EXPECT_EQ(room_fit::target(flat, to5k, 0, {}).frequencies.size(), 178u);

    auto kept = room_fit::safe({bell(25, 3), bell(30, 8), bell(5000, -15), bell(5000.5, 1), bell(10001, 1)}, flat, 5000);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].gain, 6);
    EXPECT_EQ(kept[1].gain, -12);

    auto bad = bell(1000, 1);
    for (auto broken : std::vector<std::function<void(Band&)>>{
             [](Band& b) { b.bandwidth = 0.04; }, [](Band& b) { b.q = 0.05; }, [](Band& b) { b.type = 3; },
             [](Band& b) { b.channels = std::vector<std::int64_t>{0}; }, [](Band& b) { b.bypass = true; }}) {
        Band b = bad;
        broken(b);
        EXPECT_EQ(refusal([&] { room_fit::safe({bell(500, -3), b}, flat, 10000); }), Kind::invalidFit);
    }
    EXPECT_EQ(refusal([&] { room_fit::safe(std::vector<Band>(21, bell(1000, -1)), flat, 10000); }), Kind::invalidFit);

    const auto nulled = run(-30, [](std::size_t i) { return i == 100 ? -60.0 : -40.0; });
    kept = room_fit::safe({bell(100, 3), bell(1000, -3)}, nulled, 10000);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].gain, -3);

    // Two overlapping 5 dB bells sum to about 7 dB: the later one goes.
    kept = room_fit::safe({bell(1000, 5), bell(1100, 5)}, flat, 10000);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].frequency, 1000);

    EXPECT_EQ(room_fit::response({}, {100, 1000}), (std::vector<double>{0, 0}));
    auto off = bell(1000, 6);
    off.bypass = true;
    EXPECT_EQ(room_fit::response({off}, {1000}), std::vector<double>{0});
    EXPECT_NEAR(room_fit::peak({bell(1000, 5)}), 5, 1e-6);
}

TEST(RoomFit, VerificationKeepsCutsAndTheBoostsTheRoomConfirms) {
    const auto& f = RoomRun::frequencies();
    const auto baseline = run(-30);
    const std::vector<Band> bands = {bell(200, 4), bell(2000, -4)};
    const auto expected = room_fit::response(bands, f);
    auto measuredWith = [&](double error) {
        // The boost's region reads `error` dB off its prediction; elsewhere it matches.
        const auto own = room_fit::response({bands[0]}, f);
        const double g = *std::max_element(own.begin(), own.end());
        return run(-30, [&](std::size_t i) { return -40 + expected[i] + (own[i] >= 0.5 * g ? error : 0); });
    };
    EXPECT_EQ(room_fit::verified(bands, baseline, measuredWith(0), {}).size(), 2u);
    EXPECT_EQ(room_fit::verified(bands, baseline, measuredWith(-3.5), {}), std::vector<Band>{bands[1]});
}

TEST(RoomAnalyzer, ReadsASteadySineInItsBandAndRefusesShortRuns) {
    EXPECT_EQ(refusal([] { RoomAnalyzer(32000); }), Kind::invalidRun);
    EXPECT_EQ(refusal([] { RoomAnalyzer(200000); }), Kind::invalidRun);
    RoomAnalyzer a(48000);
    EXPECT_EQ(a.frameLength(), 131072u);
    const std::size_t index = 84;  // 30 * 2^3.5 Hz
    const double f = RoomRun::frequencies()[index];
    std::vector<float> block(4800);
    std::size_t n = 0;
    for (int b = 0; b < 100; ++b) {
        for (float& x : block) x = static_cast<float>(std::sin(2 * std::numbers::pi * f * static_cast<double>(n++) / 48000));
        a.append(block);
    }
    const auto calibration = MicCalibration::parse("20 2\n20000 2\n");
    const RoomRun r = a.finish(calibration);
    EXPECT_DOUBLE_EQ(r.seconds(), 10);
    // A full-scale sine's mean square is 0.5 (-3.01 dB); the calibration takes 2 dB off.
    EXPECT_NEAR(r.db()[index], -3.01 - 2, 0.2);
    EXPECT_NEAR(r.levelDB(), -3.01, 0.01);
    EXPECT_LT(r.db()[index + 12], -60);

    RoomAnalyzer quiet(48000);
    quiet.append(std::vector<float>(480'000, 0.0f));
    const RoomRun silence = quiet.finish(std::nullopt);
    EXPECT_DOUBLE_EQ(silence.db()[0], -300);
    EXPECT_DOUBLE_EQ(silence.levelDB(), -300);

    RoomAnalyzer shortRun(48000);
    shortRun.append(std::vector<float>(479'520, 0.0f));
    EXPECT_EQ(refusal([&] { shortRun.finish(std::nullopt); }), Kind::invalidRun);
    RoomAnalyzer poisoned(48000);
    poisoned.append(std::vector<float>{std::numeric_limits<float>::quiet_NaN()});
    poisoned.append(std::vector<float>(960'000, 0.0f));
    EXPECT_EQ(refusal([&] { poisoned.finish(std::nullopt); }), Kind::invalidRun);
}


// The known room's four biquads, by the cookbook, run in double precision.
struct Biquad {
    double b0, b1, b2, a1, a2, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double run(double x) {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        return y;
    }
};
std::vector<Biquad> knownRoomFilter() {
    const double rate = korvel::testing::kRoomRateHz;
    auto peak = [&](double f0, double g, double q) {
        const double a = std::pow(10, g / 40), w = 2 * std::numbers::pi * f0 / rate, alpha = std::sin(w) / (2 * q);
        const double a0 = 1 + alpha / a;
        return Biquad{(1 + alpha * a) / a0, -2 * std::cos(w) / a0, (1 - alpha * a) / a0, -2 * std::cos(w) / a0,
                      (1 - alpha / a) / a0};
    };
    auto shelf = [&](bool low, double f0, double g, double q) {
        const double a = std::pow(10, g / 40), w = 2 * std::numbers::pi * f0 / rate, alpha = std::sin(w) / (2 * q);
        const double c = std::cos(w), root = 2 * std::sqrt(a) * alpha, s = low ? 1.0 : -1.0;
        const double a0 = (a + 1) + s * (a - 1) * c + root;
        return Biquad{a * ((a + 1) - s * (a - 1) * c + root) / a0, s * 2 * a * ((a - 1) - s * (a + 1) * c) / a0,
                      a * ((a + 1) - s * (a - 1) * c - root) / a0, -s * 2 * ((a - 1) + s * (a + 1) * c) / a0,
                      ((a + 1) + s * (a - 1) * c - root) / a0};
    };
    return {shelf(true, 120, 5, 0.7071068), peak(400, -6, 1.4), peak(1800, 4, 2.0), shelf(false, 5000, -5, 0.7071068)};
}

// Pink noise (the well-known seven-pole filter over white noise from a xorshift
// generator) heard through the known room, its biquads run in double precision. Read
// for long enough at a steady level, the analyzer's bands follow the room's cookbook
// response at a third of an octave; the scatter of shorter runs is the noise's own and
// shrinks as they grow.
TEST(RoomAnalyzer, ReadsPinkNoiseThroughAKnownRoomAsItsCookbookResponse) {
    const double rate = korvel::testing::kRoomRateHz;
    auto measure = [&](double seconds) {
        auto room = knownRoomFilter();
        std::uint32_t random = 625341585u;
        double b[7] = {};
        RoomAnalyzer analyzer(rate);
        std::vector<float> block(4800);
        for (std::size_t done = 0; done < static_cast<std::size_t>(seconds * rate); done += block.size()) {
            for (float& out : block) {
                random ^= random << 13;
                random ^= random >> 17;
                random ^= random << 5;
                const double white = static_cast<double>(random) / 2147483648.0 - 1.0;
                b[0] = 0.99886 * b[0] + white * 0.0555179;
                b[1] = 0.99332 * b[1] + white * 0.0750759;
                b[2] = 0.96900 * b[2] + white * 0.1538520;
                b[3] = 0.86650 * b[3] + white * 0.3104856;
                b[4] = 0.55000 * b[4] + white * 0.5329522;
                b[5] = -0.7616 * b[5] - white * 0.0168980;
                double x = (b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + white * 0.5362) / 1.76 * 0.0158;
                b[6] = white * 0.115926;
                for (Biquad& stage : room) x = stage.run(x);
                out = static_cast<float>(x);
            }
            analyzer.append(block);
        }
        const auto shaped = korvel::testing::roomShape(analyzer.finish(std::nullopt).db());
        return korvel::testing::largestDifference(shaped, korvel::testing::roomShape(korvel::testing::knownRoomOnGrid()));
    };
    const auto ten = measure(10), minute = measure(60), five = measure(300);
    EXPECT_LT(minute.db, 0.6) << minute.hz << " Hz";
    EXPECT_LT(five.db, 0.3) << five.hz << " Hz";
    EXPECT_LT(five.db, ten.db) << "a longer run strays less";
}

// The daemon's measurement noise, as a run records it: silence until the signal reaches
// the microphone, then the noise from anywhere in its period, rising 3 dB a second from
// -60 dB to -36 dB, heard through the known room. Read against the noise, 10 s follow
// the room's cookbook response at a third of an octave to a quarter of a dB, wherever the
// recording starts in the noise, when the microphone hears it inverted, and when the
// output dropped a cycle of the noise halfway.
TEST(RoomAnalyzer, ReadsTheMeasurementNoiseThroughAKnownRoomInTenSeconds) {
    const double rate = korvel::testing::kRoomRateHz;
    const std::vector<float> noise = eq::measurement_noise::one_period(rate);
    ASSERT_EQ(noise.size(), 128000u);
    struct Case {
        std::size_t start;
        double silence;
        double polarity;
        std::size_t dropped;  // where 1024 samples of the noise never reached the room
    };
    for (const Case& c : {Case{54321, 0.037, 1.0, 0}, Case{0, 0.4, -1.0, 0}, Case{127999, 0.0, 1.0, 0},
                          Case{54321, 0.037, 1.0, 240000}}) {
        auto room = knownRoomFilter();
        RoomAnalyzer analyzer(rate, true);
        std::vector<float> block(4800);
        const auto quiet = static_cast<std::size_t>(c.silence * rate);
        std::size_t at = c.start;
        double gain = 0.001;
        const double rise = std::pow(10.0, 3.0 / rate / 20.0), top = std::pow(10.0, -36.0 / 20.0);
        for (std::size_t done = 0; done < static_cast<std::size_t>(10 * rate); done += block.size()) {
            for (std::size_t i = 0; i < block.size(); ++i) {
                double x = 0;
                if (c.dropped != 0 && done + i == c.dropped) at = (at + 1024) % noise.size();
                if (done + i >= quiet) {
                    gain = std::min(gain * rise, top);
                    x = c.polarity * gain * noise[at];
                    at = (at + 1) % noise.size();
                }
                for (Biquad& stage : room) x = stage.run(x);
                block[i] = static_cast<float>(x);
            }
            analyzer.append(block);
        }
        const auto run = analyzer.finish(std::nullopt);
        const auto worst = korvel::testing::largestDifference(korvel::testing::roomShape(run.db()),
                                                              korvel::testing::roomShape(korvel::testing::knownRoomOnGrid()));
        EXPECT_LT(worst.db, 0.25) << "from " << c.start << ": " << worst.hz << " Hz";
        EXPECT_DOUBLE_EQ(run.seconds(), 10.0);
    }
}

}  // namespace measurement_core_test
}  // namespace
}  // namespace korvel::app
