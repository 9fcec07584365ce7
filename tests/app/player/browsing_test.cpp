// The page builders: slices and where the next page starts, the sections each builder
// makes, the catalogue id and library questions, release dates (checked against Unix
// times worked out apart) and playlist items.
#include <gtest/gtest.h>

#include "app/player/browsing.h"
#include "base/json.h"

using namespace korvel::app;
using namespace std::chrono_literals;

namespace {

// Items whose id is their place in the list, written as decimal text, so a slice can be checked by
// the id it begins with: the item at offset 100 of numbered(250) has id "100". `first` shifts the
// ids without changing the count, and a count of 0 gives an empty list.
std::vector<BrowseItem> numbered(int count, BrowseItem::Kind kind = BrowseItem::Kind::song, int first = 0) {
    std::vector<BrowseItem> out;
    for (int i = first; i < first + count; ++i) {
        BrowseItem item;
        item.kind = kind;
        item.service = "apple";
        item.id = std::to_string(i);
        item.title = "T" + std::to_string(i);
        out.push_back(item);
    }
    return out;
}

// Keeps the order and any repeats, so a whole list can be compared in one expectation.
std::vector<std::string> ids(const std::vector<BrowseItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.id);
    return out;
}

// "id:count:more" for each section, more "-" when none.
std::string shape(const BrowsePage& page) {
    // A page without sections gives "", while a section without items still shows, as in
    // "songs:0:-". The tests below rely on that difference to tell a section left out from one
    // kept empty.
    std::string out;
    for (const auto& s : page.sections)
        out += (out.empty() ? "" : " ") + s.id + ":" + std::to_string(s.items.size()) + ":" +
               (s.more ? std::to_string(*s.more) : "-");
    return out;
}

}  // namespace

TEST(Browsing, ASliceSaysWhereTheNextPageStarts) {
    const auto items = numbered(250);
    // `offset` is where the page was asked to start and `allLoaded` tells whether `items` is the
    // whole list or only what the service has given so far. `first` and `count` describe the
    // expected items, and `more` the next offset.
    struct Row {
        std::int64_t offset;
        bool allLoaded;
        int first;  // -1: no items
        std::size_t count;
        std::optional<std::int64_t> more;
    };
    // With 250 items and pages of 100, offset 100 ends at 200 and continues there. Offset 200 has
    // 50 items left: with everything loaded that is the end, otherwise the next page starts at
    // 250, the number of items loaded. A negative offset counts as 0.
    const std::vector<Row> rows = {
        {100, true, 100, 100, 200},
        {200, true, 200, 50, std::nullopt},
        {200, false, 200, 50, 250},  // the service has more: continue where the loaded end
        {-5, true, 0, 100, 100},
        {0, true, 0, 100, 100},
        {150, true, 150, 100, std::nullopt},  // the page ends exactly at the end
        {250, false, -1, 0, std::nullopt},    // past the end: nothing, and no next page
        {9999, true, -1, 0, std::nullopt},
    };
    for (const Row& row : rows) {
        const Browsing::Slice got = Browsing::slice(items, row.offset, 100, row.allLoaded);
        // Has to be fatal: were the slice wrongly empty, front() below would read from an empty
        // vector.
        ASSERT_EQ(got.items.size(), row.count) << row.offset;
        if (row.count > 0) {
            EXPECT_EQ(got.items.front().id, std::to_string(row.first)) << row.offset;
        }
        EXPECT_EQ(got.more, row.more) << row.offset << (row.allLoaded ? " loaded" : " more to load");
    }
}

// Each row calls one builder and compares the page's shape, which covers the section ids, their
// order, their sizes and the next offsets. Titles and the page's own fields aren't part of the
// shape, so they are checked after the loop.
TEST(Browsing, EachBuilderMakesItsSections) {
    struct Row {
        const char* what;
        BrowsePage page;
        const char* shape;
    };
    // The first two groups stay empty and are left out, yet the third is still named by its index,
    // "group-2". Were the numbers given after the empty ones are dropped, it would be "group-0".
    std::vector<Browsing::Group> groups(3);
    groups[2].items = numbered(2);
    // More groups than a page takes: of the 25, those numbered 0 to 19 are kept. Only the first
    // has an id and a title of its own, so the others show the names the builder makes up.
    std::vector<Browsing::Group> many(25);
    for (auto& g : many) g.items = numbered(1);
    many[0].id = "made-for-you";
    many[0].title = "Made for you";
    // Search takes songs, albums, artists and playlists in that order but shows artists first, so
    // the counts 1, 2, 3 and 4 would reveal two lists swapped. A full page promises another: 25
    // songs at offset 50 give 75, while 24 give none; for the library the full page is 100. An
    // artist's albums come in as one whole list and are sliced inside: 150 at offset 100 leave 50,
    // and with more to load the next page starts at 150.
    const std::vector<Row> rows = {
        {"search: 25 songs at 50 continue at 75", Browsing::search(numbered(25), {}, {}, {}, 50), "songs:25:75"},
        {"search: 24 songs end", Browsing::search(numbered(24), {}, {}, {}, 50), "songs:24:-"},
        {"search: 30 songs show 25", Browsing::search(numbered(30), {}, {}, {}, 0), "songs:25:25"},
        {"search: nothing found", Browsing::search({}, {}, {}, {}, 0), ""},
        {"search: artists only", Browsing::search({}, {}, numbered(3), {}, 0), "artists:3:-"},
        {"search: every kind, in order",
         Browsing::search(numbered(1), numbered(2), numbered(3), numbered(4), 0),
         "artists:3:- albums:2:- songs:1:- playlists:4:-"},
        {"library: 100 items continue", Browsing::library("library-albums", numbered(100), 0), "albums:100:100"},
        {"library: 99 items end", Browsing::library("library-playlists", numbered(99), 200), "playlists:99:-"},
        {"library: songs", Browsing::library("library-songs", numbered(1), 0), "songs:1:-"},
        {"library: an unknown kind is songs", Browsing::library("library-videos", {}, 0), "songs:0:-"},
        {"library: artists", Browsing::library("library-artists", numbered(100), 100), "artists:100:200"},
        {"recommendations: empty groups keep their numbers", Browsing::recommendations(groups), "group-2:2:-"},
        {"recommendations: at most 20", Browsing::recommendations(many),
         "made-for-you:1:- group-1:1:- group-2:1:- group-3:1:- group-4:1:- group-5:1:- group-6:1:- group-7:1:- "
         "group-8:1:- group-9:1:- group-10:1:- group-11:1:- group-12:1:- group-13:1:- group-14:1:- group-15:1:- "
         "group-16:1:- group-17:1:- group-18:1:- group-19:1:-"},
        {"charts: the empty ones left out", Browsing::charts(numbered(3), {}, numbered(2)), "songs:3:- playlists:2:-"},
        {"artist at 0: 150 albums, none left", Browsing::artist("A", std::nullopt, numbered(5), numbered(150), false,
                                                                  numbered(4), 0),
         "top-songs:5:- albums:100:100 similar:4:-"},
        {"artist at 100: the other 50 alone", Browsing::artist("A", std::nullopt, numbered(5), numbered(150), false,
                                                                 numbered(4), 100),
         "albums:50:-"},
        {"artist at 100 with more to load", Browsing::artist("A", std::nullopt, {}, numbered(150), true, {}, 100),
         "albums:50:150"},
        {"artist past its albums: the empty section stays", Browsing::artist("A", std::nullopt, {}, numbered(3), false, {}, 100),
         "albums:0:-"},
        {"artist with nothing at 0", Browsing::artist("A", std::nullopt, {}, {}, false, {}, 0), ""},
    };
    // shape() returns a std::string, so this compares the text and not the two pointers.
    for (const Row& row : rows) EXPECT_EQ(shape(row.page), row.shape) << row.what;

    // Titles, and what the pages carry besides their sections.
    const BrowsePage found = Browsing::search(numbered(1), numbered(1), numbered(1), numbered(1), 0);
    std::vector<std::string> titles;
    for (const auto& s : found.sections) titles.push_back(s.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Artists", "Albums", "Songs", "Playlists"}));
    EXPECT_EQ(found.title, std::nullopt);
    // A group without a title gets the general one, a group with a title keeps it.
    EXPECT_EQ(Browsing::recommendations(groups).sections[0].title, "For you");
    EXPECT_EQ(Browsing::recommendations(many).sections[0].title, "Made for you");
    const BrowsePage charts = Browsing::charts(numbered(1), numbered(1), numbered(1));
    EXPECT_EQ(charts.sections[0].title, "Top songs");
    EXPECT_EQ(charts.sections[1].title, "Top albums");
    EXPECT_EQ(charts.sections[2].title, "Top playlists");
    // A later page of an artist still carries the name and the artwork, though of the sections
    // only the albums remain. Its first id, "100", shows that the slice was cut from the whole
    // list.
    const BrowsePage later = Browsing::artist("Band", "https://art.example/b.jpg", {}, numbered(150), false, {}, 100);
    EXPECT_EQ(later.title, "Band");
    EXPECT_EQ(later.artwork, "https://art.example/b.jpg");
    EXPECT_EQ(later.subtitle, std::nullopt);
    EXPECT_EQ(ids(later.sections[0].items).front(), "100");
    // With one list filled, its section comes first: at offset 0 empty albums are left out, unlike
    // on later pages, where the empty section stays.
    EXPECT_EQ(Browsing::artist("Band", std::nullopt, numbered(1), {}, false, {}, 0).sections[0].title, "Top songs");
    EXPECT_EQ(Browsing::artist("Band", std::nullopt, {}, {}, false, numbered(1), 0).sections[0].title, "Similar artists");
}

// The builder walks the ids asked for and looks each one up in what was found. An id that wasn't
// found is skipped, as "9" is here, and an id asked for twice appears twice, so "3", "9", "2",
// "1", "3" becomes 3, 2, 1, 3.
TEST(Browsing, SongsComeInTheOrderAskedAndItemsAreLeftAsTheCallerMadeThem) {
    auto found = numbered(3, BrowseItem::Kind::song, 1);  // ids 1, 2, 3
    found[1].playable = false;
    found[1].why = "Not here.";
    // Shares id "1" with found[0] under another title. The page must show "T1", so the first item
    // of an id wins over later ones.
    BrowseItem twin = found[0];
    twin.title = "a later item of the same id";
    found.push_back(twin);
    const BrowsePage page = Browsing::songs({"3", "9", "2", "1", "3"}, found);
    // Fatal, since the lines below index sections[0].
    ASSERT_EQ(page.sections.size(), 1u);
    EXPECT_EQ(page.sections[0].id, "songs");
    EXPECT_EQ(page.sections[0].title, "Songs");
    EXPECT_EQ(ids(page.sections[0].items), (std::vector<std::string>{"3", "2", "1", "3"}));
    // Compares the whole item, so `playable` and `why`, set above, have to come through unchanged.
    EXPECT_EQ(page.sections[0].items[1], found[1]);
    EXPECT_EQ(page.sections[0].items[2].title, "T1");
    // When none of the ids is found the section is still there, empty.
    EXPECT_EQ(shape(Browsing::songs({"7"}, found)), "songs:0:-");
}

TEST(Browsing, CatalogueIdsAndLibraryRequestsAreToldApart) {
    const json::Value none = json::Value::object();
    // `parameters` is what came along with the id, and nullopt there differs from an empty object:
    // without parameters even "123" gives nothing, with empty ones it is taken as a catalogue id.
    // An `expected` of nullopt means no catalogue id could be told.
    struct IdRow {
        const char* what;
        std::string id;
        std::optional<json::Value> parameters;
        std::optional<std::string> expected;
    };
    // A catalogId may be text or a number and comes back as text either way, 789 as "789". An id
    // among the parameters counts unless isLibrary is true; in that row "i.xyz" isn't a number
    // either, so nothing is left. A value that doesn't pass as a catalogue id is passed over,
    // which is how "x" gives way to "55".
    const std::vector<IdRow> idRows = {
        {"no parameters", "123", std::nullopt, std::nullopt},
        {"empty parameters, a catalogue id", "123", none, "123"},
        {"catalogId as text wins", "l.abc", json::Value{{"catalogId", "456"}}, "456"},
        {"catalogId as a number", "l.abc", json::Value{{"catalogId", 789}}, "789"},
        {"library id with a catalogue id under id", "i.xyz", json::Value{{"id", "321"}}, "321"},
        {"the same, marked as library", "i.xyz", json::Value{{"id", "321"}, {"isLibrary", true}}, std::nullopt},
        {"isLibrary false keeps id", "i.xyz", json::Value{{"id", 321}, {"isLibrary", false}}, "321"},
        {"21 digits never pass", std::string(21, '1'), json::Value{{"catalogId", std::string(21, '2')}}, std::nullopt},
        {"20 digits pass", std::string(20, '1'), none, std::string(20, '1')},
        {"a bad catalogId falls back on the id", "55", json::Value{{"catalogId", "x"}}, "55"},
    };
    for (const auto& row : idRows) EXPECT_EQ(Browsing::catalogID(row.id, row.parameters), row.expected) << row.what;
    // A catalogue id is 1 to 20 ASCII digits. The longest one accepted here has 20; 21 digits, a
    // sign, a space in front, a letter or bytes outside ASCII are refused.
    for (const char* yes : {"0", "12345678901234567890"}) EXPECT_TRUE(Browsing::isCatalogID(yes)) << yes;
    for (const char* no : {"", "123456789012345678901", "12a", "-1", " 1", "\xd9\xa1"}) EXPECT_FALSE(Browsing::isCatalogID(no)) << no;

    struct LibraryRow {
        const char* kind;
        std::optional<std::string> id;
        bool library;
    };
    // A kind beginning with "library-" is a library request whatever the id. For an album,
    // playlist or artist the id decides by its prefix, except that "l." followed by a whole number
    // that fits 64 bits, with at most one sign, isn't one: "l.-42" is a number, "l.--1" and a bare
    // "l." are not. A song or a search isn't a library request even with such an id.
    const std::vector<LibraryRow> libraryRows = {
        {"library-songs", std::nullopt, true},
        {"library-anything", "123", true},
        {"album", "l.123", false},
        {"album", "l.-42", false},
        {"album", "l.+42", false},
        {"album", "l.abc", true},
        {"album", "l.", true},
        {"album", "l.99999999999999999999", true},  // past 64 bits: not a number
        {"album", "l.--1", true},
        {"playlist", "p.abc", true},
        {"artist", "r.abc", true},
        {"album", "123", false},
        {"album", std::nullopt, false},
        {"song", "l.abc", false},
        {"search", "p.abc", false},
    };
    for (const auto& row : libraryRows)
        EXPECT_EQ(Browsing::cloudLibrary(row.kind, row.id), row.library) << row.kind << " " << row.id.value_or("none");
}

TEST(Browsing, DatesArtworkAndPlaylistItems) {
    using std::chrono::sys_seconds;
    // 2021-03-04 23:30 at five hours west of Greenwich is 2021-03-05 04:30 UTC (1614918600).
    EXPECT_EQ(Browsing::released(sys_seconds{1614918600s}), "2021-03-05");
    EXPECT_EQ(Browsing::released(sys_seconds{0s}), "1970-01-01");
    // Dates are given for the years 1 to 9999, padded to four digits. Both ends are tested on the
    // last second inside and the first one outside.
    EXPECT_EQ(Browsing::released(sys_seconds{253402300799s}), "9999-12-31");
    EXPECT_EQ(Browsing::released(sys_seconds{253402300800s}), std::nullopt);  // the year 10000
    EXPECT_EQ(Browsing::released(sys_seconds{-62135596800s}), "0001-01-01");
    EXPECT_EQ(Browsing::released(sys_seconds{-62135596801s}), std::nullopt);  // the year 0
    EXPECT_EQ(Browsing::released(std::nullopt), std::nullopt);

    // Only http and https addresses come through, with the scheme in lower case and a space
    // written as %20. Any other scheme gives no artwork at all.
    EXPECT_EQ(Browsing::artwork(QUrl("HTTPS://art.example/a.jpg")), "https://art.example/a.jpg");
    EXPECT_EQ(Browsing::artwork(QUrl("http://art.example/a b.jpg")), "http://art.example/a%20b.jpg");
    EXPECT_EQ(Browsing::artwork(QUrl("file:///etc/passwd")), std::nullopt);
    EXPECT_EQ(Browsing::artwork(QUrl("javascript:alert(1)")), std::nullopt);
    EXPECT_EQ(Browsing::artwork(std::nullopt), std::nullopt);

    struct Row {
        std::optional<std::string> curator;
        std::optional<std::int64_t> count;
        const char* subtitle;
    };
    // The curator is the subtitle when there is one, and an empty curator counts as none. Then the
    // number of songs stands in, with "song" for exactly 1 and "songs" for 0, and without a number
    // the subtitle is empty.
    const std::vector<Row> rows = {
        {"", 12, "12 songs"}, {std::nullopt, 1, "1 song"}, {std::nullopt, 0, "0 songs"},
        {std::nullopt, std::nullopt, ""}, {"Curator", 12, "Curator"},
    };
    for (const Row& row : rows) {
        const BrowseItem item = Browsing::playlist("p.1", "Mix", row.curator, row.count, "https://art.example/m.jpg");
        EXPECT_EQ(item.subtitle, row.subtitle);
        EXPECT_EQ(item.kind, BrowseItem::Kind::playlist);
        EXPECT_EQ(item.service, "apple");
        EXPECT_EQ(item.title, "Mix");
        EXPECT_TRUE(item.playable);
        EXPECT_EQ(item.artwork, "https://art.example/m.jpg");
        // The curator is never passed off as the artist, not even in the row that has one.
        EXPECT_EQ(item.artist, std::nullopt);
        EXPECT_EQ(item.why, std::nullopt);
    }
}

// Names are cut to a number of bytes at a character's first byte: "é" is C3 A9, "€" E2 82
// AC and "𝄞" F0 9D 84 9E in UTF-8.
TEST(Browsing, TextIsCutBetweenCharacters) {
    // `bytes` is the most the text may keep, and `cut` what must be left of it, which can be
    // shorter when the limit falls inside a character.
    struct Row {
        std::string text;
        std::size_t bytes;
        std::string cut;
    };
    // In "ab" and "é" the second character's bytes are the third and fourth, so a limit of 3 drops
    // back to 2. Two four-byte characters cut to 7 keep the first, 4 bytes. The "b" after "\xAC"
    // is a literal of its own because a hex escape takes every hex digit that follows and would
    // swallow it.
    const std::vector<Row> rows = {
        {"abc", 3, "abc"},
        {"abc", 5, "abc"},
        {"abcd", 3, "abc"},
        {"", 0, ""},
        {"abc", 0, ""},
        {"ab\xC3\xA9", 3, "ab"},
        {"ab\xC3\xA9", 4, "ab\xC3\xA9"},
        {"a\xE2\x82\xAC" "b", 2, "a"},
        {"a\xE2\x82\xAC" "b", 3, "a"},
        {"a\xE2\x82\xAC" "b", 4, "a\xE2\x82\xAC"},
        {"\xF0\x9D\x84\x9E\xF0\x9D\x84\x9E", 7, "\xF0\x9D\x84\x9E"},
        {"\xF0\x9D\x84\x9E", 1, ""},
    };
    for (const Row& row : rows) {
        // The cut works in place, so it is made on a copy and the row's own text stays whole for
        // the message.
        std::string text = row.text;
        Browsing::cut(text, row.bytes);
        EXPECT_EQ(text, row.cut) << row.text << " to " << row.bytes;
    }
}
