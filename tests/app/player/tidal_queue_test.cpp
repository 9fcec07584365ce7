// Reading TIDAL's queue: whether a now-playing record shows a phone's entry, where in a
// playlist korvel made TIDAL stands, which songs a new playlist takes, what a set or an
// append has to do, which playlists of korvel's are left in an account, and how a time
// stamp reads (against epoch seconds worked out by hand).
#include <gtest/gtest.h>

#include <set>

#include "app/player/tidal_queue.h"

using namespace korvel::app;

namespace {

QueueEntry entry(std::int64_t uid, std::string title, std::string artist = "Band", std::optional<double> seconds = std::nullopt,
                 std::string service = "tidal") {
    QueueEntry e;
    e.uid = uid;
    e.service = std::move(service);
    e.id = std::to_string(100 + uid);
    e.title = std::move(title);
    e.artist = std::move(artist);
    e.duration = seconds;
    return e;
}

NowPlaying record(std::optional<std::string> title, std::optional<std::string> artist = "Band",
                  std::optional<double> seconds = std::nullopt) {
    NowPlaying r;
    r.playing = true;
    r.title = std::move(title);
    r.artist = std::move(artist);
    r.duration = seconds;
    return r;
}

std::vector<std::int64_t> uids(const std::vector<QueueEntry>& songs) {
    std::vector<std::int64_t> out;
    for (const QueueEntry& e : songs) out.push_back(e.uid);
    return out;
}

TEST(TidalQueueMatching, TitlesEqualOnceFoldedArtistsOneWithinTheOtherLengthsWithinTwoAndAHalfSeconds) {
    struct Row {
        NowPlaying shown;
        QueueEntry wanted;
        bool matches;
    };
    const std::vector<Row> rows = {
        {record("Song (Remastered)"), entry(1, "Song"), false},   // titles must be equal
        {record("Café"), entry(1, "cafe "), true},                // diacritics, case, trailing blank
        {record("  ÉTÉ"), entry(1, "ete"), true},
        {record("Cafe"), entry(1, "Caff"), false},
        {record("Song", "Artist A & Artist B"), entry(1, "Song", "Artist B"), true},
        {record("Song", "Artist B"), entry(1, "Song", "Artist A & Artist B"), true},  // the other way round
        {record("Song", "Beyoncé"), entry(1, "Song", "BEYONCE"), true},
        {record("Song", "Other"), entry(1, "Song", "Band"), false},
        {record("Song", std::nullopt), entry(1, "Song", "Band"), true},  // an empty artist matches any
        {record("Song", "Band"), entry(1, "Song", ""), true},
        {record("Song", "Band", 200.0), entry(1, "Song", "Band", 202.5), true},
        {record("Song", "Band", 202.6), entry(1, "Song", "Band", 200.0), false},
        {record("Song", "Band", 200.0), entry(1, "Song", "Band", 197.4), false},
        {record("Song", "Band", std::nullopt), entry(1, "Song", "Band", 200.0), true},  // a missing length passes
        {record("Song", "Band", 200.0), entry(1, "Song", "Band", std::nullopt), true},
        {record(std::nullopt), entry(1, ""), true},  // a missing title is the empty one
    };
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(TidalQueue::matches(rows[i].shown, rows[i].wanted), rows[i].matches) << "row " << i;
}

TEST(TidalQueuePlaying, SearchesFromThePositionToTheEndThenFromTheStart) {
    const std::vector<QueueEntry> list = {entry(1, "One"), entry(2, "Two"), entry(3, "One"), entry(4, "Four")};
    struct Row {
        const char* title;
        std::ptrdiff_t from;
        std::optional<std::size_t> found;
    };
    for (const Row& row : std::vector<Row>{
             {"One", 0, 0},
             {"One", 1, 2},    // two equal songs: the one at or after the position first
             {"One", 3, 0},    // none after: from the start
             {"Two", 9, 1},    // a position past the end searches the whole list
             {"Four", -4, 3},  // a negative one from the start
             {"Five", 0, std::nullopt},
         })
        EXPECT_EQ(TidalQueue::playing(record(row.title), list, row.from), row.found) << row.title << " from " << row.from;
    EXPECT_EQ(TidalQueue::playing(record("One"), {}, 0), std::nullopt);
}

TEST(TidalQueueSongs, TheEntryAndTheTidalSongsAfterItUpToAnotherServicesAtMostFifty) {
    std::vector<QueueEntry> sixty;
    for (int i = 0; i < 60; ++i) sixty.push_back(entry(10 + i, "T"));
    const std::vector<QueueEntry> fifty = TidalQueue::songs(entry(1, "First"), sixty);
    ASSERT_EQ(fifty.size(), 50u);
    EXPECT_EQ(fifty.front().uid, 1);
    EXPECT_EQ(fifty.back().uid, 58);
    EXPECT_EQ(uids(TidalQueue::songs(entry(1, "First"), {entry(2, "A", "x", {}, "apple"), entry(3, "B")})),
              (std::vector<std::int64_t>{1}));
    EXPECT_EQ(uids(TidalQueue::songs(entry(1, "First"), {entry(2, "A"), entry(3, "B"), entry(4, "C", "x", {}, "apple"), entry(5, "D")})),
              (std::vector<std::int64_t>{1, 2, 3}));
}

// Every outcome: a set sends "next" only for the next song of the playlist TIDAL plays,
// else makes a playlist; an append does nothing for that song, for the one TIDAL plays or
// for songs the prepared playlist holds already (compared by their whole list of uids),
// else makes a playlist.
TEST(TidalQueueStep, NextNothingOrAPlaylistByTheWholeListOfUids) {
    using Songs = std::optional<std::vector<QueueEntry>>;
    const std::vector<QueueEntry> current = {entry(1, "One"), entry(2, "Two"), entry(3, "Three")};
    const QueueEntry two = entry(2, "Two");
    const std::vector<QueueEntry> then = {entry(3, "Three")};
    const std::vector<QueueEntry> wanted = {two, entry(3, "Three")};
    struct Row {
        const char* what;
        bool set;
        Songs current;
        std::optional<std::size_t> at;
        bool tidalPlays;
        Songs prepared;
        TidalQueue::Step step;
    };
    const std::vector<Row> rows = {
        {"set, the next song while TIDAL plays", true, current, 0, true, std::nullopt, TidalQueue::Next{}},
        {"set, the next song while TIDAL doesn't play", true, current, 0, false, std::nullopt, TidalQueue::Playlist{wanted}},
        {"set, not the next song", true, current, 1, true, std::nullopt, TidalQueue::Playlist{wanted}},
        {"set, the last song playing", true, current, 2, true, std::nullopt, TidalQueue::Playlist{wanted}},
        {"set, no playlist known", true, std::nullopt, 0, true, std::nullopt, TidalQueue::Playlist{wanted}},
        {"set, nothing found playing", true, current, std::nullopt, true, std::nullopt, TidalQueue::Playlist{wanted}},
        {"set never looks at the prepared", true, std::nullopt, std::nullopt, true, wanted, TidalQueue::Playlist{wanted}},
        {"append, the next song while TIDAL plays", false, current, 0, true, std::nullopt, TidalQueue::Nothing{}},
        {"append, the next song, TIDAL not the player", false, current, 0, false, std::nullopt, TidalQueue::Playlist{wanted}},
        {"append, prepared with the same uids", false, std::nullopt, std::nullopt, false, wanted, TidalQueue::Nothing{}},
        {"append, the song itself plays", false, current, 1, true, std::nullopt, TidalQueue::Nothing{}},
        {"append, the song itself, TIDAL not the player", false, current, 1, false, std::nullopt, TidalQueue::Playlist{wanted}},
        {"append, not next but prepared the same", false, current, 2, true, wanted, TidalQueue::Nothing{}},
        {"append, neither next nor playing", false, current, 2, true, std::nullopt, TidalQueue::Playlist{wanted}},
        {"append, prepared in another order", false, std::nullopt, std::nullopt, false,
         std::vector<QueueEntry>{entry(3, "Three"), two}, TidalQueue::Playlist{wanted}},
        {"append, prepared with the first only", false, std::nullopt, std::nullopt, false, std::vector<QueueEntry>{two},
         TidalQueue::Playlist{wanted}},
        {"append, prepared with one more", false, std::nullopt, std::nullopt, false,
         std::vector<QueueEntry>{two, entry(3, "Three"), entry(4, "Four")}, TidalQueue::Playlist{wanted}},
        {"append, nothing prepared", false, std::nullopt, std::nullopt, true, std::nullopt, TidalQueue::Playlist{wanted}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(TidalQueue::step(row.set, two, then, row.current, row.at, row.tidalPlays, row.prepared), row.step) << row.what;
}

TEST(TidalQueueLeftovers, KeptIdsTheAccountListsFirstThenKorvelsByNameThenEveryKeptIdSorted) {
    const std::vector<TidalPlaylistInfo> mine = {
        {"a", "korvel phone", "Played from a phone through korvel."},
        {"b", "korvel phone", std::nullopt},  // the user's own, of the same name, without a description
        {"c", "Mine", std::nullopt},
        {"d", "renamed", std::nullopt},
        {"e", "korvel phone", "Played from a phone through korvel."},
    };
    struct Row {
        std::set<std::string> made;
        std::vector<std::string> deleted;
    };
    for (const Row& row : std::vector<Row>{
             {{}, {"a", "e"}},
             {{"z", "e", "d"}, {"d", "e", "a", "z"}},
             {{"b"}, {"b", "a", "e"}},  // taken only as recorded
         })
        EXPECT_EQ(TidalQueue::leftovers(mine, row.made), row.deleted);
    EXPECT_EQ(TidalQueue::leftovers({}, {"y", "x"}), (std::vector<std::string>{"x", "y"}));
}

TEST(TidalQueueParse, ReadsATimeStampWithOrWithoutFractionalSecondsAndNothingElse) {
    using std::chrono::milliseconds;
    const auto at = [](std::int64_t ms) { return std::chrono::system_clock::time_point(milliseconds(ms)); };
    const std::int64_t noon = 1777890030;  // 2026-05-04 10:20:30 UTC, in seconds since 1970
    struct Row {
        const char* text;
        std::optional<std::chrono::system_clock::time_point> read;
    };
    const std::vector<Row> rows = {
        {"2026-05-04T10:20:30Z", at(noon * 1000)},
        {"2026-05-04T10:20:30.250Z", at(noon * 1000 + 250)},
        {"2026-05-04T12:20:30+0200", at(noon * 1000)},
        {"2026-05-04T08:20:30.5-0200", at(noon * 1000 + 500)},
        {"2026-05-04 10:20:30Z", std::nullopt},
        {"2026-05-04T10:20:30+02:00", std::nullopt},
        {"20260504T102030Z", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(TidalQueue::parse(row.text), row.read) << row.text;
}

}  // namespace
