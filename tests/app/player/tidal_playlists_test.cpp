// The user's own TIDAL playlists over the web API, against a loopback stand-in that
// answers as TIDAL's published JSON:API documents have it: a playlist made and filled 50
// songs a request, deleted again when it can't be filled, the user's playlists listed
// by cursor for at most ten pages, which of them are korvel's to delete, and the ids
// kept of those korvel made.
#include <gtest/gtest.h>

#include <set>

#include "app/client/network.h"
#include "app/player/tidal_api.h"
#include "app/support/defaults.h"
#include "tests/app/account/account_service.h"
#include "tests/app/memory_secret_store.h"
#include "tests/app/player/tidal_fixture.h"
#include "tests/app/run_task.h"

using namespace korvel::app;
using korvel::app::testing::AccountService;
using korvel::app::testing::MemorySecretStore;
using korvel::app::testing::ServedReply;
using korvel::app::testing::ServedRequest;
using korvel::app::testing::run;

namespace {

// Members are destroyed in reverse order, so the client goes before the executor and the service
// it talks to.
struct PlaylistRig : ::testing::Test {
    std::unique_ptr<AccountService> stand;
    VirtualExecutor main;
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::unique_ptr<TidalAPI> api;

    // A fresh stand-in, and the client of it.
    void SetUp() override {
        // The old client is dropped before its service. A test may call this again to start over:
        // the new service has no routes and no recorded requests, so routes must be served anew
        // after each call.
        api.reset();
        stand.reset();
        stand = std::make_unique<AccountService>(false);
        // The token store below reads from these secrets, so the tokens are in place before the
        // client is made.
        secrets->write("tokens", R"({"access_token":"a1","refresh_token":"r1"})");
        const QUrl base(QString::fromStdString(stand->base()));
        api = std::make_unique<TidalAPI>(TidalAPI::Endpoints{base.resolved(QUrl("v2")), base.resolved(QUrl("token")), "c"},
                                         std::make_shared<TidalTokenStore>(secrets), qtTransport);
    }
    // Making answers the playlist "p-1"; adding songs fails at the `failingAdd`th request.
    void serveMaking(int failingAdd = 0, int deleting = 204) {
        // The count is shared with the handler, which runs after this function has returned. It is
        // raised before the comparison, so the first request is number 1 and a failingAdd of 0
        // never fails.
        auto adds = std::make_shared<int>(0);
        stand->route("POST v2/playlists", [](const ServedRequest&) {
            return ServedReply::json({{"data", {{"id", "p-1"}, {"type", "playlists"}, {"attributes", {{"name", "korvel phone"}}}}}}, 201);
        });
        stand->route("POST v2/playlists/p-1/relationships/items", [adds, failingAdd](const ServedRequest&) {
            return ++*adds == failingAdd ? ServedReply::error(500, "down") : ServedReply{201, "", {}};
        });
        stand->route("DELETE v2/playlists/p-1", [deleting](const ServedRequest&) { return ServedReply{deleting, "", {}}; });
    }
    // The path only has to begin with the prefix, so "v2/playlists" also finds the requests that
    // add items below it, and an empty prefix finds each request of that method.
    std::vector<ServedRequest> asked(const std::string& method, const std::string& prefix) const {
        std::vector<ServedRequest> out;
        for (const auto& r : stand->requests())
            if (r.method == method && r.path.rfind(prefix, 0) == 0) out.push_back(r);
        return out;
    }
    // The ids are distinct and ascending, "1000", "1001" and so on, so a lost, repeated or
    // reordered song shows when lists are compared.
    static std::vector<std::string> tracks(int n) {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) out.push_back(std::to_string(1000 + i));
        return out;
    }
};

}  // namespace

TEST_F(PlaylistRig, APlaylistIsMadeUnlistedAndFilledFiftySongsARequestInOrder) {
    serveMaking();
    EXPECT_EQ(run(main, api->create("korvel phone", "Played from a phone through korvel.", tracks(120))), "p-1");
    // One request makes the playlist and three fill it, as 120 songs are 50 + 50 + 20. The check
    // is an ASSERT because front() on an empty list below would be undefined.
    ASSERT_EQ(asked("POST", "v2/playlists").size(), 4u);
    const auto making = asked("POST", "v2/playlists").front();
    EXPECT_EQ(making.contentType, "application/vnd.api+json");
    EXPECT_EQ(making.json(), nlohmann::json::parse(R"({"data":{"type":"playlists","attributes":{"name":"korvel phone",
        "description":"Played from a phone through korvel.","accessType":"UNLISTED"}}})"));
    const auto adds = asked("POST", "v2/playlists/p-1/relationships/items");
    ASSERT_EQ(adds.size(), 3u);
    // Ids are gathered across the requests in the order they arrived, so the comparison with
    // tracks(120) covers the order between requests as well as within each.
    std::vector<std::string> sent;
    for (const auto& add : adds) {
        const nlohmann::json body = add.json();
        for (const auto& item : body["data"]) {
            EXPECT_EQ(item["type"], "tracks");
            sent.push_back(item["id"]);
        }
    }
    EXPECT_EQ(adds[0].json()["data"].size(), 50u);
    EXPECT_EQ(adds[2].json()["data"].size(), 20u);
    EXPECT_EQ(sent, tracks(120));
    EXPECT_TRUE(asked("DELETE", "").empty());
}

TEST_F(PlaylistRig, APlaylistThatCantBeFilledIsDeletedAndOneWithoutSongsOnlyMade) {
    struct Row {
        const char* what;
        int tracks;
        int failingAdd;
        int deleting;
        std::size_t adds;
        std::size_t deletes;
        bool fails;
    };
    // With 120 songs and the second add failing, the first 50 are accepted, the next 50 refused
    // and the last 20 never sent: two adds, one deletion. With 60 songs the second add holds the
    // remaining 10.
    for (const Row& row : std::vector<Row>{
             {"no songs: only made", 0, 0, 204, 0, 0, false},
             {"the second add fails: deleted", 120, 2, 204, 2, 1, true},
             {"the deletion fails too: the add's failure is passed on", 60, 2, 500, 2, 1, true},
         }) {
        SCOPED_TRACE(row.what);
        // Each row needs its own service, since the request counts checked below would otherwise
        // include those of the rows before. The fixture has already run this once before the test
        // body.
        SetUp();
        serveMaking(row.failingAdd, row.deleting);
        std::optional<TidalError> failure;
        try {
            run(main, api->create("korvel phone", "Played from a phone through korvel.", tracks(row.tracks)));
        } catch (const TidalError& e) {
            failure = e;
        }
        EXPECT_EQ(failure.has_value(), row.fails);
        if (failure) {
            EXPECT_EQ(failure->kind(), TidalError::Kind::failed);
        }
        EXPECT_EQ(asked("POST", "v2/playlists/p-1/relationships/items").size(), row.adds);
        EXPECT_EQ(asked("DELETE", "v2/playlists/p-1").size(), row.deletes);
    }
}

TEST_F(PlaylistRig, TheUsersPlaylistsAreListedByCursorForAtMostTenPages) {
    // Every page announces another; the third of them is a playlist without attributes,
    // and one names an id that can't be a path's segment.
    stand->route("GET v2/playlists", [](const ServedRequest& r) {
        // The first request carries no cursor and is answered as page "0"; later ones bring back
        // the cursor the page before handed out, so the number names the page.
        const std::string cursor = korvel::app::testing::tidal::queryValues(r.path, "page[cursor]").empty()
                                       ? "0"
                                       : korvel::app::testing::tidal::queryValues(r.path, "page[cursor]").front();
        nlohmann::json data = nlohmann::json::array(
            {{{"id", "p" + cursor}, {"type", "playlists"}, {"attributes", {{"name", "korvel phone"}, {"description", "d"}}}}});
        if (cursor == "2") data.push_back({{"id", "bare"}, {"type", "playlists"}});
        // This entry has to be left out of the result: an id becomes part of the path when a
        // playlist is deleted, and "../tracks" would lead to another one.
        if (cursor == "3") data.push_back({{"id", "../tracks"}, {"type", "playlists"}});
        const std::string next = std::to_string(std::stoi(cursor) + 1);
        // There is a next link and a cursor on each page, so only the client's own limit ends the
        // listing.
        return ServedReply::json({{"data", data}, {"links", {{"next", "/playlists?page[cursor]=" + next}, {"meta", {{"nextCursor", next}}}}}});
    });
    const std::vector<TidalPlaylistInfo> mine = run(main, api->mine());
    const auto pages = asked("GET", "v2/playlists");
    ASSERT_EQ(pages.size(), 10u);
    // The next links served above don't carry the owner filter, so this holds only if the client
    // adds it to each request itself and not just to the first.
    for (const auto& page : pages) EXPECT_EQ(korvel::app::testing::tidal::queryValues(page.path, "filter[owners.id]"),
                                             std::vector<std::string>{"me"});
    // Ten pages give p0 to p9, and "bare" makes eleven; "../tracks" is missing. Since "bare"
    // follows p2 on its page, it stands at index 3.
    ASSERT_EQ(mine.size(), 11u);
    EXPECT_EQ(mine[0], (TidalPlaylistInfo{"p0", "korvel phone", "d"}));
    // A missing name is read as an empty string, a missing description as nullopt.
    EXPECT_EQ(mine[3], (TidalPlaylistInfo{"bare", "", std::nullopt}));
    EXPECT_EQ(mine.back().id, "p9");
}

TEST(TidalMadeRecord, KeepsTheIdsInTheDefaultsInTheOrderMadeAndReadsAnythingElseAsNone) {
    auto defaults = std::make_shared<MemoryDefaults>();
    TidalMade made(defaults);
    EXPECT_TRUE(made.ids().empty());
    made.add("p-1");
    made.add("p-2");
    // Adding an id that is already kept changes nothing: "p-1" is neither doubled nor moved behind
    // "p-2".
    made.add("p-1");
    EXPECT_EQ(made.ids(), (std::vector<std::string>{"p-1", "p-2"}));
    // The stored form is a plain JSON array of ids under this key, which is what the values set
    // directly below rely on.
    EXPECT_EQ(defaults->value("tidal.playlists"), nlohmann::json::parse(R"(["p-1","p-2"])"));
    made.remove("p-1");
    EXPECT_EQ(made.ids(), (std::vector<std::string>{"p-2"}));
    // One kept twice (written by another) goes at once.
    defaults->set("tidal.playlists", nlohmann::json::array({"p-3", "p-2", "p-3"}));
    made.remove("p-3");
    EXPECT_EQ(defaults->value("tidal.playlists"), nlohmann::json::parse(R"(["p-2"])"));
    made.add("p-2");
    EXPECT_EQ(made.ids(), (std::vector<std::string>{"p-2"}));
    // A string in place of the array reads as an empty list and doesn't throw, even though its
    // text looks like an id.
    defaults->set("tidal.playlists", "p-2");
    EXPECT_TRUE(made.ids().empty());
}
