// TIDAL resources as browse items: which artwork file a resource shows, and how songs,
// albums, artists and playlists are named, subtitled and marked playable, from small
// documents as the service sends them.
#include <gtest/gtest.h>

#include "app/player/tidal_pages.h"

using namespace korvel::app;

namespace {

// One artist whose cover and profile art are the given artwork attributes ("" leaves the
// artwork out of the document, so the reference finds nothing).
TidalDocument pictured(const std::string& cover, const std::string& profile) {
    std::string included = "[";
    // An artwork given as "" is skipped. The list starts as "[", so a length above 1 means that
    // something was added before and a comma is due.
    const auto add = [&](const char* id, const std::string& attributes) {
        if (attributes.empty()) return;
        if (included.size() > 1) included += ",";
        included += std::string(R"({"id":")") + id + R"(","type":"artworks","attributes":)" + attributes + "}";
    };
    add("cover", cover);
    add("profile", profile);
    included += "]";
    // Both references are written whatever was included. That is how a cover "not in the document"
    // comes about: the artist names it, but the lookup finds no resource.
    return TidalDocument::decode(R"({"data":[{"id":"7","type":"artists","attributes":{"name":"Ann"},
        "relationships":{"coverArt":{"data":[{"id":"cover","type":"artworks"}]},
                         "profileArt":{"data":[{"id":"profile","type":"artworks"}]}}}],
        "included":)" + included + "}");
}

// An artwork marked as a picture, with the files pasted in as a JSON list.
std::string image(const std::string& files) { return R"({"mediaType":"IMAGE","files":)" + files + "}"; }

std::string sized(int width, const std::string& type = "image/jpeg") {
    return R"({"href":"https://img/)" + std::to_string(width) + R"(.jpg","type":")" + type + R"(","meta":{"width":)" +
           std::to_string(width) + "}}";
}

// The address sized() gives a file of this width, as an optional so that it can stand beside
// nullopt in the tables.
std::optional<std::string> at(int width) { return "https://img/" + std::to_string(width) + ".jpg"; }

}  // namespace

TEST(TidalPageItems, ArtworkIsTheNarrowestSharpImageElseTheWidest) {
    struct Row {
        const char* what;
        std::string files;
        std::optional<std::string> artwork;
    };
    // From a width of 300 on, the narrowest file wins: of 640, 160 and 320 that is 320. Below 300
    // the widest wins: 299 before 200. A file without a width ranks below the others but is taken
    // when it stands alone, and of equal widths the first listed is kept. A type must begin with
    // "image/" in lower case, or be missing. Addresses may be http or https, and an upper-case
    // scheme comes back in lower case.
    const Row rows[] = {
        {"160, 320 and 640 wide", "[" + sized(640) + "," + sized(160) + "," + sized(320) + "]", at(320)},
        {"none sharp: the widest", "[" + sized(160) + "," + sized(80) + "]", at(160)},
        {"299 is not sharp", "[" + sized(299) + "," + sized(200) + "]", at(299)},
        {"300 is", "[" + sized(1000) + "," + sized(300) + "," + sized(299) + "]", at(300)},
        {"a video file never", "[" + sized(320, "video/mp4") + "," + sized(160) + "]", at(160)},
        {"only video files", "[" + sized(640, "video/mp4") + "]", std::nullopt},
        {"the type is case-sensitive", "[" + sized(640, "Image/jpeg") + "," + sized(100) + "]", at(100)},
        {"a file without a type is an image", R"([{"href":"https://img/a.jpg","meta":{"width":400}}])",
         "https://img/a.jpg"},
        {"the only file, without a width", R"([{"href":"https://img/a.jpg"}])", "https://img/a.jpg"},
        {"no width sorts first", R"([{"href":"https://img/a.jpg","meta":{}},)" + sized(100) + "]", at(100)},
        {"no width loses to a sharp one", R"([)" + sized(640) + R"(,{"href":"https://img/a.jpg"}])", at(640)},
        {"equal widths keep their order",
         R"([{"href":"https://img/b.jpg","meta":{"width":320}},{"href":"https://img/a.jpg","meta":{"width":320}}])",
         "https://img/b.jpg"},
        {"an ftp address is no artwork", R"([{"href":"ftp://img/a.jpg","meta":{"width":320}}])", std::nullopt},
        {"HTTPS counts", R"([{"href":"HTTPS://img/a.jpg","meta":{"width":320}}])", "https://img/a.jpg"},
        {"plain http counts", R"([{"href":"http://img/a.jpg","meta":{"width":320}}])", "http://img/a.jpg"},
        {"no files", "[]", std::nullopt},
    };
    for (const Row& row : rows) {
        // No profile art is included, so a row that expects none can't be rescued by a second
        // picture.
        const TidalDocument document = pictured(image(row.files), "");
        EXPECT_EQ(TidalPages::artwork(&document.data.front(), document), row.artwork) << row.what;
    }
}

TEST(TidalPageItems, ArtworkComesFromTheFirstPictureAmongCoverThenProfileArt) {
    // The profile art is 640 wide and the usable covers are 320 wide, so the width in the result
    // tells which of the two was used.
    const std::string profile = image("[" + sized(640) + "]");
    struct Row {
        const char* what;
        std::string cover;
        std::optional<std::string> artwork;
    };
    // The artwork's media type decides, not its files: a VIDEO cover gives way even though its
    // file is a JPEG. A cover that is found and not marked as video ends the search, so with no
    // files or with null attributes the result is none, although the profile art has a picture.
    const Row rows[] = {
        {"the cover first", image("[" + sized(320) + "]"), at(320)},
        {"a video cover gives way", R"({"mediaType":"VIDEO","files":[)" + sized(320, "image/jpeg") + "]}", at(640)},
        {"a cover not in the document gives way", "", at(640)},
        // A cover without a media type is taken for a picture, so its lack of files wins.
        {"a cover without a media type", R"({"files":[]})", std::nullopt},
        {"a cover without attributes", "null", std::nullopt},
    };
    for (const Row& row : rows) {
        const TidalDocument document = pictured(row.cover, profile);
        EXPECT_EQ(TidalPages::artwork(&document.data.front(), document), row.artwork) << row.what;
    }
    // A null resource is allowed and has no artwork, so a caller may pass on a lookup that found
    // nothing. A resource without relationships has none either.
    EXPECT_EQ(TidalPages::artwork(nullptr, TidalDocument::empty()), std::nullopt);
    const TidalDocument bare = TidalDocument::decode(R"({"data":{"id":"7","type":"artists","attributes":{}}})");
    EXPECT_EQ(TidalPages::artwork(&bare.data.front(), bare), std::nullopt);
}

namespace {

// Artists and albums the songs below point at; album "10" has a cover.
const char* const kSongParts = R"([
    {"id":"1","type":"artists","attributes":{"name":"Ann"}},
    {"id":"2","type":"artists","attributes":{}},
    {"id":"10","type":"albums","attributes":{"title":"Hall"},
     "relationships":{"coverArt":{"data":[{"id":"c","type":"artworks"}]}}},
    {"id":"11","type":"albums","attributes":{}},
    {"id":"c","type":"artworks","attributes":{"mediaType":"IMAGE","files":[
        {"href":"https://img/hall.jpg","meta":{"width":320}}]}}])";

// The artist and the album are what the surrounding page knows. They default to absent, which
// leaves the song with what its own document says.
std::optional<BrowseItem> songOf(const std::string& track, const std::optional<std::string>& artist = std::nullopt,
                                 const std::optional<TidalPages::AlbumShown>& album = std::nullopt) {
    const TidalDocument document =
        TidalDocument::decode(R"({"data":[)" + track + R"(],"included":)" + kSongParts + "}");
    return TidalPages::song(document.data.front(), document, artist, album);
}

// Both arguments are complete JSON values. The id is "5" throughout, and null can be passed to
// stand for missing attributes.
std::string track(const std::string& attributes, const std::string& relationships = "{}") {
    return R"({"id":"5","type":"tracks","attributes":)" + attributes + R"(,"relationships":)" + relationships + "}";
}

// One relationship without the braces around it, so that several can be joined by commas inside
// one object. by("albums", "albums", {"11", "10"}) lists the two albums in that order, and the
// order matters to the tests below.
std::string by(const char* relationship, const char* type, std::initializer_list<const char*> ids) {
    std::string refs;
    for (const char* id : ids)
        refs += std::string(refs.empty() ? "" : ",") + R"({"id":")" + id + R"(","type":")" + type + "\"}";
    return std::string("\"") + relationship + R"(":{"data":[)" + refs + "]}";
}

}  // namespace

TEST(TidalPageItems, ASongIsTitledWithItsVersion) {
    struct Row {
        std::string attributes;
        std::optional<std::string> title;
    };
    // The version is trimmed and then added in brackets unless nothing is left: " Live " makes
    // "Song (Live)", while three spaces, an empty string and null leave the title alone. A version
    // can't stand in for a missing title.
    const Row rows[] = {
        {R"({"title":"Song","version":"Remastered 2011"})", "Song (Remastered 2011)"},
        {R"({"title":"Song","version":"   "})", "Song"},
        {R"({"title":"Song","version":""})", "Song"},
        {R"({"title":"Song","version":null})", "Song"},
        {R"({"title":"Song","version":" Live "})", "Song (Live)"},
        {R"({"version":"Live"})", std::nullopt},  // no title, no song
    };
    for (const Row& row : rows) {
        // An item that wasn't made compares as an absent title, so the row without a title needs
        // no case of its own.
        const auto item = songOf(track(row.attributes));
        EXPECT_EQ(item ? std::optional(item->title) : std::nullopt, row.title) << row.attributes;
    }
    // No attributes, another type, and the right type with a capital letter each give no song. The
    // last two have a title, so it is the type that turns them away.
    EXPECT_EQ(songOf(R"({"id":"5","type":"tracks"})"), std::nullopt);
    EXPECT_EQ(songOf(R"({"id":"5","type":"videos","attributes":{"title":"Song"}})"), std::nullopt);
    EXPECT_EQ(songOf(R"({"id":"5","type":"Tracks","attributes":{"title":"Song"}})"), std::nullopt);
}

TEST(TidalPageItems, ASongStreamsWithoutAnAvailabilityListOrWithStreamInIt) {
    struct Row {
        const char* availability;
        bool playable;
    };
    // A JSON null counts as no list, and the song plays. Once there is a list it must contain
    // "STREAM" in capitals: an empty one, "DJ" alone and "stream" don't do.
    for (const Row& row : {Row{"null", true}, Row{R"(["STREAM","DJ"])", true}, Row{R"(["DJ"])", false},
                           Row{"[]", false}, Row{R"(["stream"])", false}}) {
        const auto item = songOf(track(std::string(R"({"title":"Song","availability":)") + row.availability + "}"));
        // A song that can't be played is still an item; it is marked, not left out.
        ASSERT_TRUE(item) << row.availability;
        EXPECT_EQ(item->playable, row.playable) << row.availability;
    }
}

TEST(TidalPageItems, ASongNamesItsOwnArtistAndAlbumBeforeWhatThePageKnows) {
    // The page's album has a title and artwork unlike those of album "10", so the result shows
    // which of the two was used.
    const TidalPages::AlbumShown shown{"Shown", "https://img/shown.jpg"};
    struct Row {
        const char* what;
        std::string relationships;
        std::optional<std::string> artist;
        std::optional<TidalPages::AlbumShown> album;
        std::string expectArtist;
        std::optional<std::string> expectAlbum;
        std::optional<std::string> expectArtwork;
    };
    // The first reference that is found in the document is the one looked at. Artist "9" isn't
    // there, so "1" is used. Artist "2" is there but has no name, so the page's "Bob" is taken and
    // "1" isn't tried. Albums work alike: with "11" before "10", the untitled "11" is the one
    // found, and title and artwork come from the page instead of from "Hall". With no artist name
    // at all the field is an empty string.
    const Row rows[] = {
        {"its own", "{" + by("artists", "artists", {"1"}) + "," + by("albums", "albums", {"10"}) + "}", "Bob", shown,
         "Ann", "Hall", "https://img/hall.jpg"},
        {"only the first artist is looked at", "{" + by("artists", "artists", {"2", "1"}) + "}", "Bob", std::nullopt,
         "Bob", std::nullopt, std::nullopt},
        {"an artist not in the document is passed over", "{" + by("artists", "artists", {"9", "1"}) + "}",
         std::nullopt, std::nullopt, "Ann", std::nullopt, std::nullopt},
        {"nothing named: empty, not absent", "{" + by("artists", "artists", {"2"}) + "}", std::nullopt, std::nullopt,
         "", std::nullopt, std::nullopt},
        {"an album without title or cover", "{" + by("albums", "albums", {"11"}) + "}", std::nullopt, shown, "",
         "Shown", "https://img/shown.jpg"},
        {"the page's album without artwork", "{}", std::nullopt, TidalPages::AlbumShown{"Shown", std::nullopt}, "",
         "Shown", std::nullopt},
        {"its own title, the page's artwork", "{" + by("albums", "albums", {"11", "10"}) + "}", std::nullopt, shown,
         "", "Shown", "https://img/shown.jpg"},
    };
    for (const Row& row : rows) {
        const auto item = songOf(track(R"({"title":"Song","duration":"PT3M25S"})", row.relationships), row.artist,
                                 row.album);
        ASSERT_TRUE(item) << row.what;
        // Whole items are compared, so a field not set here must keep its default value in the
        // song too. A new field that songs fill in has to be added to this list.
        BrowseItem expected;
        expected.kind = BrowseItem::Kind::song;
        expected.service = "tidal";
        expected.id = "5";
        expected.title = "Song";
        expected.subtitle = row.expectArtist;
        expected.artist = row.expectArtist;
        expected.album = row.expectAlbum;
        expected.artwork = row.expectArtwork;
        // PT3M25S in seconds: 3 * 60 + 25 = 205.
        expected.duration = 205;
        expected.playable = true;
        EXPECT_EQ(*item, expected) << row.what;
    }
}

TEST(TidalPageItems, AnAlbumCarriesItsDateTypeAndArtist) {
    // Album "10" has everything, "11" has no type, no artist and a date without a day, "12" has a
    // type that disagrees with its title, and "13" has a name where a title is needed.
    const TidalDocument document = TidalDocument::decode(R"({"data":[
        {"id":"10","type":"albums",
         "attributes":{"title":"Live at the Hall","albumType":"ALBUM","releaseDate":"2019-05-03"},
         "relationships":{"artists":{"data":[{"id":"1","type":"artists"}]},
                          "coverArt":{"data":[{"id":"c","type":"artworks"}]}}},
        {"id":"11","type":"albums","attributes":{"title":"Songs - EP","releaseDate":"2019-05"}},
        {"id":"12","type":"albums","attributes":{"title":"Songs - EP","albumType":"SINGLE"}},
        {"id":"13","type":"albums","attributes":{"name":"Untitled"}}],
        "included":[{"id":"1","type":"artists","attributes":{"name":"Ann"}},
            {"id":"c","type":"artworks","attributes":{"files":[{"href":"https://img/c.jpg"}]}}]})");
    BrowseItem expected;
    expected.kind = BrowseItem::Kind::album;
    expected.service = "tidal";
    expected.id = "10";
    expected.title = "Live at the Hall";
    expected.subtitle = "Ann";
    expected.artwork = "https://img/c.jpg";
    expected.released = "2019-05-03";
    // The service calls it a plain "ALBUM", so "live" comes from the title, "Live at the Hall".
    expected.albumType = BrowseItem::AlbumType::live;
    // The album's own artist, Ann, goes before the "Bob" passed in.
    EXPECT_EQ(TidalPages::album(document.data[0], document, "Bob"), expected);

    // With no artist of its own the album is subtitled with the one passed in, but that fills the
    // subtitle alone and the artist field stays absent. A date without a day, "2019-05", is
    // dropped rather than completed, and "- EP" in the title gives the type the attributes lack.
    const auto ep = TidalPages::album(document.data[1], document, "Bob");
    ASSERT_TRUE(ep);
    EXPECT_EQ(ep->subtitle, "Bob");
    EXPECT_EQ(ep->released, std::nullopt);
    EXPECT_EQ(ep->albumType, BrowseItem::AlbumType::ep);
    EXPECT_EQ(ep->artist, std::nullopt);
    // The title ends in "- EP" here as well, but the service's "SINGLE" goes before it.
    EXPECT_EQ(TidalPages::album(document.data[2], document)->albumType, BrowseItem::AlbumType::single);
    // Neither the album nor the caller names an artist: the subtitle is empty.
    EXPECT_EQ(TidalPages::album(document.data[2], document)->subtitle, "");
    EXPECT_EQ(TidalPages::album(document.data[3], document), std::nullopt);
}

TEST(TidalPageItems, APlaylistIsSubtitledByItsCuratorElseItsCount) {
    struct Row {
        const char* attributes;
        std::string subtitle;
    };
    // An editorial list shows "TIDAL" whatever its count. A mix shows its description, or its
    // count when the description is missing or empty. For a user's list the description is passed
    // over and the count is shown. One is "1 song", while 0 is "0 songs"; with no count the
    // subtitle is empty. The rows leave out the outer braces because the name is written in front
    // of them.
    const Row rows[] = {
        {R"("playlistType":"EDITORIAL","numberOfItems":12)", "TIDAL"},
        {R"("playlistType":"EDITORIAL")", "TIDAL"},
        {R"("playlistType":"MIX","description":"Songs for you","numberOfItems":3)", "Songs for you"},
        {R"("playlistType":"MIX","numberOfItems":3)", "3 songs"},
        {R"("playlistType":"MIX","description":"","numberOfItems":1)", "1 song"},
        {R"("playlistType":"USER","description":"Mine","numberOfItems":1)", "1 song"},
        {R"("playlistType":"USER","numberOfItems":0)", "0 songs"},
        {R"("numberOfItems":12)", "12 songs"},
        {R"("playlistType":"USER")", ""},
    };
    for (const Row& row : rows) {
        const TidalDocument document = TidalDocument::decode(
            std::string(R"({"data":{"id":"p","type":"playlists","attributes":{"name":"List",)") + row.attributes +
            "}}}");
        const auto item = TidalPages::playlist(document.data.front(), document);
        ASSERT_TRUE(item) << row.attributes;
        EXPECT_EQ(item->subtitle, row.subtitle) << row.attributes;
        EXPECT_EQ(item->service, "tidal");
        EXPECT_EQ(item->kind, BrowseItem::Kind::playlist);
        EXPECT_EQ(item->title, "List");
    }
}

TEST(TidalPageItems, EachResourceTypeMakesItsKindOfItemAndOthersNone) {
    // The last three make no item: a video for its type, and an artist and a playlist because they
    // carry a "title" where a "name" is read.
    const TidalDocument document = TidalDocument::decode(R"({"data":[
        {"id":"1","type":"tracks","attributes":{"title":"Song"}},
        {"id":"2","type":"albums","attributes":{"title":"Album"}},
        {"id":"3","type":"playlists","attributes":{"name":"List"}},
        {"id":"4","type":"artists","attributes":{"name":"Ann"},
         "relationships":{"profileArt":{"data":[{"id":"a","type":"artworks"}]}}},
        {"id":"5","type":"videos","attributes":{"title":"Clip"}},
        {"id":"6","type":"artists","attributes":{"title":"Not a name"}},
        {"id":"7","type":"playlists","attributes":{"title":"Not a name"}}],
        "included":[{"id":"a","type":"artworks","attributes":{"files":[{"href":"https://img/a.jpg"}]}}]})");
    struct Row {
        std::optional<BrowseItem::Kind> kind;
        std::string title;
    };
    // The rows follow the order of the document's data and are matched to it by index, so a
    // resource added to one needs its row in the other.
    const Row rows[] = {
        {BrowseItem::Kind::song, "Song"}, {BrowseItem::Kind::album, "Album"}, {BrowseItem::Kind::playlist, "List"},
        {BrowseItem::Kind::artist, "Ann"}, {std::nullopt, ""}, {std::nullopt, ""}, {std::nullopt, ""},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto item = TidalPages::item(document.data[i], document);
        EXPECT_EQ(item ? std::optional(item->kind) : std::nullopt, rows[i].kind) << document.data[i].id;
        // The resources that make no item were settled by the comparison of kinds above, and there
        // is nothing further to read.
        if (!item) continue;
        EXPECT_EQ(item->title, rows[i].title);
        EXPECT_EQ(item->id, document.data[i].id);
        EXPECT_EQ(item->service, "tidal");
    }
    const auto artist = TidalPages::artist(document.data[3], document);
    // An artist has no subtitle text. Its picture comes from the profile art, as there is no
    // cover, and it is marked playable like a song that streams.
    ASSERT_TRUE(artist);
    EXPECT_EQ(artist->subtitle, "");
    EXPECT_EQ(artist->artwork, "https://img/a.jpg");
    EXPECT_TRUE(artist->playable);
}

TEST(TidalPageItems, AnAlbumCarriesHowManySongsTheServiceSaysItHolds) {
    // The document lives just for the call, and the item is returned by value.
    auto albumOf = [](const std::string& attributes) {
        const TidalDocument document = TidalDocument::decode(R"({"data":[{"id":"9","type":"albums","attributes":)" + attributes + "}]}");
        return TidalPages::album(document.data.front(), document);
    };
    // The count is the service's own figure: no tracks are in the document, yet the item says 12.
    // Without the attribute it stays absent and doesn't become 0.
    EXPECT_EQ(albumOf(R"({"title":"Hall","numberOfItems":12})")->tracks, 12);
    EXPECT_EQ(albumOf(R"({"title":"Hall"})")->tracks, std::nullopt);
}
