// Each sound-effect plugin library as the daemon meets it: loaded from the file this
// build made and driven through its table, with the requests the daemon sends. Sound
// is checked against references computed here (libbs2b itself, the cookbook's shelf,
// direct convolution, ISO 226's published parameters).

#include <bs2b.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <filesystem>
#include <limits>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "eq-core/preset.h"
#include "tests/plugins/effects/plugin_host.h"
#include "tests/support/temp_folder.h"
#include "tests/support/sound_file.h"

namespace korvel_effects::testing {
namespace {
namespace plugins_test {

namespace json = korvel::json;
constexpr double kRate = 48000.0;

bool refused(const std::string& reply) { return json::parse(reply).contains("error"); }

// --- crossfeed ----------------------------------------------------------------------

TEST(CrossfeedPlugin, EachLevelIsLibbs2bsOwnPresetSampleForSample) {
    struct Case {
        const char* level;
        std::uint32_t fcut, feed;  // libbs2b's presets, from the least blended
    };
    for (const Case& c : {Case{"light", 650, 95}, Case{"medium", 700, 60}, Case{"strong", 700, 45}}) {
        Host host("crossfeed");
        ASSERT_EQ(host.configure(std::string(R"({"level":")") + c.level + "\"}"), "{}");
        auto stage = host.stage(2, kRate);
        ASSERT_TRUE(stage);
        std::vector<double> frames = noise(2 * 4000, 3);
        std::vector<double> reference = frames;
        host.play(stage.get(), frames, 2);

        t_bs2bdp bs2b = bs2b_open();
        bs2b_set_srate(bs2b, 48000);
        bs2b_set_level_fcut(bs2b, static_cast<int>(c.fcut));
        bs2b_set_level_feed(bs2b, static_cast<int>(c.feed));
        bs2b_cross_feed_d(bs2b, reference.data(), 4000);
        bs2b_close(bs2b);
        for (std::size_t i = 0; i < frames.size(); ++i) ASSERT_DOUBLE_EQ(frames[i], reference[i]) << c.level << " at " << i;
    }
}

TEST(CrossfeedPlugin, OffMonoAndBadLevels) {
    Host host("crossfeed");
    EXPECT_EQ(host.configure(R"({"level":"strong"})"), "{}");
    EXPECT_FALSE(host.stage(1, kRate)) << "nothing to feed across in mono";
    EXPECT_TRUE(host.stage(2, kRate));
    for (const char* settings : {R"({"level":"Light"})", R"({"level":2})", "[]"}) {
        EXPECT_TRUE(refused(host.configure(settings))) << settings;
        EXPECT_TRUE(host.stage(2, kRate)) << "a refusal keeps the level: " << settings;
    }
    for (const char* settings : {R"({"level":"off"})", "{}", "null"}) {
        EXPECT_EQ(host.configure(settings), "{}");
        EXPECT_FALSE(host.stage(2, kRate)) << settings;
    }
}

// A full-scale signal is not clipped: libbs2b would clip at 1, the stage keeps the
// chain's headroom.
TEST(CrossfeedPlugin, LoudInputIsNotClipped) {
    Host host("crossfeed");
    ASSERT_EQ(host.configure(R"({"level":"light"})"), "{}");
    auto stage = host.stage(2, kRate);
    std::vector<double> frames(2 * 2000, 3.0);
    host.play(stage.get(), frames, 2);
    EXPECT_GT(frames.back(), 1.5);
}

// --- widener ------------------------------------------------------------------------

TEST(WidenerPlugin, MonoPassesUnchangedAndTheSideRisesByItsSetup) {
    struct Case {
        const char *setup, *strength;
        double side_gain;
    };
    for (const Case& c : {Case{"laptop", "strong", 2.5}, Case{"desktop", "medium", 1.6}, Case{"hifi", "light", 1.15}}) {
        Host host("widener");
        ASSERT_EQ(host.configure(std::string(R"({"enabled":true,"setup":")") + c.setup + R"(","strength":")" + c.strength + "\"}"), "{}");
        auto stage = host.stage(2, kRate);
        ASSERT_TRUE(stage);
        std::vector<double> mono = stereo_sine(1000, kRate, 9600);
        const std::vector<double> original = mono;
        host.play(stage.get(), mono, 2);
        for (std::size_t i = 0; i < mono.size(); ++i) ASSERT_NEAR(mono[i], original[i], 1e-15) << c.setup;

        std::vector<double> side = stereo_sine(3000, kRate, 9600, true);
        host.play(stage.get(), side, 2);
        EXPECT_NEAR(amplitude(side, 2, 0, 4800, 4800, 3000, kRate) / 0.25, c.side_gain, 0.01) << c.setup;
        // Bass stays centred: the side at 40 Hz is barely raised.
        std::vector<double> bass = stereo_sine(40, kRate, 48000, true);
        host.play(stage.get(), bass, 2);
        EXPECT_LT(amplitude(bass, 2, 0, 24000, 24000, 40, kRate) / 0.25, 1.0 + 0.15 * (c.side_gain - 1.0)) << c.setup;
    }
}

TEST(WidenerPlugin, OffUntilEnabledAndDefaultsToDesktopMedium) {
    Host host("widener");
    EXPECT_EQ(host.configure(R"({"setup":"laptop"})"), "{}");
    EXPECT_FALSE(host.stage(2, kRate));
    EXPECT_TRUE(refused(host.configure(R"({"enabled":true,"strength":"huge"})")));
    EXPECT_EQ(host.configure(R"({"enabled":true})"), "{}");
    auto stage = host.stage(2, kRate);
    std::vector<double> side = stereo_sine(3000, kRate, 9600, true);
    host.play(stage.get(), side, 2);
    EXPECT_NEAR(amplitude(side, 2, 0, 4800, 4800, 3000, kRate) / 0.25, 1.6, 0.01);
}

// --- tone ---------------------------------------------------------------------------

// |H| in dB of the cookbook's shelf with shelf slope S, evaluated here.
double cookbook_shelf_db(bool low, double f0, double gain_db, double s, double hz) {
    const double a = std::pow(10.0, gain_db / 40.0), w0 = 2 * std::numbers::pi * f0 / kRate;
    const double alpha = std::sin(w0) / 2 * std::sqrt((a + 1 / a) * (1 / s - 1) + 2), c = std::cos(w0), r = 2 * std::sqrt(a) * alpha;
    const double sign = low ? 1 : -1;
    const double b0 = a * ((a + 1) - sign * (a - 1) * c + r), b1 = sign * 2 * a * ((a - 1) - sign * (a + 1) * c),
                 b2 = a * ((a + 1) - sign * (a - 1) * c - r);
    const double a0 = (a + 1) + sign * (a - 1) * c + r, a1 = -sign * 2 * ((a - 1) + sign * (a + 1) * c),
                 a2 = (a + 1) + sign * (a - 1) * c - r;
    const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * hz / kRate);
    return 20 * std::log10(std::abs((b0 + b1 * z1 + b2 * z1 * z1) / (a0 + a1 * z1 + a2 * z1 * z1)));
}

TEST(TonePlugin, BassAndTrebleAreTheCookbookShelvesAtTheirSlopes) {
    Host host("tone");
    // 12 dB per octave is shelf slope 1, 6 dB half of it.
    ASSERT_EQ(host.configure(R"({"enabled":true,"bass":6,"bass_hz":100,"bass_slope":12,"treble":-4,"treble_hz":8000})"), "{}");
    auto stage = host.stage(2, kRate);
    ASSERT_TRUE(stage);
    for (double hz : {50.0, 100.0, 200.0, 1000.0, 8000.0, 12000.0}) {
        std::vector<double> tone = stereo_sine(hz, kRate, 48000);
        host.play(stage.get(), tone, 2);
        const double want = cookbook_shelf_db(true, 100, 6, 1.0, hz) + cookbook_shelf_db(false, 8000, -4, 0.5, hz);
        EXPECT_NEAR(20 * std::log10(amplitude(tone, 2, 1, 24000, 24000, hz, kRate) / 0.25), want, 0.01) << hz << " Hz";
    }
}

TEST(TonePlugin, TiltSlopesAboutItsPivotAndBadValuesAreRefused) {
    Host host("tone");
    ASSERT_EQ(host.configure(R"({"enabled":true,"tilt":-1,"pivot_hz":1000})"), "{}");
    auto stage = host.stage(1, kRate);
    auto level = [&](double hz) {
        std::vector<double> x(48000);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.25 * std::sin(2 * std::numbers::pi * hz * double(i) / kRate);
        host.play(stage.get(), x, 1);
        return 20 * std::log10(amplitude(x, 1, 0, 24000, 24000, hz, kRate) / 0.25);
    };
    // About 1 dB per octave down from 1 kHz, and up below it.
    EXPECT_NEAR(level(1000) , 0.0, 0.5);
    EXPECT_NEAR(level(4000) - level(1000), -2.0, 0.6);
    EXPECT_NEAR(level(250) - level(1000), 2.0, 0.6);
    // Frequencies keep to 20 Hz - 20 kHz: a pivot next to 0 would make a shelf for
    // every octave down from 20 kHz.
    for (const char* bad : {R"({"bass":"2"})", R"({"bass_hz":0})", R"({"treble_q":-1})", R"({"enabled":1})",
                            R"({"pivot_hz":5e-324,"tilt":1})", R"({"mid_hz":30000,"mid":3})", R"({"treble_hz":19.9})"})
        EXPECT_TRUE(refused(host.configure(bad))) << bad;
    EXPECT_EQ(host.configure(R"({"enabled":false,"bass":3})"), "{}");
    EXPECT_FALSE(host.stage(2, kRate));
}

// --- loudness -----------------------------------------------------------------------

// Equation (1) of ISO 226:2003 with its Table 1 parameters at one frequency.
double iso226_spl(double af, double lu, double tf, double phon) {
    const double a = 4.47e-3 * (std::pow(10.0, 0.025 * phon) - 1.15) + std::pow(0.4 * std::pow(10.0, (tf + lu) / 10 - 9), af);
    return 10 / af * std::log10(a) - lu + 94;
}

TEST(LoudnessPlugin, FollowsTheVolumeAndLiftsTheBassByTheContoursDifference) {
    Host host("loudness");
    ASSERT_EQ(host.configure(R"({"enabled":true})"), "{}");
    EXPECT_EQ(host.send(R"({"db":-40.0,"type":"volume"})"), R"({"actions":[{"type":"rebuild"}]})");
    EXPECT_EQ(host.send(R"({"db":-40.1,"type":"volume"})"), "{}") << "the same half phon";
    auto stage = host.stage(2, kRate);
    ASSERT_TRUE(stage);
    EXPECT_EQ(host.api().stage_latency(stage.get()), 256u);
    auto level = [&](double hz) {
        std::vector<double> x = stereo_sine(hz, kRate, 48000);
        host.play(stage.get(), x, 2);
        return 20 * std::log10(amplitude(x, 2, 0, 24000, 24000, hz, kRate) / 0.25);
    };
    // 40 phon against 80: Table 1 at 50 Hz (af 0.432, Lu -15.9, Tf 44.0) and 1 kHz
    // (0.250, 0.0, 2.4).
    const double at50 = (iso226_spl(0.432, -15.9, 44.0, 40) - iso226_spl(0.250, 0.0, 2.4, 40)) -
                        (iso226_spl(0.432, -15.9, 44.0, 80) - iso226_spl(0.250, 0.0, 2.4, 80));
    EXPECT_NEAR(level(50) - level(1000), at50, 0.5);
    EXPECT_NEAR(level(1000), 0.0, 0.1);

    EXPECT_EQ(host.send(R"({"db":0.0,"type":"volume"})"), R"({"actions":[{"type":"rebuild"}]})");
    EXPECT_FALSE(host.stage(2, kRate)) << "nothing to lift at full volume";
    EXPECT_EQ(host.configure(R"({"enabled":false})"), "{}");
    EXPECT_EQ(host.send(R"({"db":-30.0,"type":"volume"})"), "{}") << "off: nothing to rebuild";
    EXPECT_FALSE(host.stage(2, kRate));
}

// --- convolver ----------------------------------------------------------------------

void write_wav(const std::filesystem::path& path, const std::vector<double>& interleaved, int channels, int rate) {
    ASSERT_TRUE(korvel::testing::write_sound_file(path, interleaved, channels, rate));
}

TEST(ConvolverPlugin, EachChannelIsConvolvedWithItsOwnResponse) {
    zov::testing::TempFolder dir;
    // A stereo response: left a decaying noise, right a pure delay of 10 frames.
    std::vector<double> left = noise(3000, 5), response(2 * 3000, 0.0);
    for (std::size_t i = 0; i < 3000; ++i) response[2 * i] = left[i] * std::exp(-double(i) / 600);
    response[2 * 10 + 1] = 1.0;
    const auto path = dir.path() / "room.wav";
    write_wav(path, response, 2, 48000);

    Host host("convolver");
    ASSERT_EQ(host.configure(R"({"enabled":true,"file":)" + json::write(json::Value(path.string())) + R"(,"name":"room.wav"})"), "{}");
    EXPECT_FALSE(host.stage(2, kRate)) << "at the file's own rate too, the sound passes dry until the worker has read and "
                                          "partitioned the response";
    auto stage = prepared_stage(host, 2, kRate);
    ASSERT_TRUE(stage);
    const std::uint32_t latency = host.api().stage_latency(stage.get());
    EXPECT_EQ(latency, 256u);
    std::vector<double> frames = noise(2 * 6001, 9);
    const std::vector<double> input = frames;
    host.play(stage.get(), frames, 2);
    double worst = 0.0;
    for (std::size_t n = latency + 3000; n < 6001; ++n) {
        double want = 0.0;
        for (std::size_t k = 0; k < 3000; ++k) want += response[2 * k] * input[2 * (n - latency - k)];
        worst = std::max(worst, std::fabs(frames[2 * n] - want));
        ASSERT_NEAR(frames[2 * n + 1], input[2 * (n - latency - 10) + 1], 1e-12);
    }
    EXPECT_LT(worst, 1e-11);
}

TEST(ConvolverPlugin, AFileAtAnotherRateIsResampledAndAnUnreadableOneRefused) {
    zov::testing::TempFolder dir;
    // A unit impulse at 44.1 kHz: at 48 kHz its response stays flat in the audio band.
    std::vector<double> impulse(4410, 0.0);
    impulse[100] = 1.0;
    write_wav(dir.path() / "click.wav", impulse, 1, 44100);
    Host host("convolver");
    ASSERT_EQ(host.configure(R"({"enabled":true,"file":)" + json::write(json::Value((dir.path() / "click.wav").string())) + "}"), "{}");
    auto stage = prepared_stage(host, 2, kRate);
    ASSERT_TRUE(stage);
    for (double hz : {100.0, 1000.0, 15000.0}) {
        std::vector<double> x = stereo_sine(hz, kRate, 19200);
        host.play(stage.get(), x, 2);
        EXPECT_NEAR(20 * std::log10(amplitude(x, 2, 0, 9600, 9600, hz, kRate) / 0.25), 0.0, 0.05) << hz << " Hz";
    }

    zov::testing::write_bytes(dir.path() / "text.wav", "not a sound file");
    const std::string reply = host.configure(R"({"enabled":true,"file":)" + json::write(json::Value((dir.path() / "text.wav").string())) + "}");
    ASSERT_TRUE(refused(reply)) << reply;
    EXPECT_NE(json::parse(reply)["error"].get<std::string>().find("the impulse file " + (dir.path() / "text.wav").string()), std::string::npos);
    EXPECT_TRUE(host.stage(2, kRate)) << "a refusal keeps the impulse, and what it prepared";
    EXPECT_EQ(host.configure(R"({"enabled":false,"file":"/nowhere.wav"})"), "{}") << "off, the file is not read";
    EXPECT_FALSE(host.stage(2, kRate));
}

// A file is opened once by its own name: a link, a FIFO or a folder is refused at
// once (nothing waits for a FIFO's writer), and a compressed file is bounded by what it
// decodes to before anything is held.
TEST(ConvolverPlugin, OnlyARegularFileOfBoundedDecodedSizeIsRead) {
    zov::testing::TempFolder dir;
    std::vector<double> impulse(480, 0.0);
    impulse[0] = 1.0;
    write_wav(dir.path() / "click.wav", impulse, 1, 48000);
    std::filesystem::create_symlink(dir.path() / "click.wav", dir.path() / "link.wav");
    ASSERT_EQ(::mkfifo((dir.path() / "fifo.wav").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.path() / "folder.wav");
    {
        // Zeros compress to next to nothing: 8 channels at 96 kHz for 12 s, 9.2 million
        // samples, in a few kilobytes.
        SF_INFO info{};
        info.samplerate = 96000;
        info.channels = 8;
        info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open((dir.path() / "bomb.flac").c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr);
        std::vector<double> silence(8 * 96000, 0.0);
        for (int second = 0; second < 12; ++second) sf_writef_double(file, silence.data(), 96000);
        sf_close(file);
    }
    ASSERT_LT(std::filesystem::file_size(dir.path() / "bomb.flac"), 200u * 1024);

    struct Case {
        const char* file;
        const char* why;
    };
    for (const Case& c : {Case{"link.wav", "Too many levels of symbolic links"}, Case{"fifo.wav", "not a regular file"},
                          Case{"folder.wav", "not a regular file"},
                          Case{"bomb.flac", "more than 8388608 samples once decoded"}}) {
        Host host("convolver");
        const std::string path = (dir.path() / c.file).string();
        const std::string reply = host.configure(R"({"enabled":true,"file":)" + json::write(json::Value(path)) + "}");
        ASSERT_TRUE(refused(reply)) << c.file << ": " << reply;
        EXPECT_EQ(json::parse(reply)["error"], "the impulse file " + path + ": " + c.why) << reply;
        EXPECT_FALSE(host.stage(2, kRate)) << c.file;
    }
    Host host("convolver");
    EXPECT_EQ(host.configure(R"({"enabled":true,"file":)" + json::write(json::Value((dir.path() / "click.wav").string())) + "}"), "{}")
        << "the file the link names reads by its own name";
}

// The samples are read on the worker, not in the request: a file whose header reads and
// whose samples do not (one is not finite) is taken, then leaves no stage, the stage
// before it included, and the status says why.
TEST(ConvolverPlugin, SamplesThatDoNotReadLeaveNoStageAndTheStatusSaysWhy) {
    zov::testing::TempFolder dir;
    std::vector<double> click(480, 0.0), broken(480, 0.0);
    click[0] = 1.0;
    broken[300] = std::numeric_limits<double>::quiet_NaN();
    write_wav(dir.path() / "click.wav", click, 1, 48000);
    write_wav(dir.path() / "broken.wav", broken, 1, 48000);
    auto file = [&](const char* name) {
        return R"({"enabled":true,"file":)" + json::write(json::Value((dir.path() / name).string())) + "}";
    };
    Host host("convolver");
    ASSERT_EQ(host.configure(file("click.wav")), "{}");
    ASSERT_TRUE(prepared_stage(host, 2, kRate));
    ASSERT_EQ(host.configure(file("broken.wav")), "{}");
    EXPECT_FALSE(prepared_stage(host, 2, kRate));
    EXPECT_EQ(json::parse(host.send(R"({"type":"status"})"))["fault"],
              "the impulse file " + (dir.path() / "broken.wav").string() + ": a sample is not finite");
}

// What a stage holds is bounded once its responses are resampled, counted before any
// resampling, and the bound falls as the rate rises: a 20 s impulse of 160,000 samples
// at 8 kHz plays at 48 kHz on one channel (960,000 samples) and is refused on two at
// 192 kHz (where it would take 7.7 million samples, against 524,288 there), the status
// saying why; a rate it fits builds again and the fault goes. At 96 kHz 1 Mi samples
// are held: 5 s of stereo fits, 6 s do not.
TEST(ConvolverPlugin, AStageIsBoundedByWhatItsResponsesHoldOnceResampled) {
    zov::testing::TempFolder dir;
    std::vector<double> impulse(160000, 0.0);
    impulse[0] = 1.0;
    write_wav(dir.path() / "long.wav", impulse, 1, 8000);
    Host host("convolver");
    ASSERT_EQ(host.configure(R"({"enabled":true,"file":)" + json::write(json::Value((dir.path() / "long.wav").string())) + "}"), "{}");
    EXPECT_FALSE(host.stage(2, 192000.0));
    const json::Value status = json::parse(host.send(R"({"type":"status"})"));
    ASSERT_TRUE(status.contains("fault")) << json::write(status);
    EXPECT_EQ(status["fault"], "the impulse response at 192000 Hz takes 7680000 samples over 2 channels, more than the "
                               "524288 the convolver holds at that rate: use a shorter response or a lower rate");
    EXPECT_TRUE(prepared_stage(host, 1, 48000.0));
    EXPECT_FALSE(json::parse(host.send(R"({"type":"status"})")).contains("fault"));

    for (const auto& [seconds, fits] : {std::pair{5, true}, std::pair{6, false}}) {
        std::vector<double> taps(static_cast<std::size_t>(seconds) * 96000, 0.0);
        taps[0] = 1.0;
        const auto path = dir.path() / (std::to_string(seconds) + ".wav");
        write_wav(path, taps, 1, 96000);
        Host at96("convolver");
        ASSERT_EQ(at96.configure(R"({"enabled":true,"file":)" + json::write(json::Value(path.string())) + "}"), "{}");
        EXPECT_EQ(static_cast<bool>(prepared_stage(at96, 2, 96000.0)), fits) << seconds << " s";
    }
}

// Resampling runs on the plugin's worker: a stage asked for before the responses are
// ready plays the ones it played at that rate before, and the status says the new
// response is being prepared until it is; the first status after says "ready" once,
// and the next stage plays the new response. New settings drop a preparation still
// running.
TEST(ConvolverPlugin, AStageAskedForWhileItsResponseIsPreparedPlaysTheOneBefore) {
    zov::testing::TempFolder dir;
    std::vector<double> half(441, 0.0), delayed(441, 0.0);
    // Away from the file's start, so that resampling keeps the whole of each click.
    half[100] = 0.5;
    delayed[300] = 1.0;
    write_wav(dir.path() / "half.wav", half, 1, 44100);
    write_wav(dir.path() / "delayed.wav", delayed, 1, 44100);
    auto file = [&](const char* name) {
        return R"({"enabled":true,"file":)" + json::write(json::Value((dir.path() / name).string())) + "}";
    };
    // The level of a 1 kHz sine through the stage, in dB.
    auto level_db = [](Host& host, korvel_stage* stage) {
        std::vector<double> x = stereo_sine(1000.0, kRate, 9600);
        host.play(stage, x, 2);
        return 20 * std::log10(amplitude(x, 2, 0, 4800, 4800, 1000.0, kRate) / 0.25);
    };
    Host host("convolver");
    ASSERT_EQ(host.configure(file("half.wav")), "{}");
    EXPECT_FALSE(host.stage(2, kRate)) << "nothing played at this rate before";
    // A short response may be prepared before the status is asked; while it is not, the
    // status says so.
    const std::string preparing = stage_preparation(host);
    EXPECT_TRUE(preparing == "running" || preparing == "ready") << preparing;
    if (preparing == "running") {
        EXPECT_EQ(json::parse(host.send(R"({"type":"status"})"))["fault"], "the impulse response is being prepared for 48000 Hz");
    }
    auto first = prepared_stage(host, 2, kRate);
    ASSERT_TRUE(first);
    EXPECT_NEAR(level_db(host, first.get()), 20 * std::log10(0.5), 0.05);
    EXPECT_EQ(stage_preparation(host), "");

    ASSERT_EQ(host.configure(file("delayed.wav")), "{}");
    auto stand_in = host.stage(2, kRate);
    ASSERT_TRUE(stand_in) << "the one before plays meanwhile";
    EXPECT_NEAR(level_db(host, stand_in.get()), 20 * std::log10(0.5), 0.05);
    std::string seen = stage_preparation(host);
    if (seen == "running") {
        EXPECT_EQ(json::parse(host.send(R"({"type":"status"})"))["fault"],
                  "the impulse response is being prepared for 48000 Hz: the one before plays until then");
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (seen == "running" && std::chrono::steady_clock::now() < deadline) seen = stage_preparation(host);
    EXPECT_EQ(seen, "ready");
    EXPECT_EQ(stage_preparation(host), "") << "ready is said once";
    auto second = host.stage(2, kRate);
    ASSERT_TRUE(second);
    EXPECT_NEAR(level_db(host, second.get()), 0.0, 0.05);
    EXPECT_FALSE(json::parse(host.send(R"({"type":"status"})")).contains("fault"));

    // Switched off while a preparation runs: nothing stands in, nothing is left to say.
    ASSERT_EQ(host.configure(file("half.wav")), "{}");
    (void)host.stage(2, 96000.0);
    ASSERT_EQ(host.configure(R"({"enabled":false})"), "{}");
    EXPECT_FALSE(host.stage(2, 96000.0));
    EXPECT_EQ(stage_preparation(host), "");
}

// --- linear phase -------------------------------------------------------------------

TEST(LinearPhasePlugin, PlaysThePresetsMagnitudeWithHalfItsLengthOfDelay) {
    Host host("linear-phase");
    const std::string bands =
        R"({"design":"apply","preset":{"bands":[{"bandwidth":1.0,"bypass":false,"frequency":1000.0,"gain":6.0,"q":1.41,"type":0},)"
        R"({"bandwidth":1.0,"bypass":false,"frequency":120.0,"gain":-4.0,"q":0.7,"type":9}],"global":-3.0}})";
    EXPECT_FALSE(host.bands(bands, 2, kRate)) << "off";
    ASSERT_EQ(host.configure(R"({"enabled":true})"), "{}");
    EXPECT_FALSE(host.stage(2, kRate)) << "only bands";
    EXPECT_FALSE(host.bands(R"({"design":"apply","preset":{"bands":[],"global":0.0}})", 2, kRate)) << "nothing to play";
    auto stage = host.bands(bands, 2, kRate);
    ASSERT_TRUE(stage);
    EXPECT_EQ(host.api().stage_latency(stage.get()), 8192u + 256u);

    const korvel::eq::Preset preset = korvel::eq::preset_from_members(json::parse(bands)["preset"]);
    for (double hz : {60.0, 250.0, 1000.0, 2000.0, 8000.0}) {
        std::vector<double> x = stereo_sine(hz, kRate, 48000);
        host.play(stage.get(), x, 2);
        const double want = preset.curve_db(0, std::vector<double>{hz}, false, kRate)[0] - preset.global;
        EXPECT_NEAR(20 * std::log10(amplitude(x, 2, 1, 24000, 24000, hz, kRate) / 0.25), want, 0.1) << hz << " Hz";
    }
}

// --- RER odud -----------------------------------------------------------------------

TEST(DacSyncPlugin, AsksTheRateItsModeChoosesForWhatPlays) {
    const std::string device = R"({"available_rates":[44100,48000,88200,96000,176400,192000],"dac":true,"device":"dac","name":"DAC","sample_rate":48000,"type":"device"})";
    auto playing = [](double hz, const char* app = "com.example.player") {
        return std::string(R"({"app":")") + app + R"(","playing":true,"sample_rate":)" + std::to_string(hz) + R"(,"type":"now_playing"})";
    };
    auto asks = [](const std::string& reply) -> double {
        const json::Value r = json::parse(reply);
        if (!r.contains("actions")) return 0.0;
        return r["actions"][0]["rate"].get<double>();
    };
    struct Case {
        const char* settings;
        double track_hz, asked_hz;  // 0: nothing asked
    };
    for (const Case& c : std::vector<Case>{
             {R"({"enabled":true})", 44100, 44100},
             {R"({"enabled":true,"mode":"match"})", 96000, 96000},
             {R"({"enabled":true,"mode":"family"})", 44100, 176400},
             {R"({"enabled":true,"mode":"family"})", 48000, 192000},
             {R"({"enabled":true,"mode":"family","max_rate":96000})", 44100, 88200},
             {R"({"enabled":true,"mode":"highest"})", 44100, 192000},
             {R"({"enabled":true,"mode":"highest","max_rate":100000})", 44100, 96000},
             {R"({"enabled":true,"max_rate":96000})", 176400, 88200},
             {R"({"enabled":true,"apps":{"com.example.player":false}})", 96000, 0},
             {R"({"enabled":false,"mode":"highest"})", 44100, 0},
         }) {
        Host host("dac-sync");
        ASSERT_EQ(host.configure(c.settings), "{}") << c.settings;
        ASSERT_EQ(host.send(device), "{}");
        EXPECT_EQ(asks(host.send(playing(c.track_hz))), c.asked_hz) << c.settings << " at " << c.track_hz;
    }
}

TEST(DacSyncPlugin, PausesIdlesAndRefusesBadSettings) {
    Host host("dac-sync");
    ASSERT_EQ(host.configure(R"({"enabled":true,"idle_rate":48000,"pause_s":"auto"})"), "{}");
    EXPECT_EQ(json::parse(host.send(R"({"app":"a","playing":true,"sample_rate":96000,"type":"upcoming"})")),
              json::parse(R"({"actions":[{"idle_s":null,"pause_s":0.0,"rate":96000.0,"type":"set_sample_rate"}]})"));
    EXPECT_EQ(json::parse(host.send(R"({"app":"a","playing":false,"sample_rate":96000,"type":"now_playing"})")),
              json::parse(R"({"actions":[{"idle_s":30.0,"pause_s":null,"rate":48000.0,"type":"set_sample_rate"}]})"));
    for (const char* bad : {R"({"mode":"fastest"})", R"({"pause_s":"Auto"})", R"({"pause_s":"2"})", R"({"apps":{"a":1}})",
                            R"({"max_rate":-1})"})
        EXPECT_TRUE(refused(host.configure(bad))) << bad;
    EXPECT_FALSE(host.stage(2, kRate));
}

// --- every effect against its label --------------------------------------------------

// What a listener would measure of each effect, from its output alone: how far apart the
// channels stay, how wide the side sounds, how much the bass rises against 1 kHz.
struct Measure {
    // Left alone playing 300 Hz: left over right, in dB; infinite without a stage.
    static double separation_db(Host& host) {
        auto stage = host.stage(2, kRate);
        if (!stage) return INFINITY;
        std::vector<double> x = stereo_sine(300.0, kRate, 48000);
        for (std::size_t i = 0; i < x.size(); i += 2) x[i + 1] = 0.0;
        host.play(stage.get(), x, 2);
        return 20 * std::log10(amplitude(x, 2, 0, 24000, 24000, 300.0, kRate) / amplitude(x, 2, 1, 24000, 24000, 300.0, kRate));
    }
    // Pure side at 5 kHz: the output's side against the input's, in dB.
    static double width_db(Host& host) {
        auto stage = host.stage(2, kRate);
        if (!stage) return 0.0;
        std::vector<double> x = stereo_sine(5000.0, kRate, 48000, true);
        host.play(stage.get(), x, 2);
        std::vector<double> side(48000);
        for (std::size_t i = 0; i < side.size(); ++i) side[i] = 0.5 * (x[2 * i] - x[2 * i + 1]);
        return 20 * std::log10(amplitude(side, 1, 0, 24000, 24000, 5000.0, kRate) / 0.25);
    }
    // The level at `low` Hz against 1 kHz, both channels alike, in dB.
    static double contour_db(Host& host, double low) {
        auto stage = host.stage(2, kRate);
        if (!stage) return 0.0;
        auto level = [&](double hz) {
            std::vector<double> x = stereo_sine(hz, kRate, 48000);
            host.play(stage.get(), x, 2);
            return 20 * std::log10(amplitude(x, 2, 0, 24000, 24000, hz, kRate) / 0.25);
        };
        return level(low) - level(1000.0);
    }
};

// Each row: an effect's settings from its mildest label to its strongest, the
// measurement its label speaks of, and whether that measurement grows with the label.
TEST(EveryEffect, EachSettingMovesItsMeasureTheWayItsLabelSays) {
    struct Row {
        const char* plugin;
        std::vector<std::string> steps;  // configure settings, or a volume message after "volume:"
        double (*measure)(Host&);
        bool grows;
        const char* what;
    };
    const std::vector<Row> rows = {
        {"crossfeed", {R"({"level":"off"})", R"({"level":"light"})", R"({"level":"medium"})", R"({"level":"strong"})"},
         Measure::separation_db, false, "channel separation at 300 Hz falls as the crossfeed strengthens"},
        {"widener",
         {R"({"enabled":false})", R"({"enabled":true,"setup":"desktop","strength":"light"})",
          R"({"enabled":true,"setup":"desktop","strength":"medium"})", R"({"enabled":true,"setup":"desktop","strength":"strong"})"},
         Measure::width_db, true, "the side rises with the widener's strength"},
        {"widener",
         {R"({"enabled":true,"setup":"hifi"})", R"({"enabled":true,"setup":"desktop"})", R"({"enabled":true,"setup":"laptop"})"},
         Measure::width_db, true, "the closer the speakers, the more the side is raised"},
        {"loudness", {"volume:-5", "volume:-20", "volume:-35", "volume:-50"},
         [](Host& h) { return Measure::contour_db(h, 50.0); }, true, "the quieter, the more the bass is lifted"},
        {"tone",
         {R"({"enabled":true,"bass":-6})", R"({"enabled":true,"bass":0})", R"({"enabled":true,"bass":6})"},
         [](Host& h) { return Measure::contour_db(h, 50.0); }, true, "bass in dB lifts the low end"},
        {"tone",
         {R"({"enabled":true,"treble":-6})", R"({"enabled":true})", R"({"enabled":true,"treble":6})"},
         [](Host& h) { return Measure::contour_db(h, 12000.0); }, true, "treble in dB lifts the top"},
        {"tone",
         {R"({"enabled":true,"tilt":-1})", R"({"enabled":true,"tilt":0})", R"({"enabled":true,"tilt":1})"},
         [](Host& h) { return Measure::contour_db(h, 8000.0) - Measure::contour_db(h, 125.0); }, true,
         "a positive tilt raises the highs against the lows"},
    };
    for (const Row& row : rows) {
        Host host(row.plugin);
        if (std::string(row.plugin) == "loudness") {
            ASSERT_EQ(host.configure(R"({"enabled":true})"), "{}");
        }
        std::vector<double> measured;
        for (const std::string& step : row.steps) {
            if (step.starts_with("volume:")) {
                host.send(R"({"db":)" + step.substr(7) + R"(,"type":"volume"})");
            } else {
                ASSERT_EQ(host.configure(step), "{}") << row.plugin << " " << step;
            }
            measured.push_back(row.measure(host));
        }
        for (std::size_t i = 1; i < measured.size(); ++i) {
            const double change = measured[i] - measured[i - 1];
            EXPECT_GT(row.grows ? change : -change, 0.25)
                << row.plugin << ": " << row.what << ": " << row.steps[i - 1] << " gives " << measured[i - 1] << " dB, "
                << row.steps[i] << " gives " << measured[i] << " dB";
        }
    }
}

}  // namespace plugins_test
}  // namespace
}  // namespace korvel_effects::testing
