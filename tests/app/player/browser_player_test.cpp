// TIDAL's songs play in its web player in the user's browser: against browsers scripted
// over MPRIS on a private D-Bus bus (their pages "load" as the test opens them, their
// players read back directly, publishing Chromium's metadata keys or Firefox's) and a
// loopback stand-in of the service's web API, a set opens the song's web address and
// follows the one player of the browser that took the page that comes to show the song:
// by its address where the browser publishes one, else by the catalogue record's title,
// artist and length. Another tab showing a song of the same name, a player of another
// program that claims the song first, and a player that never answers neither steer nor
// stall it. Songs that can't play here, an append, and a browser that doesn't open or
// never shows the song are refused with the phone's sentence.
#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include "app/client/network.h"
#include "app/player/web_catalogue.h"
#include "platform/media/mpris.h"
#include "tests/app/account/account_service.h"
#include "tests/app/memory_secret_store.h"
#include "tests/app/player/tidal_fixture.h"
#include "tests/app/run_task.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/platform/media/scripted_player.h"

using namespace korvel::app;
using korvel::app::testing::AccountService;
using korvel::app::testing::ServedReply;
using korvel::app::testing::ServedRequest;
using korvel::testing::ScriptedPlayer;
namespace tidal = korvel::app::testing::tidal;

namespace {

constexpr const char* kWeb = "https://listen.tidal.com";
constexpr std::int64_t kLengthUs = 205'000'000;  // the catalogue's "PT3M25S"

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
    std::unique_ptr<ScriptedPlayer> sameTitle; // another tab of the same browser, playing a song of the same name
    AccountService service{false};
    VirtualExecutor main;
    std::shared_ptr<korvel::app::testing::MemorySecretStore> secrets =
        std::make_shared<korvel::app::testing::MemorySecretStore>();
    std::unique_ptr<WebCatalogue> catalogue;
    std::vector<std::string> opened;  // the pages the browser was asked to open
    std::vector<std::thread> loading;
    std::string loadsAs = "Playing";  // what the web player does once a page loaded
    bool loads = true;
    std::function<void(const std::string&)> beforeLoad;  // runs as the browser takes a page

    void SetUp() override {
        // Chromium's bus name carries its process id: the test's own, where it runs.
        browser = ScriptedPlayer::start(browserNamed("chromium.instance" + std::to_string(getpid()), "chromium", std::nullopt));
        ASSERT_TRUE(browser) << "the scripted browser didn't come up on a private bus";
        otherTab = ScriptedPlayer::start(browserNamed("firefox.instance7", "firefox", browser->bus_address()));
        bait = ScriptedPlayer::start(browserNamed("tidal", "tidal", browser->bus_address()));
        sameTitle = ScriptedPlayer::start(browserNamed("chromium.tab2", "chromium", browser->bus_address()));
        ASSERT_TRUE(otherTab && bait && sameTitle);
        otherTab->show(std::string(kWeb) + "/track/99");
        bait->show("https://music.example/track/21", "Playing", "Second", "Band", kLengthUs);
        sameTitle->publish(ScriptedPlayer::Keys::chromium);
        sameTitle->show("https://www.example.com/watch?v=2", "Playing", "Second", "Band", kLengthUs, "Covers");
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
                if (id == "21" || id == "22" || id == "24")
                    found.push_back(tidal::track({.id = id,
                                                  .title = id == "24" ? "Third" : "Second",
                                                  .artist = "Band",
                                                  .duration = "PT3M25S",
                                                  .availability = id != "22" ? std::vector<std::string>{"STREAM"}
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
            [this](const QUrl& page) -> std::optional<std::string> {
                opened.push_back(page.toString(QUrl::FullyEncoded).toStdString());
                if (beforeLoad) beforeLoad(opened.back());
                if (!loads) return "chromium";
                // The page takes a moment to load; a test's wait ends once it shows.
                loading.emplace_back([this, url = opened.back(), as = loadsAs] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    browser->show(url, as, "Second", "Band", kLengthUs, "Record");
                });
                return "chromium";
            },
            QUrl(kWeb));
        player->findWithin = std::chrono::milliseconds(6000);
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

TEST_F(BrowserRig, ASetOpensTheSongsWebAddressAndFollowsThePlayerShowingItInEitherBrowser) {
    struct Row {
        const char* browser;
        ScriptedPlayer::Keys keys;
    };
    for (const Row& row : {Row{"Chromium: no address", ScriptedPlayer::Keys::chromium},
                           Row{"Firefox: with its address", ScriptedPlayer::Keys::firefox}}) {
        SCOPED_TRACE(row.browser);
        browser->publish(row.keys);
        browser->show(std::string(kWeb) + "/album/5/track/24", "Stopped", "Earlier", "Band", kLengthUs);
        EXPECT_EQ(failure(catalogue->play(song("21"), {song("24")}, false)), "");
        EXPECT_EQ(opened.back(), "https://listen.tidal.com/track/21");
        EXPECT_EQ(browser->playing(), "https://listen.tidal.com/track/21");
        EXPECT_EQ(catalogue->player(), "chromium");
        EXPECT_EQ(state(), PlayerState::playing);

        // What the web player does is followed there: paused from the phone, then played
        // and paused in the browser.
        EXPECT_TRUE(korvel::app::testing::run(main, catalogue->pause()));
        EXPECT_EQ(browser->status(), "Paused");
        EXPECT_EQ(state(), PlayerState::paused);
        EXPECT_FALSE(korvel::app::testing::run(main, catalogue->pause()));  // nothing plays to pause
        browser->setStatus("Playing");
        EXPECT_EQ(state(), PlayerState::playing);
        browser->setStatus("Paused");
        EXPECT_EQ(state(), PlayerState::paused);
        // The song ended and the web player went on to one of its own.
        browser->show(std::string(kWeb) + "/album/5/track/24", "Playing", "Third", "Band", 180'000'000);
        EXPECT_EQ(state(), PlayerState::stopped);
        EXPECT_EQ(catalogue->player(), "chromium");

        // Neither another tab with a song of the same name, nor another browser's tab of
        // the service, nor a player named like the service is followed or touched.
        for (ScriptedPlayer* other : {sameTitle.get(), otherTab.get(), bait.get()}) {
            EXPECT_TRUE(other->calls().empty());
            EXPECT_EQ(other->status(), "Playing");
        }
    }
}

TEST_F(BrowserRig, TheSongOpenedBeforeIsPausedWhereItStillPlays) {
    browser->publish(ScriptedPlayer::Keys::chromium);
    EXPECT_EQ(failure(catalogue->play(song("21"), {}, false)), "");
    // The next song opens; the player that shows this one still plays it until then.
    loads = false;
    EXPECT_EQ(failure(catalogue->play(song("24"), {}, false)),
              "TIDAL's web player didn't start the song in the browser. Sign in to TIDAL there and try again.");
    EXPECT_TRUE(called(*browser, "Pause"));
    EXPECT_TRUE(sameTitle->calls().empty());
}

TEST_F(BrowserRig, APlayerOfAnotherProgramClaimingTheSongFirstIsNeitherFollowedNorPlayed) {
    // It shows the song's very address, paused, as the page opens and before the browser does.
    auto impostor = ScriptedPlayer::start(browserNamed("impostor", "impostor", browser->bus_address()));
    ASSERT_TRUE(impostor);
    impostor->publish(ScriptedPlayer::Keys::firefox);
    beforeLoad = [&](const std::string& url) { impostor->show(url, "Paused", "Second", "Band", kLengthUs); };
    EXPECT_EQ(failure(catalogue->play(song("21"), {}, false)), "");
    EXPECT_EQ(catalogue->player(), "chromium");
    EXPECT_TRUE(impostor->calls().empty());
    EXPECT_TRUE(korvel::app::testing::run(main, catalogue->pause()));
    EXPECT_EQ(browser->status(), "Paused");
    EXPECT_EQ(impostor->status(), "Paused");
    EXPECT_TRUE(impostor->calls().empty());

    // One that takes the browser's desktop entry and a name of a browser's form that names
    // a holder it isn't, first: Chromium's with another process id, Firefox's with another
    // connection.
    for (const char* name : {"chromium.instance1", "firefox.instance_1_999"}) {
        SCOPED_TRACE(name);
        auto forger = ScriptedPlayer::start(browserNamed(name, "chromium", browser->bus_address()));
        ASSERT_TRUE(forger);
        forger->publish(ScriptedPlayer::Keys::chromium);
        beforeLoad = [&](const std::string& url) { forger->show(url, "Paused", "Second", "Band", kLengthUs); };
        playIn(browser->bus_address());
        EXPECT_EQ(failure(catalogue->play(song("21"), {}, false)), "");
        EXPECT_EQ(catalogue->player(), "chromium");
        EXPECT_TRUE(forger->calls().empty());
        EXPECT_EQ(forger->status(), "Paused");
        EXPECT_TRUE(korvel::app::testing::run(main, catalogue->pause()));
        EXPECT_EQ(browser->status(), "Paused");
        EXPECT_TRUE(forger->calls().empty());
        beforeLoad = nullptr;
    }
}

TEST_F(BrowserRig, APlayerThatNeverAnswersCostsTheFollowingOneBound) {
    // It owns its name on the bus and never answers: without a bound on each call, the
    // look before the page opens alone would outlast the phone's wait.
    auto hung = ScriptedPlayer::start({.name = "hung", .joins = browser->bus_address(), .answers = false});
    ASSERT_TRUE(hung);
    browser->publish(ScriptedPlayer::Keys::chromium);
    EXPECT_EQ(failure(catalogue->play(song("21"), {}, false)), "");
    EXPECT_EQ(catalogue->player(), "chromium");
    EXPECT_EQ(state(), PlayerState::playing);
    EXPECT_TRUE(korvel::app::testing::run(main, catalogue->pause()));
    EXPECT_EQ(state(), PlayerState::paused);
}

TEST_F(BrowserRig, AFollowedPlayerThatStopsAnsweringCantBeSeenWhichIsNotStopped) {
    // A second bus, where the browser's player is the one that hangs once followed.
    auto bus = korvel::testing::PrivateBus::start();
    ASSERT_TRUE(bus);
    std::unique_ptr<ScriptedPlayer> elsewhere =
        ScriptedPlayer::start(browserNamed("chromium.instance" + std::to_string(getpid()), "chromium", bus->address()));
    ASSERT_TRUE(elsewhere);
    auto player = std::make_shared<BrowserPlayer>(
        main, BrowserPlayer::at(bus->address()),
        [&](const QUrl& page) -> std::optional<std::string> {
            elsewhere->show(page.toString(QUrl::FullyEncoded).toStdString(), "Playing", "Second", "Band", kLengthUs);
            return "chromium";
        },
        QUrl(kWeb));
    player->findWithin = std::chrono::milliseconds(6000);
    catalogue->playWith(player);
    EXPECT_EQ(failure(catalogue->play(song("21"), {}, false)), "");
    EXPECT_EQ(state(), PlayerState::playing);
    // It goes on owning its name but answers nothing more.
    elsewhere->hang();
    EXPECT_THROW(korvel::app::testing::run(main, catalogue->playerState()), PlayerUnseen);
    // Gone from the bus: the tab closed, and the song no longer plays, once the bus has
    // let go of its name (until then it is still there, and can't be seen).
    elsewhere.reset();
    EXPECT_TRUE(korvel::testing::eventually([&] {
        try {
            return state() == PlayerState::stopped;
        } catch (const PlayerUnseen&) {
            return false;
        }
    }));
}

TEST(BrowserPlayerSong, AWebPlayerWithoutAnAddressIsKnownByTitleArtistAndLength) {
    const QUrl web(kWeb);
    const BrowserPlayer::Song song{"21", "Second (Live)", "Band", 205.0};
    auto shown = [](korvel::platform::media::Json metadata) {
        korvel::platform::media::Player player;
        player.bus_name = "org.mpris.MediaPlayer2.chromium.instance1";
        player.metadata = std::move(metadata);
        return player;
    };
    struct Row {
        const char* what;
        korvel::platform::media::Json metadata;
        bool plays;
    };
    using Json = korvel::platform::media::Json;
    const std::vector<Row> rows = {
        {"Chromium's keys", {{"xesam:title", "Second (Live)"}, {"xesam:artist", {"Band"}}, {"mpris:length", 205'000'000}}, true},
        {"case, width and blanks aside", {{"xesam:title", "  SECOND  (Ｌｉｖｅ)"}, {"xesam:artist", {"band"}}}, true},
        {"the artist among others", {{"xesam:title", "Second (Live)"}, {"xesam:artist", {"Guest", "Band, Friend"}}}, true},
        {"a length 2 s off", {{"xesam:title", "Second (Live)"}, {"xesam:artist", {"Band"}}, {"mpris:length", 207'000'000}}, true},
        {"a length 10 s off", {{"xesam:title", "Second (Live)"}, {"xesam:artist", {"Band"}}, {"mpris:length", 215'000'000}}, false},
        {"another title", {{"xesam:title", "Second"}, {"xesam:artist", {"Band"}}}, false},
        {"another artist", {{"xesam:title", "Second (Live)"}, {"xesam:artist", {"Other"}}}, false},
        {"no artist", {{"xesam:title", "Second (Live)"}}, false},
        {"an address decides", {{"xesam:url", "https://listen.tidal.com/track/21"}, {"xesam:title", "Loading"}}, true},
        {"an address of another song", {{"xesam:url", "https://listen.tidal.com/track/22"}, {"xesam:title", "Second (Live)"}, {"xesam:artist", {"Band"}}}, false},
        {"nothing", Json::object(), false},
    };
    for (const Row& row : rows) EXPECT_EQ(BrowserPlayer::plays(shown(row.metadata), song, web), row.plays) << row.what;

    // Opened from a playlist's page, which names no song: where the browser shows that
    // page's address (Firefox), the song is known as where it shows none.
    const std::string list = "https://listen.tidal.com/playlist/5f0c2a8e-1b2c-4d3e-8f40-0000000000be";
    const std::vector<Row> fromAPlaylist = {
        {"the playlist's page, the song's name", {{"xesam:url", list}, {"xesam:title", "Second (Live)"}, {"xesam:artist", {"Band"}}}, true},
        {"the playlist's page, another song", {{"xesam:url", list}, {"xesam:title", "Third"}, {"xesam:artist", {"Band"}}}, false},
        {"another playlist's page", {{"xesam:url", list + "0"}, {"xesam:title", "Second (Live)"}, {"xesam:artist", {"Band"}}}, false},
        {"the song's own page", {{"xesam:url", "https://listen.tidal.com/track/21"}, {"xesam:title", "Loading"}}, true},
    };
    for (const Row& row : fromAPlaylist)
        EXPECT_EQ(BrowserPlayer::plays(shown(row.metadata), song, web, list), row.plays) << row.what;
    EXPECT_FALSE(BrowserPlayer::plays(shown(fromAPlaylist.front().metadata), song, web)) << "a playlist's page, none opened";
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
                                                        [](const QUrl&) { return std::optional<std::string>(); }, QUrl(kWeb)));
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
