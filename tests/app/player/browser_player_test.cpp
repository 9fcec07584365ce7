// TIDAL's songs play in its web player in the user's browser: against a browser scripted
// over MPRIS on a private D-Bus bus (its pages "load" as the test opens them, its player
// read back directly) and a loopback stand-in of the service's web API, a set opens the
// song's web address and follows the player that shows it, by that address alone: another
// tab of the service is paused, a player that only goes by a likely name is never taken.
// Songs that can't play here, an append, and a browser that doesn't open or never shows
// the song are refused with the phone's sentence.
#include <gtest/gtest.h>

#include <thread>

#include "app/client/network.h"
#include "app/player/web_catalogue.h"
#include "tests/app/account/account_service.h"
#include "tests/app/memory_secret_store.h"
#include "tests/app/player/tidal_fixture.h"
#include "tests/app/run_task.h"
#include "tests/platform/media/scripted_player.h"

using namespace korvel::app;
using korvel::app::testing::AccountService;
using korvel::app::testing::ServedReply;
using korvel::app::testing::ServedRequest;
using korvel::testing::ScriptedPlayer;
namespace tidal = korvel::app::testing::tidal;

namespace {

constexpr const char* kWeb = "https://listen.tidal.com";

QueueEntry song(const std::string& id) {
    QueueEntry entry;
    entry.uid = 1;
    entry.service = "tidal";
    entry.id = id;
    entry.title = "Second";
    entry.artist = "Band";
    return entry;
}

ScriptedPlayer::Options browserNamed(const std::string& name, const std::string& entry, std::optional<std::string> bus) {
    ScriptedPlayer::Options options;
    options.trackList = false;
    options.opensAddresses = false;  // a browser's player opens nothing over the bus
    options.name = name;
    options.desktopEntry = entry;
    options.joins = std::move(bus);
    return options;
}

struct BrowserRig : ::testing::Test {
    std::unique_ptr<ScriptedPlayer> browser;   // the browser the songs open in
    std::unique_ptr<ScriptedPlayer> otherTab;  // another browser, playing another TIDAL song
    std::unique_ptr<ScriptedPlayer> bait;      // a player named like the service, showing another site
    AccountService service{false};
    VirtualExecutor main;
    std::shared_ptr<korvel::app::testing::MemorySecretStore> secrets =
        std::make_shared<korvel::app::testing::MemorySecretStore>();
    std::unique_ptr<WebCatalogue> catalogue;
    std::vector<std::string> opened;  // the pages the browser was asked to open
    std::vector<std::thread> loading;
    std::string loadsAs = "Playing";  // what the web player does once a page loaded
    bool loads = true;

    void SetUp() override {
        browser = ScriptedPlayer::start(browserNamed("chromium.instance4242", "chromium", std::nullopt));
        ASSERT_TRUE(browser) << "the scripted browser didn't come up on a private bus";
        otherTab = ScriptedPlayer::start(browserNamed("firefox.instance7", "firefox", browser->bus_address()));
        bait = ScriptedPlayer::start(browserNamed("tidal", "tidal", browser->bus_address()));
        ASSERT_TRUE(otherTab && bait);
        otherTab->show(std::string(kWeb) + "/track/99");
        bait->show("https://music.example/track/21");
        const QUrl base(QString::fromStdString(service.base()));
        WebCatalogue::Endpoints endpoints{base.resolved(QUrl("v2")), base.resolved(QUrl("authorize")),
                                          base.resolved(QUrl("oauth/token")), "client-1", QUrl(kWeb)};
        catalogue = std::make_unique<WebCatalogue>(endpoints, qtTransport, secrets, main);
        secrets->write("tokens", R"({"access_token":"a1","refresh_token":"r1"})");
        // The catalogue's songs by id, as the web API answers them: "22" doesn't stream here.
        service.route("GET v2/tracks", [](const ServedRequest& r) {
            if (r.authorization != "Bearer a1") return ServedReply::error(401, "token");
            std::vector<tidal::Resource> found;
            for (const auto& id : tidal::queryValues(r.path, "filter[id]"))
                if (id == "21" || id == "22")
                    found.push_back(tidal::track({.id = id,
                                                  .title = "Second",
                                                  .artist = "Band",
                                                  .availability = id == "21" ? std::vector<std::string>{"STREAM"}
                                                                             : std::vector<std::string>{}}));
            return ServedReply::json(tidal::document(found));
        });
        playIn(browser->bus_address());
    }
    void TearDown() override {
        for (auto& t : loading) t.join();
    }
    // The browser opens a page in a tab of its own; the web player shows it a moment later.
    void playIn(const std::string& bus) {
        auto player = std::make_shared<BrowserPlayer>(
            main, BrowserPlayer::at(bus),
            [this](const QUrl& page) {
                opened.push_back(page.toString(QUrl::FullyEncoded).toStdString());
                if (!loads) return true;
                loading.emplace_back([this, url = opened.back(), as = loadsAs] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    browser->show(url, as);
                });
                return true;
            },
            QUrl(kWeb));
        player->findWithin = std::chrono::milliseconds(3000);
        catalogue->playWith(std::move(player));
    }
    std::string failure(Task<void> task) {
        try {
            korvel::app::testing::run(main, std::move(task));
        } catch (const MusicServiceError& e) {
            return e.what();
        }
        return "";
    }
    std::optional<PlayerState> state() { return korvel::app::testing::run(main, catalogue->playerState()); }
    static bool called(ScriptedPlayer& player, const std::string& method) {
        const auto calls = player.calls();
        return std::find(calls.begin(), calls.end(), method) != calls.end();
    }
};

}  // namespace

TEST_F(BrowserRig, ASetOpensTheSongsWebAddressAndFollowsThePlayerShowingIt) {
    EXPECT_EQ(state(), PlayerState::notRunning);
    EXPECT_EQ(failure(catalogue->play(song("21"), {song("24")}, false)), "");
    EXPECT_EQ(opened, std::vector<std::string>{"https://listen.tidal.com/track/21"});
    EXPECT_EQ(browser->playing(), "https://listen.tidal.com/track/21");
    EXPECT_EQ(catalogue->player(), "chromium");
    EXPECT_EQ(state(), PlayerState::playing);
    // The tab that played another of the service's songs is paused; the player that goes
    // by the service's name but shows another site is neither taken nor touched.
    EXPECT_EQ(otherTab->status(), "Paused");
    EXPECT_TRUE(bait->calls().empty());
    EXPECT_EQ(bait->status(), "Playing");

    // What the web player does is followed there.
    EXPECT_TRUE(korvel::app::testing::run(main, catalogue->pause()));
    EXPECT_EQ(browser->status(), "Paused");
    EXPECT_EQ(state(), PlayerState::paused);
    EXPECT_FALSE(korvel::app::testing::run(main, catalogue->pause()));  // nothing plays to pause
    // The web player went on to a song of its own: the one opened here no longer plays.
    browser->show(std::string(kWeb) + "/album/5/track/24");
    EXPECT_EQ(state(), PlayerState::stopped);
    EXPECT_EQ(catalogue->player(), "chromium");
}

TEST_F(BrowserRig, AWebPlayerWaitingForPlayIsAskedToPlay) {
    loadsAs = "Paused";
    EXPECT_EQ(failure(catalogue->play(song("21"), {}, false)), "");
    EXPECT_TRUE(called(*browser, "Play"));
    EXPECT_EQ(browser->playing(), "https://listen.tidal.com/track/21");
    EXPECT_EQ(state(), PlayerState::playing);
}

TEST_F(BrowserRig, SongsThatCantPlayHereAreRefusedWithTheirSentence) {
    struct Row {
        const char* what;
        std::string id;
        bool append;
        std::string sentence;
        bool asksService;
    };
    const std::vector<Row> rows = {
        {"an id that isn't the catalogue's", "x1", false, "That isn't on TIDAL any more.", false},
        {"an id that would be a path", "21/../22", false, "That isn't on TIDAL any more.", false},
        {"a song that doesn't stream here", "22", false, "That song can't play on TIDAL where this computer is.", true},
        {"a song the catalogue doesn't know", "23", false, "That song can't play on TIDAL where this computer is.", true},
        {"an append", "21", true, "TIDAL's web player on this computer can't take songs to come. Play it when it's next.", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::size_t before = service.requests().size();
        EXPECT_EQ(failure(catalogue->play(song(row.id), {}, row.append)), row.sentence);
        EXPECT_EQ(service.requests().size() > before, row.asksService);
    }
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(catalogue->player(), std::nullopt);
    EXPECT_EQ(otherTab->status(), "Playing");  // nothing started, so nothing was paused
}

TEST_F(BrowserRig, ABrowserThatDoesntShowTheSongIsToldPlainly) {
    // The browser took the page, but its web player never showed the song (signed out there).
    loads = false;
    EXPECT_EQ(failure(catalogue->play(song("21"), {}, false)),
              "TIDAL's web player didn't start the song in the browser. Sign in to TIDAL there and try again.");
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(catalogue->player(), std::nullopt);

    // No browser took the page.
    catalogue->playWith(std::make_shared<BrowserPlayer>(main, BrowserPlayer::at(browser->bus_address()),
                                                        [](const QUrl&) { return false; }, QUrl(kWeb)));
    EXPECT_EQ(failure(catalogue->play(song("21"), {}, false)), "This computer couldn't open TIDAL's web player in the browser.");

    // No bus to follow the browser on: the page isn't even opened.
    const std::size_t pages = opened.size();
    playIn("unix:path=/nonexistent/bus");
    EXPECT_EQ(failure(catalogue->play(song("21"), {}, false)),
              "This computer can't follow what its browser plays, so TIDAL can't play here.");
    EXPECT_EQ(opened.size(), pages);
}

TEST(BrowserPlayerAddress, ASongIsShownOnlyWhereItsAddressNamesIt) {
    const QUrl web(kWeb);
    struct Row {
        const char* url;
        bool shows;
    };
    const std::vector<Row> rows = {
        {"https://listen.tidal.com/track/21", true},
        {"https://listen.tidal.com/album/5/track/21?u", true},
        {"https://tidal.com/browse/track/21", true},
        {"https://listen.tidal.com/track/210", false},
        {"https://listen.tidal.com/album/21", false},
        {"https://music.example/track/21", false},
        {"https://listen.tidal.com.music.example/track/21", false},
        {"https://nottidal.com/track/21", false},
        {"file:///listen.tidal.com/track/21", false},
        {"", false},
    };
    for (const Row& row : rows) EXPECT_EQ(BrowserPlayer::shows(row.url, "21", web), row.shows) << row.url;
    EXPECT_FALSE(BrowserPlayer::shows("https://listen.tidal.com/track/", "", web));

    VirtualExecutor main;
    BrowserPlayer player(main, BrowserPlayer::at("unix:path=/nonexistent"), nullptr, web);
    EXPECT_EQ(player.address("21").toString(QUrl::FullyEncoded), "https://listen.tidal.com/track/21");
    // Whatever an id holds stays one segment of the path.
    EXPECT_EQ(player.address("a/b?c#d").toString(QUrl::FullyEncoded), "https://listen.tidal.com/track/a%2Fb%3Fc%23d");
}
