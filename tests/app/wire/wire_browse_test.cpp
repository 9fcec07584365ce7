// The browse pages and player commands as they cross to and from korveld: which members
// are written (and when as null), what a reader refuses, and the real korveld queueing
// the songs of a page the application wrote and sending back entries it reads.
#include <gtest/gtest.h>

#include "app/wire/browse.h"
#include "app/wire/player_commands.h"
#include "app/wire/streaming_search.h"
#include "tests/app/korveld_fixture.h"
#include "tests/zov/korveld/http_client.h"
#include "tests/zov/playback/scripted_bridge.h"

using namespace korvel::app;

namespace {

// Builds browse pages, player commands and search answers, writes them and compares the exact JSON
// text, then feeds the readers text with one thing wrong at a time and expects a CodingError. The
// two helpers here make the items most browse cases start from. The last test closes the loop with
// a running korveld: a bridge holds a page these writers produced, an HTTP request plays it, and
// the "set" command that comes back goes through the PlayerFeed reader.
BrowseItem browseSong(std::string id, std::string title) {
    BrowseItem item;
    item.kind = BrowseItem::Kind::song;
    item.service = "apple";
    item.id = std::move(id);
    item.title = std::move(title);
    item.subtitle = "Band";
    return item;
}

// Takes the item by value, so the caller's stays as it was. Only the kind changes: members that
// belong to the old kind stay filled in, which is what lets the tests see the writer leave them
// out.
BrowseItem withKind(BrowseItem item, BrowseItem::Kind kind) {
    item.kind = kind;
    return item;
}

}  // namespace

// The comparison is on text, not on parsed values, so the order of the members counts as well as
// their presence. A writer that only reorders them fails here.
TEST(WireBrowse, ItemsSectionsAndPagesWriteExactlyTheirMembers) {
    // Carries the members of a song (artist, album, duration) and those of an album (released,
    // album type) at once. Each row then writes it as another kind, and whatever that kind doesn't
    // own has to vanish.
    BrowseItem full = browseSong("11", "One");
    full.artwork = "https://art.example/1.jpg";
    full.artist = "Singer";
    full.album = "Record";
    full.duration = 201.5;
    full.released = "2001-02-03";
    full.albumType = BrowseItem::AlbumType::ep;
    BrowseItem unplayable = full;
    unplayable.playable = false;
    unplayable.why = "Not in your country.";
    // Still playable, yet with a reason filled in: the writer goes by playable and drops the
    // reason, so a stale one never reaches the wire.
    BrowseItem playableWithWhy = full;
    playableWithWhy.why = "ignored";
    // The 100 is written as "more"; the closed section has no such number and leaves the member
    // out instead of writing null.
    BrowseSection open{"songs", "Songs", {browseSong("12", "Two")}, 100};
    BrowseSection closed{"similar", "Similar artists", {}, std::nullopt};
    struct Row {
        const char* what;
        json::Value written;
        const char* expected;
    };
    // For a page, title and artwork decide together: with neither set, only the sections are
    // written; a title alone brings "artwork":null with it; artwork alone brings no title member.
    // A missing subtitle is left out in each case. For a song, a missing artist is filled from the
    // subtitle, so "Band" appears twice in the first row.
    const std::vector<Row> rows = {
        {"a bare song: artist from its subtitle, null album and duration", json::write(browseSong("12", "Two")),
         R"({"kind":"song","service":"apple","id":"12","title":"Two","subtitle":"Band","artwork":null,"artist":"Band","album":null,"duration":null,"playable":true})"},
        {"a full song leaves out the album's members", json::write(full),
         R"({"kind":"song","service":"apple","id":"11","title":"One","subtitle":"Band","artwork":"https://art.example/1.jpg","artist":"Singer","album":"Record","duration":201.5,"playable":true})"},
        {"an album leaves out a song's members and keeps its type", json::write(withKind(full, BrowseItem::Kind::album)),
         R"({"kind":"album","service":"apple","id":"11","title":"One","subtitle":"Band","artwork":"https://art.example/1.jpg","playable":true,"released":"2001-02-03","album_type":"ep"})"},
        {"an artist carries neither", json::write(withKind(full, BrowseItem::Kind::artist)),
         R"({"kind":"artist","service":"apple","id":"11","title":"One","subtitle":"Band","artwork":"https://art.example/1.jpg","playable":true})"},
        {"a playable item never says why", json::write(withKind(playableWithWhy, BrowseItem::Kind::playlist)),
         R"({"kind":"playlist","service":"apple","id":"11","title":"One","subtitle":"Band","artwork":"https://art.example/1.jpg","playable":true})"},
        {"an item that can't play says why", json::write(withKind(unplayable, BrowseItem::Kind::playlist)),
         R"({"kind":"playlist","service":"apple","id":"11","title":"One","subtitle":"Band","artwork":"https://art.example/1.jpg","playable":false,"why":"Not in your country."})"},
        {"a section that continues", json::write(open),
         R"({"id":"songs","title":"Songs","items":[{"kind":"song","service":"apple","id":"12","title":"Two","subtitle":"Band","artwork":null,"artist":"Band","album":null,"duration":null,"playable":true}],"more":100})"},
        {"a complete section", json::write(closed), R"({"id":"similar","title":"Similar artists","items":[]})"},
        {"a page without title or artwork", json::write(BrowsePage{}), R"({"sections":[]})"},
        {"a titled page without artwork", json::write(BrowsePage{"Album", std::nullopt, std::nullopt, {closed}}),
         R"({"title":"Album","artwork":null,"sections":[{"id":"similar","title":"Similar artists","items":[]}]})"},
        {"an untitled page with artwork", json::write(BrowsePage{std::nullopt, "by", "https://a.example/p", {}}),
         R"({"subtitle":"by","artwork":"https://a.example/p","sections":[]})"},
    };
    for (const auto& row : rows) EXPECT_EQ(korvel::json::write(row.written), row.expected) << row.what;
}

// One round trip of an album, then texts that each break a single rule. A bad item deep in a
// section fails the whole page; it isn't skipped.
TEST(WireBrowse, ReadingKeepsWhatWasWrittenAndRefusesWholeOnAnyBadItem) {
    BrowseItem album = withKind(browseSong("5", "Record"), BrowseItem::Kind::album);
    album.artist = "dropped";
    album.duration = 3;
    album.albumType = BrowseItem::AlbumType::live;
    // Copied after the album type is set, then stripped of artist and duration: these are a song's
    // members, so the album's writer drops them and the reader can't bring them back. The live
    // type must survive.
    BrowseItem expected = album;
    expected.artist.reset();
    expected.duration.reset();
    const BrowsePage page{"T", std::nullopt, std::nullopt, {{"albums", "Albums", {album}, 7}}};
    const BrowsePage back = json::read<BrowsePage>(json::write(page));
    // Stops the test here if the count is off, since the next lines index the first section.
    ASSERT_EQ(back.sections.size(), 1u);
    EXPECT_EQ(back.sections[0].items[0], expected);
    EXPECT_EQ(back.sections[0].more, 7);

    // In order: a song without "playable", an unknown kind, an unknown album type, a section
    // without an id, and a page without sections.
    const char* refused[] = {
        R"({"sections":[{"id":"s","title":"S","items":[{"kind":"song","service":"apple","id":"1","title":"x","subtitle":""}]}]})",
        R"({"sections":[{"id":"s","title":"S","items":[{"kind":"video","service":"apple","id":"1","title":"x","subtitle":"","playable":true}]}]})",
        R"({"sections":[{"id":"s","title":"S","items":[{"kind":"album","service":"apple","id":"1","title":"x","subtitle":"","playable":true,"album_type":"mixtape"}]}]})",
        R"({"sections":[{"title":"S","items":[]}]})",
        R"({"title":"no sections"})",
    };
    for (const char* text : refused) EXPECT_THROW(json::decode<BrowsePage>(text), json::CodingError) << text;
    // A null album type reads as none, while an unknown word such as "mixtape" above is refused.
    // The unknown member "extra" is passed over.
    const auto typeless = json::decode<BrowseItem>(
        R"({"kind":"album","service":"tidal","id":"1","title":"x","subtitle":"","playable":true,"album_type":null,"extra":1})");
    EXPECT_FALSE(typeless.albumType);
}

TEST(WireBrowse, PlayerCommandsReadAsTheDaemonWritesThem) {
    // Nulls for album, artwork and duration read as absent, and the unknown "x" is ignored.
    const auto feed = json::decode<PlayerFeed>(
        R"({"seq":9,"entry":{"uid":3,"service":"tidal","id":"77","title":"T","artist":"A","album":null,"artwork":null,"duration":null,"x":1}})");
    EXPECT_EQ(feed, (PlayerFeed{9, QueueEntry{3, "tidal", "77", "T", "A"}, std::nullopt, std::nullopt}));
    // A queue entry leaves out what it doesn't know, unlike a browse song, which writes null for
    // it. The nulls that were read don't come back.
    EXPECT_EQ(json::encode(feed.entry), R"({"uid":3,"service":"tidal","id":"77","title":"T","artist":"A"})");
    const auto origin = json::decode<QueueOrigin>(R"({"kind":"album","title":"L","index":2})");
    EXPECT_EQ(json::encode(origin), R"({"kind":"album","title":"L","index":2})");
    // An offset of 0 is still written, while the empty optionals between the members disappear.
    // The last field goes out under the name "as".
    EXPECT_EQ(json::encode(PlayerBrowse{1, "apple", "library-songs", std::nullopt, std::nullopt, 0, std::nullopt, "p"}),
              R"({"seq":1,"service":"apple","kind":"library-songs","offset":0,"as":"p"})");
    // In order: an entry without its artist, an origin without its index, a bad entry in the list
    // that follows, and a null seq. The third has a good first entry and is refused all the same.
    const char* refused[] = {
        R"({"seq":9,"entry":{"uid":3,"service":"tidal","id":"77","title":"T"}})",
        R"({"seq":9,"entry":{"uid":3,"service":"tidal","id":"77","title":"T","artist":"A","from":{"kind":"album","title":"L"}}})",
        R"({"seq":9,"entry":{"uid":3,"service":"tidal","id":"77","title":"T","artist":"A"},"then":[{"uid":4}]})",
        R"({"seq":null,"entry":{"uid":3,"service":"tidal","id":"77","title":"T","artist":"A"}})",
    };
    for (const char* text : refused) EXPECT_THROW(json::decode<PlayerFeed>(text), json::CodingError) << text;
    // The offset must be a whole number; 2.5 is refused, not rounded.
    EXPECT_THROW(json::decode<PlayerBrowse>(R"({"seq":1,"service":"apple","kind":"album","offset":2.5})"),
                 json::CodingError);
    // A null list of ids counts as no list.
    EXPECT_FALSE(json::decode<PlayerBrowse>(R"({"seq":1,"service":"apple","kind":"song","ids":null})").ids);
}

TEST(WireBrowse, SearchAnswersWriteEverySongAndAlbumMemberNullWhereUnknown) {
    // Only seq and search are filled, so the expected text also shows that the result's other
    // members are left out when unset.
    PlayerResult result;
    result.seq = 4;
    result.search = StreamingSearch{{{"1", "S", "Band", "Record", 61.5, "https://a.example/1.jpg"}, {"2", "T", "Band"}},
                                    {{"5", "Record", "Band", 12, std::nullopt}}};
    EXPECT_EQ(json::encode(result),
              R"({"seq":4,"search":{"songs":[)"
              R"({"id":"1","title":"S","artist":"Band","album":"Record","duration":61.5,"artwork":"https://a.example/1.jpg"},)"
              R"({"id":"2","title":"T","artist":"Band","album":null,"duration":null,"artwork":null}],)"
              R"("albums":[{"id":"5","title":"Record","artist":"Band","tracks":12,"artwork":null}]}})");
    EXPECT_EQ(json::decode<PlayerResult>(json::encode(result)), result);
    EXPECT_EQ(json::encode(StreamingSearch{}), R"({"songs":[],"albums":[]})");

    // In order: a song without an artist, a number where the id must be a string, an album without
    // its track count, a fractional track count, and an answer without its album list. An empty
    // list is fine, as the line above the table shows, but a missing one is not.
    const char* refused[] = {
        R"({"songs":[{"id":"1","title":"S"}],"albums":[]})",
        R"({"songs":[{"id":1,"title":"S","artist":"B"}],"albums":[]})",
        R"({"songs":[],"albums":[{"id":"5","title":"R","artist":"B"}]})",
        R"({"songs":[],"albums":[{"id":"5","title":"R","artist":"B","tracks":1.5}]})",
        R"({"songs":[]})",
    };
    for (const char* text : refused) EXPECT_THROW(json::decode<StreamingSearch>(text), json::CodingError) << text;
    const auto bare = json::decode<StreamingSong>(R"({"id":"1","title":"S","artist":"B","album":null,"x":2})");
    EXPECT_EQ(bare, (StreamingSong{"1", "S", "B"}));
}

// korveld queues the playable songs of a page the application wrote, and the "set" it
// then sends reads back as a feed of the first of them.
struct WireBrowseKorveld : korvel::app::testing::KorveldTest {};

TEST_F(WireBrowseKorveld, KorveldQueuesThePlayableSongsOfAWrittenPageAndItsSetReadsBack) {
    // The three songs differ in what matters to the queue: the first has no artist and gets its
    // subtitle "Band", the second can't play, and the third names its own artist.
    BrowseItem one = browseSong("11", "One");
    one.album = "Record";
    one.duration = 180;
    BrowseItem two = browseSong("12", "Two");
    two.playable = false;
    two.why = "Not here.";
    BrowseItem three = browseSong("13", "Three");
    three.artist = "Singer";
    // An album item in a second section is playable too, but it isn't a song, so it must not be
    // queued.
    const BrowseItem cover = withKind(browseSong("77", "Record"), BrowseItem::Kind::album);
    const BrowsePage page{"Record", "Band", "https://art.example/r.jpg",
                          {{"songs", "Songs", {one, two, three}, std::nullopt}, {"more", "More", {cover}, 100}}};
    // The bridge is given the page and must be attached before the play request goes out, because
    // that request's songs come from this page.
    korvel::testing::ScriptedBridge bridge(daemon->port(), json::write(page));
    ASSERT_TRUE(bridge.attached());

    korvel::testing::HttpConnection connection(daemon->port());
    const auto played = connection.exchange("POST", "/streaming/play", {{"Content-Type", "application/json"}},
                                            R"({"service":"apple","album":"77"})");
    ASSERT_TRUE(played);
    ASSERT_EQ(played->status, 200) << played->body;
    // Three songs less the unplayable one make 2; the album item in the second section doesn't
    // count.
    EXPECT_EQ(played->body, R"({"played":2})");

    korvel::testing::HttpConnection reader(daemon->port());
    const auto queue = reader.exchange("GET", "/streaming/queue");
    ASSERT_TRUE(queue);
    const json::Value items = korvel::json::parse(queue->body)["items"];
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["title"], "One");
    EXPECT_EQ(items[0]["artist"], "Band");
    EXPECT_EQ(items[0]["album"], "Record");
    EXPECT_EQ(items[1]["title"], "Three");
    EXPECT_EQ(items[1]["artist"], "Singer");
    // The origin's title is that of the page, not of a section or the song.
    EXPECT_EQ(items[1]["from"]["title"], "Record");

    // The bridge is told things from outside this thread of the test, so wait until two messages
    // are in before reading the second, at index 1.
    ASSERT_TRUE(bridge.wait_told(2));
    const std::string set = bridge.told()[1];
    // Finding "set " at position 0 means the message starts with it; those four characters are
    // then cut off and the rest is JSON.
    ASSERT_EQ(set.rfind("set ", 0), 0u) << set;
    json::Value data = korvel::json::parse(set.substr(4));
    // The reader insists on a number for seq, so one is put in here; its value plays no part in
    // the checks below.
    data["seq"] = 1;
    const auto feed = json::read<PlayerFeed>(data);
    EXPECT_EQ(feed.entry.id, "11");
    EXPECT_EQ(feed.entry.title, "One");
    EXPECT_EQ(feed.entry.duration, 180.0);
    ASSERT_TRUE(feed.entry.from);
    EXPECT_EQ(feed.entry.from->kind, "album");
    // "One" stood first among the page's songs, so its origin index is 0.
    EXPECT_EQ(feed.entry.from->index, 0);
}
