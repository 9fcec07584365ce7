// The phones' music at the effects boundary: the services the music services file sets
// up reach Apple's and TIDAL's web APIs, the browser's players and its pages only through
// the effects table's gate, so that in a process under test each such call is refused,
// named to the test-process guard, and reaches nothing; Apple Music's catalogue is the
// table's Apple calls, answered by the same service; access follows this computer's own
// sign-in to Apple Music; and the web player opens where the music app would start only
// while no web player is there.
#include <gtest/gtest.h>

#include <fstream>

#include "app/client/network.h"
#include "app/player/apple/apple_calls.h"
#include "app/player/music_gates.h"
#include "app/player/music_setup.h"
#include "tests/app/memory_secret_store.h"
#include "tests/app/player/apple_fixture.h"
#include "tests/app/player/tidal_fixture.h"
#include "tests/app/run_task.h"
#include "tests/app/violations.h"
#include "tests/platform/media/scripted_player.h"

using namespace korvel::app;
using korvel::app::testing::AccountService;
using korvel::app::testing::run;
using korvel::testing::ScriptedPlayer;
namespace apple = korvel::app::testing::apple;

namespace {

struct MusicBoundary : ::testing::Test {
    AccountService stand{false};  // Apple's web API under "apple/", TIDAL's under "v2"
    VirtualExecutor main;
    std::vector<std::string> opened;  // the pages the browser was asked to open

    void SetUp() override { apple::serveCatalogue(stand); }

    MusicSetup setup() const {
        const std::string base = stand.base();
        nlohmann::json file{{"tidal", {{"api", base + "v2"}, {"authorize", base + "authorize"}, {"token", base + "oauth/token"}}},
                            {"apple", {{"developer_token", apple::kDeveloper}, {"api", base + "apple"},
                                       {"sign_in", "https://sign-in.example/phones"}}}};
        return MusicSetup::parse(file.dump());
    }
    // The services as the running korvel makes them, over `effects`.
    MusicSetup::Reached reached(const LiveEffects& effects, const std::string& bus = "unix:path=/nonexistent") {
        auto tokens = std::make_shared<MemorySecretStore>();
        tokens->write("tokens", R"({"access_token":"a1","refresh_token":"r1"})");
        return setup().throughEffects(effects, qtTransport, tokens, BrowserPlayer::at(bus),
                                      [this](const QUrl& page) -> std::optional<BrowserPlayer::Opened> {
                                          opened.push_back(page.toString().toStdString());
                                          return BrowserPlayer::Opened("firefox");
                                      },
                                      main);
    }
};

PlayerBrowse search(const std::string& service) {
    PlayerBrowse request;
    request.service = service;
    request.kind = "search";
    request.q = "band";
    return request;
}

}  // namespace

// Under the test guard every music call, whichever service and whatever road it takes
// out (the Apple calls, a request, the bus, a page), is refused before it leaves: the
// guard hears it by the table's name for it, and the stand-in is asked nothing.
TEST_F(MusicBoundary, UnderTheTestGuardEveryMusicCallIsRefusedNamedAndReachesNothing) {
    struct Row {
        const char* what;
        std::function<void(MusicSetup::Reached&)> call;
        std::vector<std::string> named;
    };
    auto fails = [this](auto task) { EXPECT_ANY_THROW(run(main, std::move(task))); };
    const std::vector<Row> rows = {
        {"Apple Music's browse", [&](auto& r) { fails(r.services.at("apple")->page(search("apple"))); },
         {"live Apple Music browse (search)"}},
        {"Apple Music's search", [&](auto& r) { fails(r.services.at("apple")->playerSearch("band")); }, {"live Apple Music search"}},
        {"an Apple Music item", [&](auto& r) { fails(r.services.at("apple")->linked(MusicLink::Kind::song, "1001")); },
         {"live Apple Music link item"}},
        {"a song's identity", [&](auto& r) { fails(r.services.at("apple")->identity("1001")); }, {"live Apple Music identity"}},
        {"songs by id", [&](auto& r) { fails(r.services.at("apple")->available({"1001"})); }, {"live Apple Music Mac catalog"}},
        {"the storefront", [&](auto& r) { fails(r.services.at("apple")->checkedRegion()); }, {"live Apple Music storefront"}},
        {"the developer token", [&](auto& r) { fails(r.effects.developerToken()); }, {"live Apple Music developer token"}},
        {"Apple's web API past the calls", [&](auto& r) { fails(r.apple->page(search("apple"))); }, {"live network 127.0.0.1"}},
        {"TIDAL's web API", [&](auto& r) { fails(r.services.at("tidal")->page(search("tidal"))); }, {"live network 127.0.0.1"}},
        {"the web player's launch", [&](auto& r) { r.effects.launchMusic(); }, {"live launch of Music"}},
        {"the browser's players", [&](auto& r) {
             std::string why;
             EXPECT_FALSE(MusicGates::bus(r.effects, BrowserPlayer::session())(&why));
         },
         {"live MPRIS bus (the browser's players)"}},
        {"a page in the browser", [&](auto& r) {
             EXPECT_FALSE(MusicGates::open(r.effects, [](const QUrl&) { return BrowserPlayer::Opened("firefox"); })(
                 QUrl("https://music.apple.com/us/song/1001")));
         },
         {"live browser page music.apple.com"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        korvel::app::testing::CollectedViolations collected;
        MusicSetup::Reached under = reached(LiveEffects(LiveEffects::inertCalls()));  // the guard decides
        row.call(under);
        main.runUntilIdle();
        EXPECT_EQ(collected.seen, row.named);
    }
    EXPECT_TRUE(stand.routes().empty()) << ::testing::PrintToString(stand.routes());
    EXPECT_TRUE(opened.empty());
}

// Allowed, the Apple calls are the catalogue's own answers: what a phone browses through
// the table is what the service answers, and songs by id keep the catalogue's records.
TEST_F(MusicBoundary, TheAppleCallsAreTheCataloguesAnswers) {
    MusicSetup::Reached open = reached(LiveEffects(LiveEffects::inertCalls(), false));
    ASSERT_TRUE(open.apple);
    EXPECT_EQ(run(main, open.effects.storefront()), "us");
    EXPECT_EQ(run(main, open.effects.developerToken()), apple::kDeveloper);
    const BrowsePage through = run(main, open.services.at("apple")->page(search("apple")));
    const BrowsePage direct = run(main, open.apple->page(search("apple")));
    EXPECT_EQ(through, direct);
    ASSERT_FALSE(through.sections.empty());
    const StreamingSearch found = run(main, open.effects.appleSearch("band"));
    ASSERT_EQ(found.songs.size(), 2u);
    EXPECT_EQ(found.songs[0].title, "First");
    const CatalogSongs songs = run(main, open.effects.appleSongs({"1001", "1003", "x"}));
    EXPECT_EQ(songs.storefront, "us");
    EXPECT_EQ(songs.found, (std::set<std::string>{"1001"}));
    ASSERT_TRUE(songs.songs.contains("1001"));
    EXPECT_EQ(songs.songs.at("1001").title, "First");
    const auto item = run(main, open.effects.appleItem(MusicLinkKind::album, "2001"));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->title, "Record");
    // Not a catalogue id: nothing asked, nothing known.
    const std::size_t before = stand.routes().size();
    EXPECT_EQ(run(main, open.effects.appleIdentity("l.x")), PlayerIdentityResult{});
    EXPECT_EQ(stand.routes().size(), before);
    EXPECT_EQ(run(main, open.effects.appleIdentity("1001")).albumId, std::optional<std::string>("2001"));
}

// Access is this computer's own sign-in to Apple Music: a kept token is authorised, none
// is not determined, a sign-in that didn't finish is denied, Apple Music not set up is
// restricted. Asking while not determined opens the sign-in page once and answers when
// that sign-in is over; asking otherwise opens nothing.
TEST_F(MusicBoundary, AccessFollowsThisComputersSignInToAppleMusic) {
    enum class Kept { nothing, token, unopened };
    struct Row {
        const char* state;
        bool setUp;
        Kept kept;
        MusicAccess access;
        MusicAccess asked;
        std::size_t pagesOpened;
    };
    const Row rows[] = {
        {"not set up", false, Kept::nothing, MusicAccess::restricted, MusicAccess::restricted, 0},
        {"never signed in, the page opens", true, Kept::nothing, MusicAccess::notDetermined, MusicAccess::notDetermined, 1},
        {"signed in", true, Kept::token, MusicAccess::authorized, MusicAccess::authorized, 0},
        {"the sign-in page didn't open", true, Kept::unopened, MusicAccess::notDetermined, MusicAccess::denied, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.state);
        MusicSetup::Reached open = reached(LiveEffects(LiveEffects::inertCalls(), false));
        auto own = std::make_shared<MemorySecretStore>();
        if (row.kept == Kept::token) own->write("tokens", R"({"token":"user","storefront":"us"})");
        std::shared_ptr<AppleAccount> account;
        std::size_t pages = 0;
        if (row.setUp) {
            account = std::make_shared<AppleAccount>(open.apple, own, main);
            account->open = [&](const QUrl&) {
                ++pages;
                return row.kept != Kept::unopened;
            };
        }
        AppleCalls calls;
        calls.music = row.setUp ? open.apple : nullptr;
        calls.account = account;
        const LiveEffects effects = calls.over(LiveEffects(LiveEffects::inertCalls(), false));
        EXPECT_EQ(effects.musicAccess(), row.access);
        korvel::app::testing::Outcome<MusicAccess> answer;
        spawn(main, korvel::app::testing::keep(effects.askMusicAccess(), answer));
        main.runUntilIdle();
        if (!answer.done) {
            // The prompt is up: the sign-in waits for the browser, and is given up after its wait.
            EXPECT_EQ(effects.musicAccess(), MusicAccess::notDetermined);
            main.advance(AppleAccount::kWait + std::chrono::seconds(1));
        }
        ASSERT_TRUE(answer.done);
        ASSERT_TRUE(answer.value);
        EXPECT_EQ(*answer.value, row.asked);
        EXPECT_EQ(effects.musicAccess(), row.asked);
        EXPECT_EQ(pages, row.pagesOpened);
    }
}

// The web player opens where the music app would start only while none is there: not
// while a player on the bus shows one of its pages, not again after one opened this run
// (a page that plays nothing has no player on the bus), and again once one seen there is
// gone.
TEST_F(MusicBoundary, TheWebPlayerOpensOnlyWhileNoneIsThere) {
    ScriptedPlayer::Options browser;
    browser.trackList = false;
    browser.opensAddresses = false;
    browser.name = "firefox.instance_1_2";
    browser.desktopEntry = "firefox";
    auto tab = ScriptedPlayer::start(browser);
    ASSERT_TRUE(tab);
    tab->publish(ScriptedPlayer::Keys::firefox);
    MusicSetup::Reached open = reached(LiveEffects(LiveEffects::inertCalls(), false), tab->bus_address());
    ASSERT_TRUE(open.launch);
    std::vector<std::string> logged;
    open.launch->log = [&](const std::string& line) { logged.push_back(line); };
    auto launched = [&](const std::string& line) {
        logged.clear();
        open.effects.launchMusic();
        EXPECT_TRUE(main.runUntil([&] { return !logged.empty(); })) << line;
        EXPECT_EQ(logged, (std::vector<std::string>{line}));
    };
    struct Step {
        const char* tab;  // what the browser's player shows ("": nothing)
        const char* line;
        std::size_t opened;
    };
    const Step steps[] = {
        {"https://music.apple.com/us/song/1001", "korvel: Apple Music's web player is open in the browser already", 0},
        {"https://video.example/watch?v=1", "korvel: opened Apple Music's web player in the browser", 1},
        {"https://video.example/watch?v=1", "korvel: Apple Music's web player was opened in the browser already", 1},
        {"https://beta.music.apple.com/us/album/2001", "korvel: Apple Music's web player is open in the browser already", 1},
        {"https://video.example/watch?v=2", "korvel: opened Apple Music's web player in the browser", 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.tab);
        tab->show(step.tab, "Playing", "Song", "Band");
        launched(step.line);
        EXPECT_EQ(opened.size(), step.opened);
    }
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.back(), "https://music.apple.com/us/browse");
}
