// Phones play music on this computer, end to end, through plain HTTP requests of a phone.
#include "tests/app/player/phone_music.h"

using namespace korvel::app;
using korvel::app::testing::PhoneMusic;
using korvel::testing::HttpConnection;
using PhoneReply = korvel::testing::HttpResponse;

TEST_F(PhoneMusic, APairedPhoneBrowsesSignsInAndPlaysOnTheDesktopPlayer) {
    const json::Value found = phoneJson("GET", "/streaming/search?service=tidal&q=record");
    ASSERT_TRUE(found.contains("songs")) << found.dump();
    EXPECT_EQ(found["songs"][0]["id"], "21");
    EXPECT_EQ(found["albums"][0]["id"], "5");
    ASSERT_FALSE(tidal.requests().empty());
    EXPECT_EQ(queryValue(tidal.requests().back().path, "query"), "record");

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
    EXPECT_EQ(queryValue(url, "client_id"), "client-1");
    EXPECT_EQ(queryValue(url, "redirect_uri").rfind("http://" + host + "/", 0), 0u) << url;
    const QUrl signInPage(QString::fromStdString(url));
    HttpConnection browser(static_cast<std::uint16_t>(signInPage.port()));
    auto back = browser.exchange("GET", signInPage.path(QUrl::FullyEncoded).toStdString() + "?" +
                                            signInPage.query(QUrl::FullyEncoded).toStdString());
    ASSERT_TRUE(back);
    ASSERT_EQ(back->status, 302) << back->body;
    const std::string location = back->header("Location");
    const nlohmann::json finish = {{"service", "tidal"}, {"state", queryValue(location, "state")}, {"code", queryValue(location, "code")}};
    const json::Value account = phoneJson("POST", "/streaming/login/finish", finish.dump());
    EXPECT_EQ(account["account"], korvel::json::parse(R"({"name":"Ann","country":"NO","storefront":null})"));
    EXPECT_EQ(phoneJson("GET", "/streaming/me")["tidal"]["name"], "Ann");
    EXPECT_EQ(logins->servicesOf(phoneID), std::vector<std::string>{"tidal"});

    // The phone picks the album: its one playable song opens in the desktop's player.
    EXPECT_EQ(phoneJson("POST", "/streaming/play", R"({"service":"tidal","album":"5"})"), korvel::json::parse(R"({"played":1})"));
    EXPECT_TRUE(plays("Second"));
    EXPECT_EQ(asked("GET tracks/21/stream"), 1u);
    EXPECT_GE(asked("GET audio/21.flac"), 1u);  // the player fetched the song itself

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
        {10000, 0, nullptr},    // 197 pages past the last cursor known
        {9950, 0, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.offset);
        const std::size_t before = asked("GET albums/9/items");
        const PhoneReply reply = phone("GET", "/streaming/browse?service=tidal&kind=album&id=9&offset=" + std::to_string(row.offset));
        const json::Value body = korvel::json::parse(reply.body.empty() ? "null" : reply.body);
        if (row.first) {
            EXPECT_EQ(reply.status, 200) << reply.body;
            EXPECT_EQ(body["sections"][0]["items"][0]["title"], row.first) << reply.body;
        } else {
            EXPECT_NE(reply.status, 200);
            EXPECT_EQ(body["error"], tooFar) << reply.body;
        }
        const std::size_t cost = asked("GET albums/9/items") - before;
        EXPECT_EQ(cost, row.requests);
        EXPECT_LE(cost, static_cast<std::size_t>(WebCatalogue::kMaxPagesWalked));
    }
}
