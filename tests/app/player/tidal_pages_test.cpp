// How TIDAL's browse pages read attribute values: ISO 8601 durations, versions, release
// dates, album types, streaming availability, playlist curators and paging links.
#include <gtest/gtest.h>

#include "app/player/tidal_pages.h"

using namespace korvel::app;
using AlbumType = BrowseItem::AlbumType;

// The whole text has to match: one part that can't be read makes the result nullopt, not the sum
// of the parts before it.
TEST(TidalPages, DurationsReadDaysHoursMinutesAndFractionalSeconds) {
    struct Row {
        std::optional<std::string> text;
        std::optional<double> seconds;
    };
    // Parts are added up as seconds: PT1H2M3.25S is 3600 + 120 + 3.25 = 3723.25, and P1DT1S is
    // 86400 + 1. A zero that was written (PT0S) stays apart from no value, while P and PT without
    // a number count as no value. The fractions used here are exact in binary, so the results can
    // be compared with plain equality.
    const Row rows[] = {
        {"PT3M25S", 205},       {"PT1H", 3600},        {"P1DT1S", 86401},   {"PT2.5S", 2.5},
        {"P2D", 172800},        {"PT0S", 0},           {"PT1H2M3.25S", 3723.25},
        {"P", std::nullopt},    {"PT", std::nullopt},  {std::nullopt, std::nullopt},
        {"PT1.5M", std::nullopt},  // a fraction only on the seconds
        {"P1W", std::nullopt},  {"P1Y", std::nullopt}, {"-PT1S", std::nullopt}, {"pt3m", std::nullopt},
        {"PT3M25S ", std::nullopt}, {"3:25", std::nullopt}, {"", std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(TidalPages::seconds(row.text), row.seconds) << row.text.value_or("(none)");
}

TEST(TidalPages, TitlesDatesAndTypesAreReadFromWhatTheServiceSays) {
    // Spaces and tabs are trimmed from the version, and one that is then empty adds no brackets. A
    // newline is not trimmed, as the last case shows.
    EXPECT_EQ(TidalPages::titled("Song", " Remastered\t"), "Song (Remastered)");
    EXPECT_EQ(TidalPages::titled("Song", " \t "), "Song");
    EXPECT_EQ(TidalPages::titled("Song", std::nullopt), "Song");
    EXPECT_EQ(TidalPages::titled("Song", "\nDemo"), "Song (\nDemo)");

    struct Date {
        std::optional<std::string> text;
        bool kept;
    };
    // A date is kept unchanged or dropped whole, never shortened: a time after the day or a
    // missing day gives nullopt, not the year alone.
    for (const Date& d : {Date{"2019", true}, Date{"2019-04-05", true}, Date{"2019-4-5", false}, Date{"19", false},
                          Date{"2019-04", false}, Date{"2019-04-05T00:00", false}, Date{std::nullopt, false}})
        EXPECT_EQ(TidalPages::released(d.text), d.kept ? d.text : std::nullopt) << d.text.value_or("(none)");

    struct Kind {
        std::optional<std::string> type;
        std::string title;
        AlbumType album;
    };
    // SINGLE, EP and COMPILATION win over the title, so the single "Live at Wembley" stays a
    // single. With ALBUM or no type the title decides: " - EP" counts only at the very end, where
    // even a trailing space spoils it, and "live" counts in either case but not inside a word such
    // as "Alive" or "Deliver".
    const Kind kinds[] = {
        {"SINGLE", "Live at Wembley", AlbumType::single},  {"EP", "A", AlbumType::ep},
        {"COMPILATION", "A", AlbumType::compilation},      {"ALBUM", "Songs - EP", AlbumType::ep},
        {std::nullopt, "Songs (Live)", AlbumType::live},   {"ALBUM", "Songs [LIVE edition]", AlbumType::live},
        {"ALBUM", "LIVE IN Oslo", AlbumType::live},        {"ALBUM", "Alive at last", AlbumType::album},
        {"ALBUM", "Deliver Us", AlbumType::album},         {std::nullopt, "Songs - EP ", AlbumType::album},
    };
    for (const Kind& k : kinds) {
        TidalAttributes a;
        a.albumType = k.type;
        a.title = k.title;
        EXPECT_EQ(TidalPages::albumType(a), k.album) << k.title;
    }
}

TEST(TidalPages, SongsStreamByTheirAvailabilityAndPlaylistsHaveTheirCurators) {
    TidalAttributes a;
    EXPECT_TRUE(TidalPages::playable(a));
    // An empty list differs from an absent one: without the attribute a song counts as playable,
    // with an empty list it doesn't.
    a.availability = std::vector<std::string>{};
    EXPECT_FALSE(TidalPages::playable(a));
    a.availability = std::vector<std::string>{"DJ", "STREAM"};
    EXPECT_TRUE(TidalPages::playable(a));

    a.playlistType = "MIX";
    EXPECT_EQ(TidalPages::curator(a), std::nullopt);
    a.description = "Made for you";
    EXPECT_EQ(TidalPages::curator(a), "Made for you");
    // The description set above stays in place from here on, so these cases show that the playlist
    // type decides whether it is used.
    a.playlistType = "EDITORIAL";
    EXPECT_EQ(TidalPages::curator(a), "TIDAL");
    a.playlistType = "USER";
    EXPECT_EQ(TidalPages::curator(a), std::nullopt);
}

TEST(TidalPages, AListGoesOnOnlyWithBothANextLinkAndACursor) {
    struct Row {
        std::optional<TidalLinks> links;
        std::optional<std::string> cursor;
    };
    const Row rows[] = {
        {std::nullopt, std::nullopt},
        {TidalLinks{std::nullopt, TidalLinks::Meta{"c"}}, std::nullopt},
        {TidalLinks{"/next", std::nullopt}, std::nullopt},
        {TidalLinks{"/next", TidalLinks::Meta{std::nullopt}}, std::nullopt},
        {TidalLinks{"/next", TidalLinks::Meta{"c"}}, "c"},
    };
    for (const Row& row : rows) EXPECT_EQ(TidalPages::nextCursor(row.links), row.cursor);
}

TEST(TidalPages, StreamableTracksAreTheMainDataThatMayStream) {
    // Tracks 1 and 2 state no availability and count as streamable; 4 has an empty list and 5 only
    // a lower-case "stream", which doesn't match. The video and the album drop out by type, and
    // track 8 because it is in "included", not in "data".
    const TidalDocument document = TidalDocument::decode(R"({"data":[
        {"id":"1","type":"tracks"},
        {"id":"2","type":"tracks","attributes":{}},
        {"id":"3","type":"tracks","attributes":{"availability":["DJ","STREAM"]}},
        {"id":"4","type":"tracks","attributes":{"availability":[]}},
        {"id":"5","type":"tracks","attributes":{"availability":["DJ","stream"]}},
        {"id":"6","type":"videos"},
        {"id":"7","type":"albums","attributes":{"availability":["STREAM"]}}],
        "included":[{"id":"8","type":"tracks","attributes":{}}]})");
    EXPECT_EQ(TidalPages::streamable(document), (std::set<std::string>{"1", "2", "3"}));
    EXPECT_TRUE(TidalPages::streamable(TidalDocument::empty()).empty());
}
