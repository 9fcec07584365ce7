// Apple Music through its web API, against a loopback stand-in that answers as Apple's
// published documents describe: the documents read tolerantly, the items and pages made
// of them, the catalogue's pages with this computer's developer token and a user's
// library with the user's token, the cap on list walks, ids kept to one path segment,
// songs refused to play here with their sentence, and the sealing of a phone's sign-in
// opened against a box sealed by another library.
#include <gtest/gtest.h>

#include <limits>

#include "app/client/network.h"
#include "app/player/apple/apple_music.h"
#include "app/player/apple/apple_pages.h"
#include "app/player/apple/apple_sealing.h"
#include "app/secrets/phone_sign_ins.h"
#include "tests/app/memory_secret_store.h"
#include "tests/app/player/apple_fixture.h"
#include "tests/app/run_task.h"

using namespace korvel::app;
using korvel::app::testing::AccountService;
using korvel::app::testing::ServedReply;
using korvel::app::testing::ServedRequest;
namespace apple = korvel::app::testing::apple;

namespace {

// Checks the Apple Music client in two ways: documents, items and sealed boxes are fed straight to
// the functions that read them, while pages, playing and lookups go through an AppleMusic that
// talks to the loopback catalogue. AppleRig sets up that catalogue and client afresh for each
// test, and its helpers turn a request into a page or into the sentence it failed with. Many tests
// note the number of requests served before a call and compare it after, to show what was refused
// without asking. The helper here turns one JSON resource into the client's own type.
AppleResource resource(const nlohmann::json& json) {
    // The JSON is written out and parsed again because AppleDocument::read takes korvel's own JSON
    // type, not nlohmann's. Taking the front relies on the one resource put in; a damaged one
    // makes the read throw instead.
    return AppleDocument::read(korvel::json::parse(nlohmann::json{{"data", {json}}}.dump())).data.front();
}

// The members are destroyed in reverse order, so the client goes before the executor and the
// service it was given.
struct AppleRig : ::testing::Test {
    AccountService service{false};
    VirtualExecutor main;
    std::shared_ptr<AppleMusic> music;
    std::vector<std::string> logged;

    void SetUp() override {
        apple::serveCatalogue(service);
        AppleMusic::Setup setup;
        // The base ends in "apple", so the client's "/v1/..." arrives at the service as
        // "apple/v1/...", the prefix under which the catalogue's routes are registered.
        setup.api = QUrl(QString::fromStdString(service.base() + "apple"));
        setup.signIn = QUrl("https://sign-in.example/phones");
        setup.developerToken = apple::kDeveloper;
        music = std::make_shared<AppleMusic>(setup, qtTransport, main);
        music->log = [this](const std::string& line) { logged.push_back(line); };
    }
    // Without a service in `with`, the rig's own client is asked, which has the developer token
    // but no user. The query is "band" for every kind of page, also for those that don't search.
    BrowsePage page(const std::string& kind, std::optional<std::string> id = std::nullopt, std::int64_t offset = 0,
                    MusicService* with = nullptr) {
        PlayerBrowse request;
        request.service = "apple";
        request.kind = kind;
        request.id = std::move(id);
        request.q = "band";
        request.offset = offset;
        return korvel::app::testing::run(main, (with ? with : music.get())->page(request));
    }
    // Gives the sentence of the exception, or "" when the page came. An expected sentence
    // therefore also proves that the request failed.
    std::string failure(const std::string& kind, std::optional<std::string> id, std::int64_t offset = 0) {
        try {
            page(kind, std::move(id), offset);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
    std::vector<std::string> titles(const BrowseSection& section) {
        std::vector<std::string> out;
        for (const auto& item : section.items) out.push_back(item.title);
        return out;
    }
};

}  // namespace

TEST(AppleDocuments, DamageCostsOnlyWhatIsDamaged) {
    struct Row {
        const char* what;
        std::string json;
        bool reads;
    };
    // What breaks a document is a wrong shape where resources are expected: a root or a data of
    // the wrong type, or a resource without its type. A missing data or an unreadable next is
    // forgiven.
    const std::vector<Row> rows = {
        {"not an object", "[]", false},
        {"no data", "{}", true},
        {"data not a list", R"({"data":{}})", false},
        {"a resource without a type", R"({"data":[{"id":"1"}]})", false},
        {"a next that is a number", R"({"data":[],"next":3})", true},
    };
    // Only AppleDocumentError counts as refusing; an exception of another type escapes and fails
    // the test.
    for (const Row& row : rows) {
        bool read = true;
        try {
            AppleDocument::parse(row.json);
        } catch (const AppleDocumentError&) {
            read = false;
        }
        EXPECT_EQ(read, row.reads) << row.what;
    }
    const AppleDocument d = AppleDocument::parse(
        R"({"data":[{"id":"1","type":"songs","attributes":{"name":7,"artistName":"Band","artwork":{"url":5}},)"
        R"("relationships":{"albums":{"data":[{"id":"2","type":"albums"}]},"broken":{"data":"x"}}}]})");
    // Asserted rather than expected, since front() of an empty list is undefined.
    ASSERT_EQ(d.data.size(), 1u);
    const AppleResource& r = d.data.front();
    EXPECT_EQ(r.attributes->name, std::nullopt);          // of the wrong type: absent alone
    EXPECT_EQ(r.attributes->artistName, "Band");
    EXPECT_FALSE(r.attributes->artwork.has_value());      // a nested value fails whole
    EXPECT_FALSE(r.relationships.has_value());            // one bad relationship costs them all
    EXPECT_EQ(AppleDocument::parse("{}").next, std::nullopt);
}

TEST(ApplePages, ItemsCarryTheCatalogueIdAndPlayWhereTheyStreamOrSayWhyNot) {
    struct Row {
        const char* what;
        nlohmann::json song;
        std::string id;
        std::optional<std::string> why;  // none: it plays
    };
    // Takes the play parameters from a song that is otherwise whole, so their absence alone has to
    // be what makes it unplayable.
    nlohmann::json unstreamed = apple::song("1003", "Third");
    unstreamed["attributes"].erase("playParams");
    // In the second and third rows the item gives up its library id for one the catalogue knows.
    // The counterpart in the third has 21 digits and is refused, so the id from the play
    // parameters, "123", is used. The last row has neither and keeps "i.3".
    const std::vector<Row> rows = {
        {"a catalogue song", apple::song("1001", "First"), "1001", std::nullopt},
        {"a library song with its catalogue counterpart",
         {{"id", "i.1"}, {"type", "library-songs"}, {"attributes", {{"name", "A"}}},
          {"relationships", {{"catalog", {{"data", {apple::song("1234567890", "A")}}}}}}},
         "1234567890", std::nullopt},
        {"a catalogue counterpart too long: the play parameters' id",
         {{"id", "i.2"}, {"type", "library-songs"}, {"attributes", {{"name", "A"}, {"playParams", {{"catalogId", "123"}}}}},
          {"relationships", {{"catalog", {{"data", {apple::song("123456789012345678901", "A")}}}}}}},
         "123", std::nullopt},
        {"a catalogue song without play parameters: not in this storefront", unstreamed, "1003", ApplePages::kNotHere},
        {"only in the library", {{"id", "i.3"}, {"type", "library-songs"}, {"attributes", {{"name", "A"}}}}, "i.3",
         ApplePages::kOnlyInLibrary},
    };
    for (const Row& row : rows) {
        const auto item = ApplePages::song(resource(row.song));
        ASSERT_TRUE(item) << row.what;
        EXPECT_EQ(item->id, row.id) << row.what;
        // The two fields go together: an item that plays has no reason, and one that doesn't
        // always carries one for the phone to show.
        EXPECT_EQ(item->playable, !row.why) << row.what;
        EXPECT_EQ(item->why, row.why) << row.what;
    }
    const auto first = ApplePages::song(resource(apple::song("1001", "First")));
    // The placeholders filled in: {w} and {h} with 300, {c} with "bb" and {f} with "jpg".
    EXPECT_EQ(first->artwork, "https://is1.example/image/1001/300x300bb.jpg");
    // Seconds, from the 200000 milliseconds of the fixture.
    EXPECT_EQ(first->duration, 200.0);

    using Type = BrowseItem::AlbumType;
    struct Album {
        std::string name;
        bool single;
        bool compilation;
        Type type;
    };
    // The compilation flag wins over the "- EP" ending, and that ending wins over the single flag.
    // Live is read from the name whatever its case, in brackets or as its first word, but not
    // inside another word, as in "Alive in Town", nor when it is the whole name, as in "Live".
    const std::vector<Album> albums = {
        {"Songs - EP", true, false, Type::ep},          {"Songs - EP", true, true, Type::compilation},
        {"Songs", true, false, Type::single},           {"Songs (LIVE)", false, false, Type::live},
        {"Night [Live at Home]", false, false, Type::live}, {"Alive in Town", false, false, Type::album},
        {"Live in Oslo", false, false, Type::live},     {"Live", false, false, Type::album},
    };
    for (const Album& a : albums) {
        nlohmann::json json = apple::album("1", a.name);
        json["attributes"]["isSingle"] = a.single;
        json["attributes"]["isCompilation"] = a.compilation;
        EXPECT_EQ(ApplePages::album(resource(json))->albumType, a.type) << a.name;
    }
    // A library's release date is passed on only as a year or a day.
    for (const auto& [date, shown] : std::vector<std::pair<std::string, std::optional<std::string>>>{
             {"2019", "2019"}, {"2019-05-17", "2019-05-17"}, {"2019-5-17", std::nullopt}, {"May 2019", std::nullopt}})
        EXPECT_EQ(ApplePages::album(resource(apple::album("1", "R", date)))->released, shown) << date;
    // The fixture gives no trackCount, so it is added here, and the plain album after it shows
    // that a missing count stays absent rather than becoming 0.
    nlohmann::json counted = apple::album("1", "R");
    counted["attributes"]["trackCount"] = 12;
    EXPECT_EQ(ApplePages::album(resource(counted))->tracks, 12);
    EXPECT_EQ(ApplePages::album(resource(apple::album("1", "R")))->tracks, std::nullopt);
    // The placeholders in this address could be filled like any other, so it is the scheme that
    // costs the picture. The song itself still reads.
    nlohmann::json ftp = apple::song("1", "A");
    ftp["attributes"]["artwork"]["url"] = "ftp://is1.example/{w}x{h}.jpg";
    EXPECT_EQ(ApplePages::song(resource(ftp))->artwork, std::nullopt);
}

TEST_F(AppleRig, CataloguePagesAnswerWithTheDevelopersToken) {
    const BrowsePage found = page("search");
    ASSERT_EQ(found.sections.size(), 4u);
    std::vector<std::string> sections;
    for (const auto& s : found.sections) sections.push_back(s.id);
    // The page has its own order of sections: the request below names songs first, and the
    // sections still begin with artists.
    EXPECT_EQ(sections, (std::vector<std::string>{"artists", "albums", "songs", "playlists"}));
    // Copied at once, since the last request is a different one as soon as another page is asked
    // for.
    const auto search = service.requests().back();
    // Parameters come sorted by name and the commas of a list are encoded, so the whole path can
    // be compared as text.
    EXPECT_EQ(search.path, "apple/v1/catalog/us/search?limit=25&offset=0&term=band&types=songs%2Calbums%2Cartists%2Cplaylists");
    EXPECT_EQ(search.musicUserToken, "");  // the catalogue needs no user

    // The album's 120 songs come 100 a page; the rest from where the page says.
    const BrowsePage record = page("album", "2001");
    EXPECT_EQ(record.title, "Record");
    EXPECT_EQ(record.subtitle, "Band");
    ASSERT_EQ(record.sections.size(), 1u);
    EXPECT_EQ(record.sections[0].items.size(), 100u);
    // The value is the offset at which to ask for the rest, not the number of songs left, which is
    // 20.
    EXPECT_EQ(record.sections[0].more, 100);
    EXPECT_TRUE(record.sections[0].items[0].playable);
    // The same page asked from the offset just given: 120 songs less 100 leaves 20. The titles
    // count from 0, so the first one is "Song 100", and the last page names no next.
    const BrowsePage rest = page("album", "2001", 100);
    EXPECT_EQ(rest.sections[0].items.size(), 20u);
    EXPECT_EQ(rest.sections[0].items[0].title, "Song 100");
    EXPECT_EQ(rest.sections[0].more, std::nullopt);

    const BrowsePage band = page("artist", "3001");
    EXPECT_EQ(band.title, "Band");
    ASSERT_EQ(band.sections.size(), 2u);  // no similar artists in this catalogue
    // The top songs come first and the albums second, each keeping the order in which the
    // catalogue served it.
    EXPECT_EQ(titles(band.sections[0]), (std::vector<std::string>{"First", "Second"}));
    EXPECT_EQ(titles(band.sections[1]), (std::vector<std::string>{"Record", "Live at Home"}));
    // Neither flag is set on this album, so its type comes from the name "Live at Home" alone.
    EXPECT_EQ(band.sections[1].items[1].albumType, BrowseItem::AlbumType::live);
    EXPECT_EQ(band.sections[1].items[1].released, "2021-01-02");

    const BrowsePage mix = page("playlist", "pl.u-4Jomm");
    EXPECT_EQ(mix.title, "Mix");
    EXPECT_EQ(mix.subtitle, "Apple Music");
    EXPECT_EQ(titles(mix.sections[0]), (std::vector<std::string>{"First", "Third"}));
    // Looks back at every request this test made, not just the last, so a page that takes several
    // requests can't leave the token out of one of them.
    for (const auto& r : service.requests()) EXPECT_EQ(r.authorization, std::string("Bearer ") + apple::kDeveloper) << r.path;
}

TEST_F(AppleRig, ThePlayerSearchListsTheFirstCatalogueSongsAndAlbumsWithSmallArtwork) {
    // 27 songs, three of the first 25 without a catalogue id; 12 albums, the first without
    // artwork and the second with a library id.
    std::vector<nlohmann::json> songs;
    for (int i = 0; i < 27; ++i) songs.push_back(apple::song(i % 10 == 3 ? "i.lib" + std::to_string(i) : std::to_string(5000 + i), "S"));
    std::vector<nlohmann::json> albums;
    for (int i = 0; i < 12; ++i) albums.push_back(apple::album(i == 1 ? "l.9" : std::to_string(6000 + i), "A"));
    albums[0]["attributes"].erase("artwork");
    albums[2]["attributes"]["trackCount"] = 9;
    // Registered again for the same path, so this answer replaces the one from SetUp. It holds no
    // artists and no playlists, and doesn't check the token; the test compares that itself below.
    service.route("GET apple/v1/catalog/us/search", [=](const ServedRequest&) {
        return ServedReply::json({{"results", {{"songs", {{"data", songs}}}, {"albums", {{"data", albums}}}}}});
    });
    const StreamingSearch found = korvel::app::testing::run(main, music->playerSearch("band live"));
    // Only songs and albums are asked for, without an offset, and the space in the words becomes
    // "%20".
    EXPECT_EQ(service.requests().back().path, "apple/v1/catalog/us/search?limit=25&term=band%20live&types=songs%2Calbums");
    EXPECT_EQ(service.requests().back().authorization, std::string("Bearer ") + apple::kDeveloper);
    // Songs 3, 13 and 23 are dropped and nothing past the 25th takes their place.
    ASSERT_EQ(found.songs.size(), 22u);
    // Compares the whole song at once, so each field counts: the duration is in seconds and the
    // picture is 120 wide.
    EXPECT_EQ(found.songs.front(), (StreamingSong{"5000", "S", "Band", std::string("Record"), 200.0,
                                                  std::string("https://is1.example/image/5000/120x120bb.jpg")}));
    EXPECT_EQ(found.songs.back().id, "5024");
    ASSERT_EQ(found.albums.size(), 9u);  // the first ten, less the library's
    EXPECT_EQ(found.albums[0].artwork, std::nullopt);
    // Second in the list but third in the answer, because "l.9" at index 1 was dropped. The 9 is
    // the trackCount set on this album above.
    EXPECT_EQ(found.albums[1], (StreamingAlbum{"6002", "A", "Band", 9, std::string("https://is1.example/image/6002/120x120bb.jpg")}));
    EXPECT_EQ(found.albums.back().id, "6009");
    // A browse's search page keeps its larger pictures.
    const BrowsePage browsed = page("search");
    // Found by its id rather than by position, since the sections before it depend on what else
    // the search gave.
    const auto listed = std::find_if(browsed.sections.begin(), browsed.sections.end(), [](const BrowseSection& s) { return s.id == "songs"; });
    ASSERT_NE(listed, browsed.sections.end());
    EXPECT_EQ(listed->items.front().artwork, "https://is1.example/image/5000/300x300bb.jpg");
}

TEST_F(AppleRig, SuggestionsAreTheCataloguesTopResultsInTheirOrder) {
    const BrowsePage top = page("suggest");
    ASSERT_EQ(top.sections.size(), 1u);
    EXPECT_EQ(top.sections[0].id, "top");
    EXPECT_EQ(top.sections[0].title, "Top results");
    // The station is no kind a phone shows; the suggested terms aren't used.
    EXPECT_EQ(titles(top.sections[0]), (std::vector<std::string>{"Band", "First", "Record"}));
    EXPECT_EQ(top.sections[0].items[0].kind, BrowseItem::Kind::artist);
    EXPECT_EQ(top.sections[0].items[2].id, "2001");
    // Suggestions are a single short list, so there is no offset to go on from.
    EXPECT_EQ(top.sections[0].more, std::nullopt);
    EXPECT_EQ(service.requests().back().path,
              "apple/v1/catalog/us/search/suggestions?kinds=topResults&term=band&types=artists%2Calbums%2Csongs%2Cplaylists");

    // Only kinds no phone shows: no section at all.
    EXPECT_TRUE(ApplePages::suggest(korvel::json::parse(
                    R"({"results":{"suggestions":[{"kind":"terms","searchTerm":"b"},{"kind":"topResults","content":{"id":"ra.1","type":"stations","attributes":{"name":"R"}}}]}})"))
                    .sections.empty());
}

TEST_F(AppleRig, IdsStayOneSegmentAndWalksStayCapped) {
    // Both counts below are measured from here. The refused ids add nothing, so the second count
    // covers only the walk through album 2009; another request put in between would upset it.
    const std::size_t before = service.requests().size();
    // Each id would change the path or the query if it were pasted into the address, or would
    // leave a segment empty. The sentence is the same for all of them and doesn't tell which
    // character was at fault.
    for (const char* id : {"../me/library", "2001/tracks", "a b", "2001?x=1", "", "é1"})
        EXPECT_EQ(failure("album", std::string(id)), "Apple Music on this computer couldn't find that.") << id;
    EXPECT_EQ(service.requests().size(), before);  // nothing was asked
    // Building an address sends nothing, so no transport is needed. The slash and the question
    // mark are encoded and stay inside their own segment.
    EXPECT_EQ(AppleAPI(QUrl("https://api.example"), "t", nullptr).address({"catalog", "us", "a/b?c"}, {}).toString().toStdString(),
              "https://api.example/v1/catalog/us/a%2Fb%3Fc");

    // An offset further off than four pages reach is refused, not walked to; a list that
    // ended before it is an empty page.
    EXPECT_EQ(failure("album", std::string("2009"), 10000), AppleMusic::kTooFar);
    // One request for the album itself, then one for each page of songs until the limit is
    // reached.
    EXPECT_EQ(service.requests().size() - before, 1u + AppleMusic::kMostPagesWalked);
    // This list ends after 120 songs, on its second page, before the limit is reached. The section
    // is still there, only without items.
    EXPECT_TRUE(page("album", "2001", 10000).sections[0].items.empty());
    // The largest offset there is: adding a page's length to it would overflow, so the limit has
    // to hold without such a sum.
    EXPECT_EQ(failure("album", std::string("2009"), std::numeric_limits<std::int64_t>::max()), AppleMusic::kTooFar);
    // An offset between two page edges is kept exactly: the first song given is 250, not 200,
    // where its page of a hundred starts.
    EXPECT_EQ(page("album", "2009", 250).sections[0].items[0].title, "Song 250");
}

TEST_F(AppleRig, ASongOpensOnlyWhereItStreamsAndTheLibraryWantsTheUsersSignIn) {
    // A web player whose browser can't be followed: what is refused before it is asked.
    std::vector<std::string> opened;
    // The first function stands for the connection used to follow the browser: it sets the reason
    // and gives null. The second records each address it is asked to open, so the test can show
    // that none was.
    music->playWith(std::make_shared<BrowserPlayer>(
        main, [](std::string* why) { return *why = "no bus here", nullptr; },
        [&](const QUrl& page) -> std::optional<BrowserPlayer::Opened> {
            opened.push_back(page.toString().toStdString());
            return BrowserPlayer::Opened("firefox-esr");
        },
        BrowserPlayer::Site::apple(QUrl("https://music.apple.com"), "us")));
    // Turns the outcome into text: the sentence of a refusal, or "played". Only MusicServiceError
    // is taken as a refusal; another exception fails the test.
    const auto played = [&](const std::string& id, bool append) -> std::string {
        QueueEntry entry;
        entry.service = "apple";
        entry.id = id;
        try {
            korvel::app::testing::run(main, music->play(entry, {}, append));
        } catch (const MusicServiceError& e) {
            return e.what();
        }
        return "played";
    };
    const std::size_t before = service.requests().size();
    // Refused because of append alone. The same song without it gets as far as the browser check
    // further down, which the next count shows isn't so here.
    EXPECT_EQ(played("1001", true), "Apple Music's web player on this computer can't take songs to come. Play it when it's next.");
    EXPECT_EQ(service.requests().size(), before);
    // 1003 isn't in this storefront's catalogue: the phone is told so and nothing opens.
    EXPECT_EQ(played("1003", false), AppleMusic::kCantPlayHere);
    // The catalogue is asked for the song by its id before the browser comes into it. Its answer
    // for 1003 is an empty list.
    EXPECT_EQ(service.requests().back().path, "apple/v1/catalog/us/songs?ids=1003");
    // 1001 is in the catalogue, so this refusal comes from the step after that check, the browser
    // that can't be followed.
    EXPECT_EQ(played("1001", false), "This computer can't follow what its browser plays, so Apple Music can't play here.");
    EXPECT_TRUE(opened.empty());
    // Songs by id are asked 300 at a time; only those asked and streaming are found.
    std::vector<std::string> ids;
    // None of these 300 is in the catalogue, and together they fill the first request. "1002" is
    // the 301st, so it goes alone into a second one, and finding it shows that the answers are put
    // together.
    for (int i = 0; i < 300; ++i) ids.push_back(std::to_string(70000 + i));
    ids.push_back("1002");
    const std::size_t checked = service.requests().size();
    const auto here = korvel::app::testing::run(main, music->available(ids));
    EXPECT_EQ(service.requests().size() - checked, 2u);
    EXPECT_EQ(here.found, (std::set<std::string>{"1002"}));
    EXPECT_EQ(here.songs.at("1002").title, "Second");
    // The rig's own client has no user token, so the library is refused with the sentence for a
    // computer that isn't signed in.
    EXPECT_EQ(failure("library-songs", std::nullopt), AppleMusic::kComputerSignedOut);

    auto tokens = std::make_shared<korvel::app::testing::MemorySecretStore>();
    // A kept sign-in is one JSON text under the key "tokens", with the user's token and
    // storefront. Both have to be strings, and the token not empty, as the damaged ones below
    // show.
    tokens->write("tokens", nlohmann::json{{"token", apple::kUser}, {"storefront", "gb"}}.dump());
    // Gives a separate service for this user and leaves the rig's own client signed out. page gets
    // it as a plain pointer, so phone has to live until the page has come.
    auto phone = music->signedInAs(tokens);
    ASSERT_TRUE(phone);
    const BrowsePage library = page("library-songs", std::nullopt, 0, phone.get());
    ASSERT_EQ(library.sections.size(), 1u);
    const auto& items = library.sections[0].items;
    ASSERT_EQ(items.size(), 2u);
    // The library id "i.8Lk2" gives way to that of the catalogue's song, which is what makes it
    // playable. The second song has no counterpart and keeps its own id along with the reason.
    EXPECT_EQ(items[0].id, "1001");
    EXPECT_TRUE(items[0].playable);
    EXPECT_EQ(items[1].id, "i.9Zz");
    EXPECT_EQ(items[1].why, "Only in your library.");
    // Taken from the next page, which starts at offset 2. It isn't the limit that was asked for,
    // which is 100.
    EXPECT_EQ(library.sections[0].more, 2);
    const auto asked = service.requests().back();
    // include=catalog asks for the counterparts along with the songs; without them no library song
    // could be told to be in the catalogue.
    EXPECT_EQ(asked.path, "apple/v1/me/library/songs?include=catalog&limit=100&offset=0");
    EXPECT_EQ(asked.musicUserToken, apple::kUser);

    // A kept sign-in that doesn't read is no sign-in, and the log says where it fell short.
    for (const char* kept : {R"({"token":"t-1"})", R"({"token":5,"storefront":"gb"})", "not json", R"({"token":"","storefront":"gb"})"}) {
        // Written under the same key, so each damaged text replaces the one before it.
        tokens->write("tokens", kept);
        // Emptied on each pass so that the count below means one line for this text alone.
        logged.clear();
        EXPECT_FALSE(music->signedInAs(tokens)) << kept;
        ASSERT_EQ(logged.size(), 1u) << kept;
        // rfind from position 0 can match only at the very start, so this asks whether the line
        // begins with those words.
        EXPECT_EQ(logged[0].rfind("korvel: reading a phone's Apple Music login: ", 0), 0u) << logged[0];
        // "t-1" is the token in the first text. Its sign-in fails only for want of a storefront,
        // so a log line that quoted what was read would show it.
        EXPECT_EQ(logged[0].find("t-1"), std::string::npos) << logged[0];
    }
    // No token in a failure the log or the phone may see.
    for (const auto& line : logged) EXPECT_EQ(line.find(apple::kDeveloper), std::string::npos) << line;
}

TEST(AppleSealing, ABoxSealedByThePageOpensOnlyWithItsKeyAndId) {
    if (!apple::canSeal()) GTEST_SKIP() << "python3's cryptography isn't installed";
    const AppleSealing::Key key = AppleSealing::newKey();
    // The made-up public key in the rows below has the same 87 characters, so its length can't be
    // what it is refused for.
    EXPECT_EQ(key.publicKey.size(), 87u);
    // The public key can be worked out again from the secret, so the two can't drift apart if only
    // the secret is kept.
    EXPECT_EQ(AppleSealing::publicKeyOf(key.secret), key.publicKey);
    // The id takes part in the sealing and has to be the same again when opening; the first of the
    // rows below changes nothing else.
    const std::string id = PhoneSignIns::loginID();
    const auto sealed = apple::seal(key.publicKey, id, apple::kUser);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(AppleSealing::open(sealed->e, sealed->c, id, key.secret), apple::kUser);

    const AppleSealing::Key other = AppleSealing::newKey();
    std::string tampered = sealed->c;
    // Swaps in a letter that is sure to differ and still belongs to the same alphabet, so the text
    // decodes as before and it is the box that no longer opens.
    tampered[20] = tampered[20] == 'A' ? 'B' : 'A';
    struct Row {
        const char* what;
        std::string e, c, id, secret;
    };
    // Each row departs from the box that opened above in one thing only, so a failure points to
    // that part.
    const std::vector<Row> rows = {
        {"another login id", sealed->e, sealed->c, PhoneSignIns::loginID(), key.secret},
        {"another computer's key", sealed->e, sealed->c, id, other.secret},
        {"a box changed on the way", sealed->e, tampered, id, key.secret},
        {"a box too short", sealed->e, sealed->c.substr(0, 36), id, key.secret},
        {"a public key that is no point", std::string(87, 'A'), sealed->c, id, key.secret},
        {"a foreign character", sealed->e, sealed->c + "*", id, key.secret},
    };
    // All of them have to fail with the same exception and the same sentence, whichever part was
    // wrong. A box that opens is reported by name, and the remaining rows still run.
    for (const Row& row : rows) {
        try {
            AppleSealing::open(row.e, row.c, row.id, row.secret);
            ADD_FAILURE() << row.what << " opened";
        } catch (const PhoneSignInError& e) {
            EXPECT_STREQ(e.what(), "That sign-in didn't come back whole. Sign in again.") << row.what;
        }
    }
    // The box is sealed properly around an empty token, so what has to be refused is the content,
    // not the key or the id. The check is left out if the script gives no box for it.
    const auto empty = apple::seal(key.publicKey, id, "");
    if (empty) {
        EXPECT_THROW(AppleSealing::open(empty->e, empty->c, id, key.secret), PhoneSignInError);
    }
}

TEST_F(AppleRig, ASongsIdentityAndTheChartsComeFromTheCatalogue) {
    auto identity = [&](const std::string& id) { return korvel::app::testing::run(main, music->identity(id)); };
    // Two steps: the song names its albums, and the album, read by its id, names its artist. "l.x"
    // comes first in the list and is passed over for 2001.
    const PlayerIdentityResult record = identity("1001");
    EXPECT_EQ(record.albumId, "2001");  // the first album reference that is the catalogue's
    EXPECT_EQ(record.artistId, "3001");
    EXPECT_EQ(record.compilation, false);
    // The album's flag says it isn't a compilation, and "VARIOUS ARTISTS" as its artist decides
    // otherwise. Artist 3009 is in the answer and is left out.
    const PlayerIdentityResult hits = identity("1004");
    EXPECT_EQ(hits.albumId, "2004");
    EXPECT_EQ(hits.artistId, std::nullopt);  // a compilation by its artist's name
    EXPECT_EQ(hits.compilation, true);
    const std::size_t before = service.requests().size();
    // A library id, an empty one and one of 21 digits: none can be a catalogue song's, so the
    // answer is empty rather than an error, and nothing is asked.
    for (const char* id : {"i.8Lk2", "", "123456789012345678901"}) {
        const PlayerIdentityResult none = identity(id);
        EXPECT_FALSE(none.albumId || none.artistId || none.compilation) << id;
    }
    EXPECT_EQ(service.requests().size(), before);

    const BrowsePage charts = page("charts");
    ASSERT_EQ(charts.sections.size(), 2u);
    EXPECT_EQ(charts.sections[0].id, "songs");
    EXPECT_EQ(charts.sections[1].items[0].title, "Record");
}

TEST_F(AppleRig, TheStorefrontCheckSaysHowAppleAnswered) {
    // Comes before the rows, while the route from SetUp is still in place; each row then replaces
    // it.
    EXPECT_EQ(korvel::app::testing::run(main, music->checkedRegion()), "us");
    // Apple refusing the developer token, failing, confirming another storefront, or
    // answering with something that isn't a document: each says how, without the token.
    struct Row {
        int status;
        std::string body;
        std::string said;
    } rows[] = {
        {401, R"({"errors":[{"status":"401"}]})", "HTTP 401 Unauthorized"},
        {503, "", "HTTP 503 Service Unavailable"},
        {200, R"({"data":[{"id":"gb","type":"storefronts"}]})", "HTTP 200, without that storefront"},
        {200, "<html>", "HTTP 200, an answer that didn't read"},
    };
    for (const auto& row : rows) {
        // The row is captured by value because the service keeps the handler beyond this pass of
        // the loop.
        service.route("GET apple/v1/storefronts/us", [row](const ServedRequest&) {
            // Each answer calls itself JSON, the "<html>" one too, so that one can only be refused
            // for a body that doesn't parse.
            return ServedReply{row.status, row.body, {{"Content-Type", "application/json"}}};
        });
        try {
            korvel::app::testing::run(main, music->checkedRegion());
            ADD_FAILURE() << row.said;
        } catch (const RegionUnchecked& e) {
            EXPECT_EQ(e.what(), row.said);
            EXPECT_EQ(std::string(e.what()).find(apple::kDeveloper), std::string::npos);
        }
    }
}

TEST_F(AppleRig, ASongIsFoundByItsRecordingsCode) {
    // Case and hyphens don't matter: this reads as "USKV10001004", the code that isrcOf gives for
    // "1004".
    const auto found = korvel::app::testing::run(main, music->recorded("us-kv1-00-01004"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, "1004");
    EXPECT_EQ(found->isrc, apple::isrcOf("1004"));
    // A well-formed code for a song the catalogue doesn't serve by recording: the answer is empty,
    // not an error.
    EXPECT_FALSE(korvel::app::testing::run(main, music->recorded(apple::isrcOf("1003"))));
    // What isn't a recording's code asks nothing.
    const std::size_t before = service.requests().size();
    // This text isn't shaped like a code, so it gets the same empty result, but without a request,
    // as the count after it shows.
    EXPECT_FALSE(korvel::app::testing::run(main, music->recorded("../../me/library")));
    EXPECT_EQ(service.requests().size(), before);
}
