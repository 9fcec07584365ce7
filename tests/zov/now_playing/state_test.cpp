// The now-playing snapshot read from the adapter's payloads, written as JSON, compared
// track by track, and the ISO 8601 time texts both ways (dates checked against the
// system's `date -u`).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json.h"
#include "zov/now_playing/state.h"

namespace zov::now_playing {
namespace {
namespace state_test {

namespace json = korvel::json;

// Parses the text and hands the value to State::payload as it is, so a case can also pass an array
// or null at the top level instead of an object.
State read(const char* text) { return State::payload(json::parse(text)); }

TEST(NowPlayingPayload, ReadsEveryMemberAndItsFallbacks) {
    // The times come only in microseconds here, so this payload exercises the fallback members:
    // 200000000 becomes 200.0 seconds and 1500000 becomes 1.5.
    State s = read(R"({"title":"T","artist":"A","album":"B","genre":"G","playing":true,
        "durationMicros":200000000,"elapsedTimeMicros":1500000,"bundleIdentifier":"org.mpris.MediaPlayer2.mpv",
        "trackNumber":7,"uniqueIdentifier":"/track/1","processIdentifier":4242,"timestampEpochMicros":1714550400000000})");
    EXPECT_TRUE(s.available);
    EXPECT_TRUE(s.playing);
    EXPECT_EQ(s.title, "T");
    EXPECT_EQ(s.artist, "A");
    EXPECT_EQ(s.album, "B");
    EXPECT_EQ(s.genre, "G");
    EXPECT_EQ(s.duration, 200.0);
    EXPECT_EQ(s.elapsed, 1.5);
    EXPECT_EQ(s.app, "org.mpris.MediaPlayer2.mpv");
    EXPECT_EQ(s.track_number, 7u);
    EXPECT_EQ(s.id, "/track/1");
    EXPECT_EQ(s.pid, 4242);
    EXPECT_EQ(s.measured_at, 1714550400.0);
    // The payload carries no timestamp text, so the text is made from the epoch microseconds:
    // 1714550400000000 is 1714550400 seconds, written in UTC with a Z.
    EXPECT_EQ(s.timestamp, "2024-05-01T08:00:00Z");

    // Seconds win over microseconds; a timestamp text gives the clock.
    State t = read(R"({"duration":3.5,"durationMicros":1,"elapsedTime":2,"elapsedTimeMicros":1,
        "timestamp":"2024-05-01T10:00:00+02:00"})");
    EXPECT_EQ(t.duration, 3.5);
    EXPECT_EQ(t.elapsed, 2.0);
    // The text is kept exactly as the player gave it, offset included; only measured_at is brought
    // to UTC, where 10:00 at +02:00 is 08:00.
    EXPECT_EQ(t.timestamp, "2024-05-01T10:00:00+02:00");
    EXPECT_EQ(t.measured_at, 1714550400.0);
}

TEST(NowPlayingPayload, MistypedOrOutOfRangeMembersCountAsAbsent) {
    struct Case {
        const char* payload;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        bool (*check)(const State&);
    };
    // One bad member is dropped on its own and never makes the whole payload fail. The process id
    // 4294967296 is 2^32, one more than 32 bits can hold, and must come out absent instead of
    // wrapping to 0, while -5 fits and is kept. A numeric identifier turns into text. An
    // unreadable timestamp keeps its text but gives no measured_at. A payload that is not an
    // object still counts as available, with nothing else known.
    const Case cases[] = {
        {R"({"uniqueIdentifier":1234})", [](const State& s) { return s.id == "1234"; }},
        {R"({"trackNumber":-1})", [](const State& s) { return !s.track_number; }},
        {R"({"trackNumber":2.5})", [](const State& s) { return !s.track_number; }},
        {R"({"processIdentifier":4294967296})", [](const State& s) { return !s.pid; }},
        {R"({"processIdentifier":-5})", [](const State& s) { return s.pid == -5; }},
        {R"({"playing":"yes","title":3,"duration":"1"})",
         [](const State& s) { return !s.playing && !s.title && !s.duration; }},
        {R"({"timestampEpochMicros":0})", [](const State& s) { return s.timestamp == "1970-01-01T00:00:00Z"; }},
        {R"({"timestampEpochMicros":-1000000})", [](const State& s) { return s.timestamp == "1969-12-31T23:59:59Z"; }},
        {R"({"timestamp":"not a time"})", [](const State& s) { return s.timestamp && !s.measured_at; }},
        {R"([1,2])", [](const State& s) { return s.available && !s.title && !s.playing; }},
        {R"(null)", [](const State& s) { return s.available && !s.title; }},
    };
    for (const Case& c : cases) EXPECT_TRUE(c.check(read(c.payload))) << c.payload;
}

TEST(NowPlayingState, JsonIsSortedOmitsPrivateFieldsAndWritesNonFiniteAsNull) {
    State s;
    s.available = true;
    s.title = "T";
    // JSON has no way to write infinity, so the duration comes out as null, just like one that was
    // never set.
    s.duration = std::numeric_limits<double>::infinity();
    // The process id and measured_at are set only to show that neither appears in the text
    // expected below.
    s.pid = 12;
    s.measured_at = 5;
    s.others = {{"com.b", 96000}, {std::nullopt, 48000}};
    EXPECT_EQ(json::write(to_json(s)),
              R"({"album":null,"app":null,"app_name":null,"artist":null,"artwork":false,"available":true,)"
              R"("bit_depth":null,"duration":null,"elapsed":null,"genre":null,"id":null,)"
              R"("others":[{"app":"com.b","sample_rate":96000},{"app":null,"sample_rate":48000}],)"
              R"("playing":false,"sample_rate":null,"timestamp":null,"title":"T","track_number":null})");
    // An identity with nothing in it is still written as an object with all its members, whereas
    // the unset identity above left no key at all, not even a null.
    s.identity = identity::Identity{};
    EXPECT_EQ(json::write(to_json(s)["identity"]),
              R"({"album":null,"album_name":null,"artist":null,"artist_by_name":false,"artist_name":null,)"
              R"("compilation":null,"pending":false,"track":null,"track_name":null})");
}

TEST(NowPlayingState, TheJsonFormReadsBackAsTheSameState) {
    // The process id stays unset in this state because to_json does not write it, so a value could
    // not survive the round trip.
    State s;
    s.available = s.playing = s.artwork = true;
    s.title = "Caf\u00e9";
    s.artist = "A";
    s.album = "B";
    s.duration = 212.5;
    s.elapsed = 3.25;
    s.timestamp = "2026-12-16T17:00:00Z";
    // This has no member in the JSON either. It must name the same instant as the timestamp text,
    // from which a state read back can recover it.
    s.measured_at = 1797440400;  // date -u -d 2026-12-16T17:00:00Z +%s
    s.app = "org.mpris.MediaPlayer2.mpv";
    s.track_number = 7;
    s.genre = "Jazz";
    s.id = "42";
    s.sample_rate = 96000;
    s.bit_depth = 24;
    s.others = {{"com.b", 44100}, {std::nullopt, 48000}};
    s.app_name = "mpv";
    // Filled by position: track, album, artist, artist_by_name, compilation, pending, then the
    // track, album and artist names. Reordering the fields of Identity would silently shift these
    // values, and the expected text below would catch it.
    s.identity = identity::Identity{"apple:1", "apple-album:2", "name:a", true, false, true, "name:caf\u00e9", "name:b", "name:a"};
    EXPECT_EQ(json::write(to_json(s)),
              R"({"album":"B","app":"org.mpris.MediaPlayer2.mpv","app_name":"mpv","artist":"A","artwork":true,)"
              R"("available":true,"bit_depth":24,"duration":212.5,"elapsed":3.25,"genre":"Jazz","id":"42",)"
              R"("identity":{"album":"apple-album:2","album_name":"name:b","artist":"name:a","artist_by_name":true,)"
              R"("artist_name":"name:a","compilation":false,"pending":true,"track":"apple:1","track_name":"name:café"},)"
              R"("others":[{"app":"com.b","sample_rate":44100},{"app":null,"sample_rate":48000}],"playing":true,)"
              R"("sample_rate":96000,"timestamp":"2026-12-16T17:00:00Z","title":"Café","track_number":7})");
    EXPECT_EQ(read_json(to_json(s)), s);
    EXPECT_EQ(read_json(to_json(State{})), State{});
    // What does not read counts as absent.
    const State odd = read_json(json::parse(R"({"title":5,"sample_rate":-1,"bit_depth":4294967296,"others":{},"playing":"yes"})"));
    // Unlike State::payload, read_json does not mark the result available by itself, so with no
    // such member in the text the state equals a default one.
    EXPECT_EQ(odd, State{});
}

TEST(NowPlayingState, SameTrackTable) {
    auto st = [](std::optional<std::string> app, std::optional<std::string> title, std::optional<std::string> artist,
                 std::optional<std::string> album, std::optional<std::string> id) {
        State s;
        s.app = app, s.title = title, s.artist = artist, s.album = album, s.id = id;
        return s;
    };
    struct Case {
        State a, b;
        bool same;
    };
    // Application, title and artist must be equal, and two absent values count as equal. Album and
    // id tell tracks apart only when both sides have them. The relation is therefore not
    // transitive: ids "1" and "2" each match a state without an id, yet not each other.
    const Case cases[] = {
        {st("p", "t", "a", "b", "1"), st("p", "t", "a", "b", "1"), true},
        {st("p", "t", "a", "b", "1"), st("p", "t", "a", std::nullopt, std::nullopt), true},  // album, id loose
        {st("p", "t", "a", "b", "1"), st("p", "t", "a", "c", "1"), false},
        {st("p", "t", "a", "b", "1"), st("p", "t", "a", "b", "2"), false},
        {st("p", "t", std::nullopt, "b", "1"), st("p", "t", "a", "b", "1"), false},  // artist strict
        {st(std::nullopt, "t", "a", {}, {}), st(std::nullopt, "t", "a", {}, {}), true},
        {st("p", "t", "a", {}, {}), st("q", "t", "a", {}, {}), false},
        {State{}, State{}, true},
    };
    // Both orders are checked because a missing album or id must be forgiven on whichever side it
    // is missing.
    for (const Case& c : cases) {
        EXPECT_EQ(State::same_track(c.a, c.b), c.same);
        EXPECT_EQ(State::same_track(c.b, c.a), c.same);
    }
}

TEST(TimeText, IsoMatchesTheSystemCalendar) {
    struct Case {
        double seconds;
        const char* text;
    };
    // Fractions are rounded down, not towards zero, so -0.5 falls in the last second of 1969. The
    // table also covers a leap day in a century year, both ends of the four-digit years, and NaN,
    // which gives the epoch.
    const Case cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {0.999, "1970-01-01T00:00:00Z"},
        {-0.5, "1969-12-31T23:59:59Z"},
        {1714550400, "2024-05-01T08:00:00Z"},
        {951782400, "2000-02-29T00:00:00Z"},
        {-62135596800, "0001-01-01T00:00:00Z"},
        {253402300799, "9999-12-31T23:59:59Z"},
        {std::nan(""), "1970-01-01T00:00:00Z"},
    };
    for (const Case& c : cases) EXPECT_EQ(iso(c.seconds), c.text) << c.seconds;
}

TEST(TimeText, UnixReadsZonesAndRefusesMalformedTexts) {
    struct Case {
        const char* text;
        std::optional<double> seconds;
    };
    // The offset is subtracted to reach UTC: 06:30 at -0130 is 06:30 plus 1:30, or 08:00. The
    // colon in the offset is optional but its four digits are not. Fractions of a second are kept
    // here, though iso drops them.
    const Case cases[] = {
        {"2024-05-01T08:00:00Z", 1714550400},
        {"2024-05-01T10:00:00+02:00", 1714550400},
        {"2024-05-01T06:30:00-0130", 1714550400},
        {"2024-05-01T08:00:00.25Z", 1714550400.25},
        {"+2024-+05-+01T08:00:00Z", 1714550400},
        {"2023-13-01T00:00:00Z", 1704067200},  // month 13: January 2024
        {"1969-12-31T23:59:59Z", -1},
        {"2024-05-01 08:00:00Z", std::nullopt},    // no T
        {"2024-05-01T08:00:00+2:00", std::nullopt},  // offset not four digits
        {"2024-05-01T08:00:00", std::nullopt},     // no zone
        {"2024-05-01T08:00Z", std::nullopt},       // no seconds
        {"-05-01T08:00:00Z", std::nullopt},        // empty year
        {"2024-+-01T08:00:00Z", std::nullopt},     // a sign without digits
        {"2024-05-01T08:00:0xZ", std::nullopt},
    };
    // The doubles are compared exactly, which works because .25 has an exact binary form; a
    // fraction such as .1 would not.
    for (const Case& c : cases) EXPECT_EQ(queue::unix(c.text), c.seconds) << c.text;
}

}  // namespace state_test
}  // namespace
}  // namespace zov::now_playing
