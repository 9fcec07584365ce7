// Reading the audio log's lines into a process and a source format, and choosing the
// playing track's format from them, with instants given by hand.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "zov/now_playing/format.h"
#include "zov/now_playing/formats.h"

namespace zov::now_playing::format {
namespace {
namespace format_test {

using namespace std::chrono_literals;

constexpr const char* kInput =
    "2024-05-01 10:00:00.000 Df coreaudiod[188:2e5f] [com.apple.coreaudio:AQ] Input format: 2 ch, 44100 Hz, lpcm, "
    "16-bit little-endian signed integer, from 24-bit source";

std::string input(std::string format) {
    return "2024-05-01 10:00:00.000 Df coreaudiod[188:2e5f] [com.apple.coreaudio:AQ] Input format: " + format;
}
std::string converter(std::string description) {
    return "2024-05-01 10:00:00.000 Df Player[77:1] [com.apple.coreaudio:conv] in process converter 0x1, from " +
           description;
}

TEST(AudioLogLine, Table) {
    struct Case {
        std::string line;
        std::optional<LineFormat> want;
    };
    const Case cases[] = {
        {kInput, LineFormat{188, 24, 44100}},
        {input("2 ch, 44100 Hz, aac, from 24-bit source"), std::nullopt},
        {input("2 ch, 44100 Hz, aach, from 24-bit source"), std::nullopt},
        {input("2 ch, 44100 Hz, qdm2, from 24-bit source"), std::nullopt},
        {input("2 ch, 44100 Hz, lpcm, from   24   -bit source"), LineFormat{188, 24, 44100}},
        {input("2 ch, 44100 Hz, lpcm"), LineFormat{188, std::nullopt, 44100}},
        {input("2 ch, 44100  Hz, lpcm"), std::nullopt},  // an empty word before " Hz"
        {input("2 ch, 4294967296 Hz, lpcm"), std::nullopt},
        {"x coreaudiod[abc:1] [com.apple.coreaudio:AQ] Input format: 2 ch, 44100 Hz, lpcm", std::nullopt},
        {"x coreaudiod[188] [com.apple.coreaudio:AQ] Input format: 2 ch, 44100 Hz, lpcm", std::nullopt},
        {"Filtering the log data using \"subsystem == ...\"", std::nullopt},
        {converter("2 ch, 44100 Hz, Int16, interleaved to 2 ch, 48000 Hz, Float32, deinterleaved"),
         LineFormat{77, 16, 44100}},
        {converter("2 ch, 48000 Hz, Float32 to 2 ch, 48000 Hz, Float32"), std::nullopt},
        {converter("2 ch, 48000 Hz, Float32 to 2 ch, 44100 Hz, Float32"), LineFormat{77, std::nullopt, 48000}},
        {converter("2 ch, 44100 Hz, lpcm, 24-bit big-endian signed integer to 2 ch, 44100 Hz, Float32"),
         LineFormat{77, 24, 44100}},
        {converter("2 ch, 44100 Hz, lpcm, 32-bit float to 2 ch, 44100 Hz, Float32"), std::nullopt},
        {converter("2 ch, 44100 Hz, Int24 to nothing"), LineFormat{77, 24, 44100}},
        {converter("2 ch, 44100 Hz, Float32 to nothing"), std::nullopt},
        {converter("2 ch, 44100 Hz, Int16"), std::nullopt},  // no " to "
    };
    for (const Case& c : cases) EXPECT_EQ(parse(c.line), c.want) << c.line;
}

TEST(AudioLogLine, NumbersBundlesAndNames) {
    EXPECT_EQ(read_u32("+42"), 42u);
    EXPECT_EQ(read_u32("4294967295"), 4294967295u);
    for (const char* bad : {"", "+", "-", "-1", "4294967296", "1 ", "0x1"}) EXPECT_EQ(read_u32(bad), std::nullopt) << bad;
    EXPECT_EQ(read_i32("-2147483648"), -2147483647 - 1);
    EXPECT_EQ(read_i32("2147483648"), std::nullopt);

    EXPECT_EQ(app_name("/Applications/Music.app/"), "Music");
    EXPECT_EQ(app_name("/Applications/.app"), "");
    EXPECT_EQ(app_name("/usr/bin"), std::nullopt);
    // This test runs from no application bundle.
    EXPECT_EQ(bundle_of(static_cast<std::int32_t>(::getpid())), std::nullopt);
    EXPECT_EQ(bundle_of(-1), std::nullopt);
    // Without a bundle, a program is told by its executable's path.
    EXPECT_EQ(program_of(static_cast<std::int32_t>(::getpid())), std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(program_of(-1), std::nullopt);

    EXPECT_TRUE(log_command().empty()) << "no tool on Linux logs the audio services' formats";
}

// A track from application A reported at t0, with lines given at offsets from it.
class TrackFormats : public ::testing::Test {
protected:
    const Instant t0 = Instant{} + 1000s;
    std::vector<std::string> logged;
    Formats formats{[this](const std::string& line) { logged.push_back(line); }};

    static State track(const char* title, const char* app = "com.a") {
        State s;
        s.available = s.playing = true;
        s.title = title;
        s.app = app;
        return s;
    }
    bool line_at(std::chrono::milliseconds at, std::uint32_t rate, std::optional<std::uint32_t> bits,
                 const std::string& bundle = "/Applications/A.app/", std::int32_t pid = 10) {
        return formats.line(bundle, pid, bits, rate, t0 + at);
    }
    static bool nobody(std::int32_t) { return false; }
};

TEST_F(TrackFormats, TheFirstLineWithABitDepthWithinFiveSecondsIsTheTracks) {
    formats.playing(track("one"), "/Applications/A.app/", t0);
    EXPECT_FALSE(line_at(500ms, 96000, std::nullopt));  // no bit depth: never chosen
    EXPECT_FALSE(line_at(1s, 44100, 16));
    EXPECT_FALSE(line_at(2s, 48000, 24));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "zov: format of the track: 48000 Hz ignored, its own is 44100 Hz");

    State s = track("one");
    formats.fill(s, nobody);
    EXPECT_EQ(s.sample_rate, 44100u);
    EXPECT_EQ(s.bit_depth, 16u);
    formats.tell();
    formats.tell();  // once per choice
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[1], "zov: format of the track (com.a): 44100 Hz Some(16)-bit, from A pid 10's line 1000 ms after it started");

    State untitled = s;
    untitled.title.reset();
    formats.fill(untitled, [](std::int32_t) { return true; });
    EXPECT_EQ(untitled.sample_rate, std::nullopt);
    EXPECT_EQ(untitled.bit_depth, std::nullopt);
    EXPECT_TRUE(untitled.others.empty());
}

TEST_F(TrackFormats, LateLinesAreHeldAndTeachTheLeadTime) {
    formats.playing(track("one"), "/Applications/A.app/", t0);
    EXPECT_TRUE(line_at(6s, 96000, 24));
    EXPECT_EQ(logged.back(),
              "zov: format line from A pid 10, 96000 Hz Some(24)-bit, 6000 ms into the track: held for the next track");
    formats.playing(track("two"), "/Applications/A.app/", t0 + 8s);
    ASSERT_EQ(formats.lead_times().count("/Applications/A.app/"), 1u);
    EXPECT_EQ(formats.lead_times().at("/Applications/A.app/"), 2s);
    // The held line is a candidate for the new track's format.
    State s = track("two");
    formats.fill(s, nobody);
    EXPECT_EQ(s.sample_rate, 96000u);

    // Later in that track, far from its end: the application's lead.
    EXPECT_TRUE(line_at(20s, 44100, 16));
    State playing = track("two");
    playing.duration = 200;
    playing.elapsed = 12;
    auto lead = formats.starts_now(playing, t0 + 20s, 0);
    ASSERT_TRUE(lead && std::holds_alternative<Formats::AppLead>(*lead));
    EXPECT_EQ(std::get<Formats::AppLead>(*lead).lead, 2s);
}

TEST_F(TrackFormats, AHeldLineNearTheEndGivesTheTimeLeft) {
    formats.playing(track("one"), "/Applications/A.app/", t0);
    State s = track("one");
    s.duration = 180;
    s.elapsed = 170;
    s.measured_at = 5000;
    auto lead = formats.starts_now(s, t0 + 10s, 5008);  // 8 s played since the report
    ASSERT_TRUE(lead && std::holds_alternative<Formats::EndsIn>(*lead));
    EXPECT_DOUBLE_EQ(std::get<Formats::EndsIn>(*lead).seconds, 2.0);
    s.playing = false;  // paused: no end is near, and no lead was learnt
    EXPECT_EQ(formats.starts_now(s, t0 + 10s, 5008), std::nullopt);
}

TEST_F(TrackFormats, OthersAreTheApplicationsThatOutputAudioHighestRateFirst) {
    // B was once reported as the player, so its bundle identifier is known.
    formats.playing(track("b's", "com.b"), "/Applications/B.app/", t0 - 100s);
    formats.playing(track("one"), "/Applications/A.app/", t0);
    line_at(1s, 48000, 16, "/Applications/B.app/", 20);
    line_at(1s, 96000, 24, "/Applications/C.app/", 30);
    line_at(1s, 44100, 16, "/Applications/D.app/", 40);
    bool b_plays = true;
    auto outputs = [&](std::int32_t pid) { return pid == 30 || (pid == 20 && b_plays); };
    auto others = formats.others(outputs);
    ASSERT_EQ(others.size(), 2u);
    EXPECT_EQ(others[0], (Other{std::nullopt, 96000}));
    EXPECT_EQ(others[1], (Other{"com.b", 48000}));
    b_plays = false;
    State s = track("one");
    formats.fill(s, outputs);
    EXPECT_EQ(s.others, (std::vector<Other>{{std::nullopt, 96000}}));
}

TEST_F(TrackFormats, TheRingKeepsSixtyFourLines) {
    formats.playing(track("one"), "/Applications/A.app/", t0);
    line_at(6s, 44100, 16);  // held, not chosen: only the ring knows it
    formats.playing(track("two"), "/Applications/A.app/", t0 + 8s);
    State s = track("two");
    formats.fill(s, nobody);
    EXPECT_EQ(s.sample_rate, 44100u);
    for (int i = 0; i < 64; ++i) line_at(9s, 48000, 16, "/Applications/Other.app/", 99);
    formats.fill(s, nobody);
    EXPECT_EQ(formats.lines().size(), 64u);
    EXPECT_EQ(s.sample_rate, std::nullopt);
}

// Formats from the streams players have open: the newest line of the player is what it
// plays, for every track however soon it follows the one before, also when the stream
// told its format a moment before the track's report or kept the one it had.
TEST_F(TrackFormats, FromStreamsATrackPlaysInItsPlayersNewestLineHoweverSoonItFollows) {
    formats.streams = true;
    auto rate_of = [&](const char* title) {
        State s = track(title);
        formats.fill(s, nobody);
        return s.sample_rate;
    };
    formats.playing(track("one"), "/Applications/A.app/", t0);
    line_at(200ms, 44100, 16);
    EXPECT_EQ(rate_of("one"), 44100u);
    // The next track's stream comes 1 s in, 300 ms before its report.
    line_at(1000ms, 96000, 24);
    EXPECT_EQ(rate_of("one"), 44100u) << "the line chosen for the track stays its own";
    formats.playing(track("two"), "/Applications/A.app/", t0 + 1300ms);
    EXPECT_EQ(rate_of("two"), 96000u);
    // A third, 1 s later, whose stream says its format after the report; a fourth that
    // keeps the stream as it was, in floating point.
    formats.playing(track("three"), "/Applications/A.app/", t0 + 2300ms);
    line_at(2500ms, 48000, std::nullopt);
    EXPECT_EQ(rate_of("three"), 48000u);
    formats.playing(track("four"), "/Applications/A.app/", t0 + 3300ms);
    State four = track("four");
    formats.fill(four, nobody);
    EXPECT_EQ(four.sample_rate, 48000u);
    EXPECT_EQ(four.bit_depth, std::nullopt);
}

}  // namespace format_test
}  // namespace
}  // namespace zov::now_playing::format
