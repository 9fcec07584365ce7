// A TIDAL song's album, artist and compilation flag, read from the song's and the
// album's documents as the service sends them.
#include <gtest/gtest.h>

#include "app/player/tidal_identity.h"
#include "tests/app/account/account_service.h"
#include "tests/app/player/tidal_signed_in.h"
#include "tests/app/run_task.h"

using namespace korvel::app;
using korvel::app::testing::AccountService;
using korvel::app::testing::signedInTidal;
using korvel::app::testing::ServedReply;
using korvel::app::testing::ServedRequest;
using korvel::app::testing::run;

// The album is taken from the song's "albums" references, so no album resource has to be in the
// document.
TEST(TidalIdentity, TheSongsFirstCatalogueAlbumIsItsAlbum) {
    struct Row {
        const char* document;
        std::optional<std::string> album;
    };
    // A reference counts when its type is "albums" and its id is made of digits: "x-1" is passed
    // over and "71" behind it is taken. The primary data must also be the song asked for, so a
    // document about track "8", or about an album with id "7", gives nothing although its
    // reference would do. An empty list, no relationships and an empty primary list give nothing
    // either.
    const Row rows[] = {
        {R"({"data":{"id":"7","type":"tracks","relationships":{"albums":{"data":[{"id":"70","type":"albums"}]}}}})", "70"},
        {R"({"data":{"id":"7","type":"tracks","relationships":{"albums":{"data":[{"id":"x-1","type":"albums"},{"id":"71","type":"albums"}]}}}})",
         "71"},
        {R"({"data":{"id":"7","type":"tracks","relationships":{"albums":{"data":[{"id":"70","type":"videos"}]}}}})",
         std::nullopt},
        {R"({"data":{"id":"8","type":"tracks","relationships":{"albums":{"data":[{"id":"70","type":"albums"}]}}}})",
         std::nullopt},
        {R"({"data":{"id":"7","type":"albums","relationships":{"albums":{"data":[{"id":"70","type":"albums"}]}}}})",
         std::nullopt},
        {R"({"data":{"id":"7","type":"tracks","relationships":{"albums":{"data":[]}}}})", std::nullopt},
        {R"({"data":{"id":"7","type":"tracks"}})", std::nullopt},
        {R"({"data":[]})", std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(TidalIdentity::albumOf(TidalDocument::decode(row.document), "7"), row.album) << row.document;
}

TEST(TidalIdentity, TheAlbumsArtistAndCompilationComeFromItsArtistsAndAttributes) {
    const std::string one = R"("relationships":{"artists":{"data":[{"id":"5","type":"artists"}]}})";
    // The second artist has MAIN among its roles, so "6" is expected although "5" stands first.
    const std::string two = R"("relationships":{"artists":{"data":[{"id":"5","type":"artists"},{"id":"6","type":"artists","meta":{"roles":["FEATURED","MAIN"]}}]}})";
    // Two artists and no role to tell them apart: the expected artist is none rather than the
    // first. A single artist, as in the string "one", needs no role.
    const std::string noMain = R"("relationships":{"artists":{"data":[{"id":"5","type":"artists"},{"id":"6","type":"artists"}]}})";
    // The name's odd case and doubled spaces are part of the test: it must still be recognised as
    // various artists, which makes the album a compilation without any attribute saying so.
    const std::string various = R"(,"included":[{"id":"5","type":"artists","attributes":{"name":"  VARIOUS  artists "}}])";
    const std::string named = R"(,"included":[{"id":"5","type":"artists","attributes":{"name":"Nina"}}])";
    // The attributes bring their own trailing comma and the included part its leading one, so
    // either can be left empty and the JSON stays valid. The middle part can't be empty, since a
    // comma precedes it.
    auto album = [](const std::string& attributes, const std::string& rest, const std::string& included = "") {
        return R"({"data":{"id":"70","type":"albums",)" + attributes + rest + "}" + included + "}";
    };
    struct Row {
        std::string document;
        PlayerIdentityResult identity;
    };
    // Identities read album id, artist id, compilation flag. The flag has three states: true from
    // the type, the "compilation" attribute or the artist's name, false when the attributes speak
    // against it, and absent when nothing tells, as with just a title. A compilation gives up its
    // artist, so "5" is dropped there. A document about album "71", or about none, yields the
    // asked id "70" and nothing else.
    const Row rows[] = {
        {album(R"("attributes":{"albumType":"ALBUM"},)", one), {"70", "5", false}},
        {album(R"("attributes":{"albumType":"COMPILATION"},)", one), {"70", std::nullopt, true}},
        {album(R"("attributes":{"albumType":"ALBUM","compilation":true},)", one), {"70", std::nullopt, true}},
        {album(R"("attributes":{"compilation":false},)", one), {"70", "5", false}},
        {album(R"("attributes":{"title":"A"},)", one), {"70", "5", std::nullopt}},
        {album("", one), {"70", "5", std::nullopt}},
        {album("", one, various), {"70", std::nullopt, true}},
        {album(R"("attributes":{"albumType":"ALBUM"},)", one, named), {"70", "5", false}},
        {album(R"("attributes":{"albumType":"ALBUM"},)", two), {"70", "6", false}},
        {album(R"("attributes":{"albumType":"ALBUM"},)", noMain), {"70", std::nullopt, false}},
        {album(R"("attributes":{"albumType":"ALBUM"},)", R"("relationships":{"artists":{"data":[{"id":"a-5","type":"artists"}]}})"),
         {"70", std::nullopt, false}},
        {album(R"("attributes":{"albumType":"ALBUM"},)", R"("relationships":{})"), {"70", std::nullopt, false}},
        {R"({"data":{"id":"71","type":"albums","attributes":{"albumType":"COMPILATION"}}})", {"70", std::nullopt, std::nullopt}},
        {R"({"data":[]})", {"70", std::nullopt, std::nullopt}},
    };
    for (const Row& row : rows) EXPECT_EQ(TidalIdentity::of(TidalDocument::decode(row.document), "70"), row.identity) << row.document;
}

TEST(TidalIdentity, AskingGoesFromTheSongToItsAlbumAndPassesFailuresOn) {
    struct Row {
        std::string id;
        std::vector<std::string> asked;  // the paths asked, without their query
        // An empty identity and no identity differ here: the first is an answer that knows
        // nothing, the second means the request threw.
        std::optional<PlayerIdentityResult> identity;  // none: the request's failure is passed on
    };
    // "12a" is turned away before a request is made, hence its empty list of paths. "404" has no
    // route below, and its failure must reach the caller.
    const Row rows[] = {
        {"7", {"v2/tracks/7", "v2/albums/70"}, PlayerIdentityResult{"70", "5", false}},
        {"8", {"v2/tracks/8"}, PlayerIdentityResult{}},                     // a song without an album
        {"9", {"v2/tracks/9", "v2/albums/90"}, PlayerIdentityResult{"90", std::nullopt, std::nullopt}},  // an album the service no longer lists
        {"12a", {}, PlayerIdentityResult{}},                                // not a catalogue id
        {"404", {"v2/tracks/404"}, std::nullopt},
    };
    for (const Row& row : rows) {
        // A new service for each row keeps the request log to that row's requests.
        AccountService service{false};
        auto track = [](const char* id, const char* album) {
            // Made as an array from the start, so that a song without an album sends "data":[] and
            // not null.
            nlohmann::json albums = nlohmann::json::array();
            if (album != nullptr) albums.push_back({{"id", album}, {"type", "albums"}});
            return ServedReply::json(
                {{"data", {{"id", id}, {"type", "tracks"}, {"relationships", {{"albums", {{"data", albums}}}}}}}});
        };
        service.route("GET v2/tracks/7", [&](const ServedRequest&) { return track("7", "70"); });
        service.route("GET v2/tracks/8", [&](const ServedRequest&) { return track("8", nullptr); });
        service.route("GET v2/tracks/9", [&](const ServedRequest&) { return track("9", "90"); });
        service.route("GET v2/albums/70", [](const ServedRequest&) {
            return ServedReply::json({{"data",
                                       {{"id", "70"},
                                        {"type", "albums"},
                                        {"attributes", {{"albumType", "ALBUM"}}},
                                        {"relationships", {{"artists", {{"data", {{{"id", "5"}, {"type", "artists"}}}}}}}}}}});
        });
        // The request succeeds but its list is empty, so the album id known from the song, "90",
        // is kept while artist and flag stay unknown.
        service.route("GET v2/albums/90",
                      [](const ServedRequest&) { return ServedReply::json({{"data", nlohmann::json::array()}}); });
        VirtualExecutor main;
        const auto api = signedInTidal(service);
        std::optional<PlayerIdentityResult> got;
        // A TidalError leaves "got" empty, which is what the "404" row expects. Another kind of
        // exception isn't caught and fails the test.
        try {
            got = run(main, TidalIdentity::ask(*api, row.id));
        } catch (const TidalError&) {
        }
        EXPECT_EQ(got, row.identity) << row.id;
        std::vector<std::string> asked;
        for (const ServedRequest& r : service.requests()) {
            // Without a '?' find gives npos, and substr then keeps the whole path.
            asked.push_back(r.path.substr(0, r.path.find('?')));
            // Each request must ask for the related resources the next step reads: the song's
            // albums, then the album's artists.
            EXPECT_NE(r.path.find(r.path.starts_with("v2/tracks") ? "include=albums" : "include=artists"), std::string::npos)
                << r.path;
        }
        // The whole log is compared in order, so an extra request, or an album asked before its
        // song, fails the row.
        EXPECT_EQ(asked, row.asked) << row.id;
    }
}
