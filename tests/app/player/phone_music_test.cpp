// Phones play music on this computer, end to end, through plain HTTP requests of a phone.
#include "tests/app/player/phone_music.h"

#include "app/player/tidal_tokens.h"

using namespace korvel::app;
using korvel::app::testing::PhoneMusic;
using korvel::testing::HttpConnection;
using PhoneReply = korvel::testing::HttpResponse;
using korvel::app::testing::ServedReply;
using korvel::app::testing::ServedRequest;
namespace tidal = korvel::app::testing::tidal;

TEST_F(PhoneMusic, APairedPhoneBrowsesSignsInAndPlaysInTheBrowsersWebPlayer) {
    const json::Value found = phoneJson("GET", "/streaming/search?service=tidal&q=record");
    ASSERT_TRUE(found.contains("songs")) << found.dump();
    EXPECT_EQ(found["songs"][0]["id"], "21");
    EXPECT_EQ(found["albums"][0]["id"], "5");
    ASSERT_FALSE(tidal.requests().empty());
    EXPECT_EQ(queryValue(tidal.requests().back().path, "filter[query]"), "record");

    const json::Value page = phoneJson("GET", "/streaming/browse?service=tidal&kind=album&id=5");
    ASSERT_EQ(page["sections"].size(), 1u) << page.dump();
    const json::Value& items = page["sections"][0]["items"];
    ASSERT_EQ(items.size(), 2u) << page.dump();
    EXPECT_EQ(items[0]["playable"], true);
    EXPECT_EQ(items[1]["playable"], false);
    EXPECT_EQ(items[1]["why"], "This isn't available on TIDAL where this computer is.");

    // The phone signs in to the service: the page it opens is the service's own and
    // carries no secret of this computer; the browser comes back with a code.
    const json::Value started = phoneJson("POST", "/streaming/login", R"({"service":"tidal"})");
    const std::string url = started["url"].get<std::string>();
    ASSERT_EQ(url.rfind(tidal.base() + "authorize?", 0), 0u) << url;
    EXPECT_EQ(queryValue(url, "client_id"), kClientID);
    EXPECT_EQ(queryValue(url, "redirect_uri").rfind("http://" + host + "/", 0), 0u) << url;
    const json::Value account = followSignIn(url);
    EXPECT_EQ(account["account"], korvel::json::parse(R"({"name":"Ann","country":"NO","storefront":null})"));
    EXPECT_EQ(phoneJson("GET", "/streaming/me")["tidal"]["name"], "Ann");
    EXPECT_EQ(logins->servicesOf(phoneID), std::vector<std::string>{"tidal"});

    // The phone picks the album: its one playable song opens in the web player, in the
    // browser, at the song's own address.
    EXPECT_EQ(phoneJson("POST", "/streaming/play", R"({"service":"tidal","album":"5"})"), korvel::json::parse(R"({"played":1})"));
    EXPECT_TRUE(plays("Second"));
    EXPECT_EQ(pagesOpened, std::vector<std::string>{"https://listen.tidal.com/track/21"});
    // What the web player does reaches the phone: the song plays as TIDAL's, then, paused
    // in the browser, it no longer plays.
    auto playing = [&](bool playing) {
        json::Value now;
        bool seen = false;
        // The bridge tells the daemon again as time passes.
        for (int i = 0; i < 100 && !seen; ++i) {
            main.advance(std::chrono::seconds(1));
            main.runUntil([] { return false; }, std::chrono::milliseconds(100));
            now = phoneJson("GET", "/playing");
            seen = now["service"] == "tidal" && now["title"] == "Second" && now["playing"] == playing;
        }
        EXPECT_TRUE(seen) << now.dump();
    };
    playing(true);
    webPlayer->show("https://listen.tidal.com/track/21", "Paused", "Second", "Band");
    playing(false);

    // Signing out on the phone signs it out on this computer.
    EXPECT_EQ(phone("DELETE", "/streaming/login/tidal").status, 204);
    EXPECT_EQ(phoneJson("GET", "/streaming/me")["tidal"], nullptr);
    EXPECT_TRUE(logins->servicesOf(phoneID).empty());
    EXPECT_EQ(logins->item(PhoneKey{phoneID, "tidal"}), nullptr);
}

TEST_F(PhoneMusic, AFarOffsetCostsAtMostTheCapOfServiceRequests) {
    const std::string tooFar = "That's too far into the list to open at once. Page through it from the start.";
    struct Row {
        int offset;
        std::size_t requests;  // this row's, counted by the service
        const char* first;     // none: refused
    };
    const std::vector<Row> rows = {
        {0, 1, "Song 0"},
        {150, 3, "Song 150"},   // from the cursor of page 1: pages 1, 2 and 3
        {10000, 4, nullptr},    // far past the last cursor known: refused once the cap is spent
        {9950, 4, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.offset);
        const std::size_t before = asked("GET v2/albums/9");
        const PhoneReply reply = phone("GET", "/streaming/browse?service=tidal&kind=album&id=9&offset=" + std::to_string(row.offset));
        const json::Value body = korvel::json::parse(reply.body.empty() ? "null" : reply.body);
        if (row.first) {
            EXPECT_EQ(reply.status, 200) << reply.body;
            EXPECT_EQ(body["sections"][0]["items"][0]["title"], row.first) << reply.body;
        } else {
            EXPECT_NE(reply.status, 200);
            EXPECT_EQ(body["error"], tooFar) << reply.body;
        }
        const std::size_t cost = asked("GET v2/albums/9") - before;
        EXPECT_EQ(cost, row.requests);
        EXPECT_LE(cost, static_cast<std::size_t>(WebCatalogue::kMaxPagesWalked));
    }
}

TEST_F(PhoneMusic, APhonesOwnMusicIsBrowsedWithItsSignInAndCheckedAgainstThisComputer) {
    // Before the phone signs in it is asked to; the service hears nothing.
    const PhoneReply early = phone("GET", "/streaming/browse?service=tidal&kind=library-songs&as=me");
    EXPECT_NE(early.status, 200);
    EXPECT_EQ(korvel::json::parse(early.body)["error"], "Sign in to your TIDAL first.") << early.body;
    EXPECT_EQ(asked("GET v2/userCollection"), 0u);
    signInPhone();
    ASSERT_FALSE(HasFatalFailure());

    // The library's songs come with the phone's token; this computer's catalogue is asked
    // once per distinct playable song, with this computer's token.
    const std::size_t checksBefore = asked("GET v2/tracks?");
    const json::Value page = phoneJson("GET", "/streaming/browse?service=tidal&kind=library-songs&as=me");
    ASSERT_EQ(page["sections"].size(), 1u) << page.dump();
    const json::Value& items = page["sections"][0]["items"];
    ASSERT_EQ(items.size(), 50u);
    EXPECT_EQ(page["sections"][0]["id"], "songs");
    EXPECT_EQ(page["sections"][0]["more"], 50);
    EXPECT_EQ(items[0]["playable"], true);
    EXPECT_EQ(items[1]["playable"], false);
    EXPECT_EQ(items[1]["why"], "Not on this computer's TIDAL (NO).");
    EXPECT_EQ(items[2]["why"], "This isn't available on TIDAL where this computer is.");  // its own reason kept
    std::vector<ServedRequest> checks;
    for (const auto& r : tidal.requests())
        if (r.method == "GET" && r.path.rfind("v2/tracks?", 0) == 0) checks.push_back(r);
    ASSERT_EQ(checks.size(), checksBefore + 1);
    EXPECT_EQ(tidal::queryValues(checks.back().path, "filter[id]"), (std::vector<std::string>{"21", "31"}));
    EXPECT_EQ(queryValue(checks.back().path, "countryCode"), "no");
    EXPECT_EQ(checks.back().authorization, "Bearer a1");
    for (const auto& r : tidal.requests())
        if (r.path.rfind("v2/userCollection", 0) == 0) {
            EXPECT_EQ(r.authorization, "Bearer phone-a") << r.path;
        }
    // Its next page follows the service's cursor.
    const json::Value next = phoneJson("GET", "/streaming/browse?service=tidal&kind=library-songs&as=me&offset=50");
    EXPECT_EQ(next["sections"][0]["items"][0]["title"], "Later") << next.dump();
    EXPECT_EQ(next["sections"][0].value("more", json::Value(nullptr)), nullptr);

    // The phone's refused token is renewed with its own refresh token and kept in its
    // sign-in; this computer's tokens stay as they were.
    const json::Value lists = phoneJson("GET", "/streaming/browse?service=tidal&kind=library-playlists&as=me");
    EXPECT_EQ(lists["sections"][0]["items"][0]["title"], "Mine") << lists.dump();
    const auto kept = logins->item(PhoneKey{phoneID, "tidal"});
    ASSERT_TRUE(kept && kept->read());
    // The phone's sign-in is kept as its account and the service's tokens, as text.
    const auto phoneKept = nlohmann::json::parse(*kept->read());
    EXPECT_EQ(TidalTokens::decode(phoneKept.at("tokens").get<std::string>()).access, "phone-a2");
    EXPECT_EQ(tokens->kept["tokens"], R"({"access_token":"a1","refresh_token":"r1"})");

    // The service is busy: asked once more after its wait, then the phone is told so.
    const PhoneReply held = phoneWhileTimePasses("GET", "/streaming/browse?service=tidal&kind=library-albums&as=me");
    EXPECT_NE(held.status, 200);
    EXPECT_EQ(korvel::json::parse(held.body.empty() ? "null" : held.body)["error"], "TIDAL is busy, try again in a few seconds.")
        << held.body;
    EXPECT_EQ(asked("GET v2/userCollectionAlbums/me/relationships/items"), 2u);

    // A catalogue album is never the phone's own: this computer's sign-in browses it.
    const json::Value album = phoneJson("GET", "/streaming/browse?service=tidal&kind=album&id=5&as=me");
    EXPECT_EQ(album["sections"][0]["items"][0]["id"], "21") << album.dump();
    EXPECT_EQ(tidal.requests().back().authorization, "Bearer a1");
}

TEST_F(PhoneMusic, APastedServiceLinkIsLookedUpByItsIdInThisComputersCatalogue) {
    auto computer = [](const ServedRequest& r) { return r.authorization == "Bearer a1"; };
    tidal.route("GET v2/tracks/21", [computer](const ServedRequest& r) {
        if (!computer(r)) return ServedReply::error(401, "token");
        return ServedReply::json(korvel::app::testing::tidal::document(song("21", "Second")));
    });
    tidal.route("GET v2/albums/5", [computer](const ServedRequest& r) {
        if (!computer(r)) return ServedReply::error(401, "token");
        return ServedReply::json(korvel::app::testing::tidal::document(korvel::app::testing::tidal::album(
            {.id = "5", .title = "Record", .artist = "Band", .artistId = "7", .releaseDate = "2020-03-01"})));
    });
    auto paste = [&](const std::string& link) {
        return phone("GET", "/streaming/browse?service=tidal&kind=link&q=" +
                                QUrl::toPercentEncoding(QString::fromStdString(link)).toStdString());
    };
    const struct {
        const char* link;
        const char* route;  // what the catalogue is asked
        const char* id;
        const char* title;
    } found[] = {{"https://tidal.com/browse/track/21", "GET v2/tracks/21", "21", "Second"},
                 {"https://listen.tidal.com/album/5", "GET v2/albums/5?", "5", "Record"}};
    for (const auto& row : found) {
        SCOPED_TRACE(row.link);
        const PhoneReply reply = paste(row.link);
        ASSERT_EQ(reply.status, 200) << reply.body;
        const json::Value page = korvel::json::parse(reply.body);
        ASSERT_EQ(page["sections"].size(), 1u) << reply.body;
        EXPECT_EQ(page["sections"][0]["id"], "link");
        const json::Value& item = page["sections"][0]["items"][0];
        EXPECT_EQ(item["id"], row.id) << reply.body;
        EXPECT_EQ(item["title"], row.title);
        EXPECT_EQ(item["playable"], true);
        EXPECT_EQ(asked(row.route), 1u);
        // Pasted again, it is answered from memory.
        EXPECT_EQ(paste(row.link).body, reply.body);
        EXPECT_EQ(asked(row.route), 1u);
    }
    // A song of an album, by the song's id; one the service doesn't know isn't found.
    const PhoneReply missing = paste("https://tidal.com/album/5/track/29");
    EXPECT_NE(missing.status, 200);
    EXPECT_EQ(korvel::json::parse(missing.body)["error"], "Couldn't find this on Apple Music or TIDAL.") << missing.body;
    EXPECT_EQ(asked("GET v2/tracks/29"), 1u);
}
