// The phones' player bridge: against the real korveld, a phone's search, browse and pick
// reach a scripted streaming service through it (and the library service answers that it
// isn't here); a pasted link is read only from the music service's own pages (a loopback
// stand-in over TLS counts what it is asked); over a recording transport, its bounds, the phone sign-ins it keeps and
// the notices that forget them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <thread>

#include "app/client/network.h"
#include "app/player/player_bridge.h"
#include "tests/app/player/bridge_let_go.h"
#include "app/system/page_fetch.h"
#include "tests/app/account/account_service.h"
#include "tests/app/korveld_fixture.h"
#include "tests/zov/korveld/http_client.h"

using namespace korvel::app;
using korvel::app::testing::KorveldTest;

namespace {

BrowseItem bridgeItem(BrowseItem::Kind kind, std::string id, std::string title) {
    BrowseItem out;
    out.kind = kind;
    out.service = "tidal";
    out.id = std::move(id);
    out.title = std::move(title);
    out.subtitle = "Band";
    return out;
}

// A streaming service scripted in memory: one album, a search of it, and songs played
// (or held until the test lets them finish).
struct ScriptedService final : MusicService {
    static constexpr const char* kDropped = "connection to 10.1.2.3 reset for ann@example.com";
    std::vector<PlayerBrowse> asked;
    std::vector<std::string> played;  // "set 21", "append 22"
    bool holdPlays = false;
    bool holdPages = false;  // albums' pages (never a search's) wait with the held plays
    std::deque<Completion<void>> held;
    std::vector<std::string> returnedTos;  // where each finished sign-in said it returned to
    int pauses = 0;                        // times its player was asked to pause

    std::optional<std::string> cannot;  // why it can't play here; none: it can
    std::string title() const override { return "TIDAL"; }
    std::optional<std::string> why() const override { return cannot; }
    Task<BrowsePage> page(PlayerBrowse request) override {
        asked.push_back(request);
        if (holdPages && request.kind != "search") co_await hold();
        // A failure with words for the phone, and one without (a dropped connection).
        if (request.id == "404") throw MusicServiceError("That isn't on TIDAL any more.");
        if (request.id == "500" || request.q == "500") throw std::runtime_error(kDropped);
        BrowsePage page;
        if (request.kind == "search") {
            BrowseSection songs{"songs", "Songs", {}, std::nullopt};
            for (int i = 0; i < 30; ++i) songs.items.push_back(bridgeItem(BrowseItem::Kind::song, std::to_string(100 + i), "S"));
            page.sections = {{"albums", "Albums", {bridgeItem(BrowseItem::Kind::album, "5", "Record")}, std::nullopt}, songs};
        } else {
            BrowseItem one = bridgeItem(BrowseItem::Kind::song, "21", "One");
            one.duration = 200;
            BrowseItem gone = bridgeItem(BrowseItem::Kind::song, "22", "Gone");
            gone.playable = false;
            gone.why = "Not in this country.";
            page.title = "Record";
            page.sections = {{"songs", "Songs", {one, gone, bridgeItem(BrowseItem::Kind::song, "23", "Three")}, std::nullopt}};
        }
        co_return page;
    }
    Task<void> play(QueueEntry entry, std::vector<QueueEntry>, bool append) override {
        if (holdPlays) co_await hold();
        if (entry.id == "404") throw MusicServiceError("That isn't on TIDAL any more.");
        if (entry.id == "500") throw std::runtime_error(kDropped);
        played.push_back((append ? "append " : "set ") + entry.id);
    }
    Async<void> hold() {
        return Async<void>([this](Completion<void> done, Executor&) -> Async<void>::Abort {
            held.push_back(done);
            return {};
        });
    }
    void release() {
        while (!held.empty()) {
            held.front().resolve();
            held.pop_front();
        }
    }
    // What its song does where it plays, as its player tells (none: only what plays here
    // tells); whether a pause takes.
    std::optional<PlayerState> song;
    bool songTakes = true;
    Task<std::optional<PlayerState>> playerState() override { co_return song; }
    Task<bool> pause() override {
        ++pauses;
        if (song == PlayerState::playing) {
            if (!songTakes) co_return false;
            song = PlayerState::paused;
        }
        co_return true;
    }
    std::string signInSecret() override { return "verifier-kept-here"; }
    std::string signInPage(const std::string& loginID, const std::string& secret, const std::string& origin) override {
        return "https://auth.example/authorize?state=" + loginID + "&v=" + std::to_string(secret.size()) + "&back=" + origin;
    }
    std::string signInReturn(const std::string& origin) override { return origin + "/back"; }
    Task<SignedIn> finishSignIn(std::string secret, std::string returnedTo, LoginFinish finish) override {
        returnedTos.push_back(returnedTo);
        if (secret != "verifier-kept-here" || finish.code != "good") throw MusicServiceError("That sign-in didn't work.");
        co_return SignedIn{json::Value{{"name", "Ann"}, {"country", "NO"}, {"storefront", nullptr}}, "tokens"};
    }
};

// This computer's Apple Music as far as its storefront check goes: Apple fails to answer
// the first `failing` checks.
struct ScriptedStorefront final : MusicService {
    int failing = 0;
    int checks = 0;
    std::string title() const override { return "Apple Music"; }
    std::optional<std::string> why() const override { return std::nullopt; }
    Task<BrowsePage> page(PlayerBrowse) override { co_return BrowsePage{}; }
    Task<void> play(QueueEntry, std::vector<QueueEntry>, bool) override { co_return; }
    Task<std::optional<std::string>> checkedRegion() override {
        if (++checks <= failing) throw RegionUnchecked("HTTP 503");
        co_return std::string("us");
    }
};

std::shared_ptr<PhoneSignIns> memorySignIns() { return std::make_shared<PhoneSignIns>(std::make_shared<MemoryVault>()); }

struct BridgeOnKorveld : KorveldTest {
    std::shared_ptr<ScriptedService> tidal = std::make_shared<ScriptedService>();
    std::shared_ptr<PlayerBridge> bridge;

    void SetUp() override {
        KorveldTest::SetUp();
        bridge = std::make_shared<PlayerBridge>(client, main, memorySignIns(),
                                                std::map<std::string, std::shared_ptr<MusicService>>{{"tidal", tidal}});
        bridge->follow(true);
        // Once the bridge holds the stream it tells the daemon what this computer plays.
        bool told = false;
        for (int i = 0; i < 400 && !told; ++i) {
            main.runUntil([] { return false; }, std::chrono::milliseconds(50));
            told = raw("GET", "/streaming")["tidal"]["available"] == true;
        }
        ASSERT_TRUE(told);
    }
    void TearDown() override {
        korvel::app::testing::letGo(bridge, main);
        KorveldTest::TearDown();
    }
    json::Value raw(const std::string& method, const std::string& target, const std::string& body = "") {
        std::optional<korvel::testing::HttpResponse> reply;
        std::atomic<bool> ready{false};
        // The daemon waits for the bridge, which answers on this executor: run it meanwhile.
        std::thread asking([&] {
            korvel::testing::HttpConnection connection(daemon->port());
            reply = connection.exchange(method, target, {{"Content-Type", "application/json"}}, body);
            ready = true;
        });
        main.runUntil([&] { return ready.load(); });
        asking.join();
        if (!reply) return json::Value{{"status", 0}};
        json::Value out = korvel::json::parse(reply->body.empty() ? "null" : reply->body);
        if (reply->status != 200) return json::Value{{"status", reply->status}, {"body", out}};
        return out;
    }
};

}  // namespace

TEST_F(BridgeOnKorveld, APhoneSearchesBrowsesAndPlaysThroughTheBridge) {
    const json::Value found = raw("GET", "/streaming/search?service=tidal&q=record");
    ASSERT_TRUE(found.contains("songs")) << found.dump();
    EXPECT_EQ(found["songs"].size(), 25u);
    EXPECT_EQ(found["songs"][0], korvel::json::parse(R"({"id":"100","title":"S","artist":"Band","album":null,"duration":null,"artwork":null})"));
    EXPECT_EQ(found["albums"], korvel::json::parse(R"([{"id":"5","title":"Record","artist":"Band","tracks":0,"artwork":null}])"));

    const json::Value page = raw("GET", "/streaming/browse?service=tidal&kind=album&id=5");
    EXPECT_EQ(page["sections"][0]["items"][1]["why"], "Not in this country.") << page.dump();
    // The same page again comes from the bridge's cache: the service is asked once.
    EXPECT_EQ(raw("GET", "/streaming/browse?service=tidal&kind=album&id=5"), page);
    EXPECT_EQ(tidal->asked.size(), 2u);  // the search and the album

    // A pick plays the first playable song; the one that can't play is left out.
    const json::Value played = raw("POST", "/streaming/play", R"({"service":"tidal","album":"5"})");
    EXPECT_EQ(played, korvel::json::parse(R"({"played":2})"));
    ASSERT_TRUE(main.runUntil([&] { return !tidal->played.empty(); }));
    EXPECT_EQ(tidal->played, std::vector<std::string>{"set 21"});

    // No music library application here: its service answers why, and nothing reaches it.
    const json::Value library = raw("GET", "/streaming/browse?service=apple&kind=album&id=5");
    EXPECT_EQ(library["status"], 409);
    EXPECT_EQ(library["body"]["error"], PlayerBridge::kNoLibrary) << library.dump();
}

// What the settings show of Apple Music is what phones are told while korveld holds the
// bridge's stream; once korveld is gone nothing is told, and nothing is shown as told.
TEST_F(BridgeOnKorveld, ShowsWhatPhonesAreToldOnlyWhileKorveldHoldsItsStream) {
    ASSERT_TRUE(main.runUntil([&] { return bridge->apple().has_value(); }));
    EXPECT_FALSE(bridge->apple()->setUp);
    EXPECT_EQ(raw("GET", "/streaming")["apple"]["why"], PlayerBridge::kNoLibrary);
    daemon.reset();
    EXPECT_TRUE(main.runUntil([&] { return !bridge->apple().has_value(); }));
}

TEST_F(BridgeOnKorveld, AStorefrontAppleDoesntConfirmIsLoggedOnceAndAskedAgainUntilItDoes) {
    korvel::app::testing::letGo(bridge, main);
    auto apple = std::make_shared<ScriptedStorefront>();
    apple->failing = 3;
    PlayerBridge::Limits limits;
    limits.recheck = std::chrono::milliseconds(200);
    limits.firstPause = std::chrono::milliseconds(10);
    std::vector<std::string> logged;
    bridge = std::make_shared<PlayerBridge>(
        client, main, memorySignIns(), std::map<std::string, std::shared_ptr<MusicService>>{{"apple", apple}, {"tidal", tidal}},
        limits);
    bridge->log = [&](const std::string& line) { logged.push_back(line); };
    // What plays Apple Music's songs is started only for a stream that offers them.
    int launched = 0;
    bridge->launchMusic = [&] { ++launched; };
    bridge->follow(true);
    // The bridge's time moves on only as the test moves it: a recheck's worth each turn.
    const auto phonesAreTold = [&](const char* key, const json::Value& value) {
        for (int i = 0; i < 400; ++i) {
            main.runUntil([] { return false; }, std::chrono::milliseconds(25));
            if (raw("GET", "/streaming")["apple"][key] == value) return true;
            main.advance(limits.recheck);
        }
        return false;
    };
    // Phones hear that Apple Music can't be reached while Apple doesn't answer, then its
    // storefront once it does.
    EXPECT_TRUE(phonesAreTold("why", PlayerBridge::kUnreachable)) << raw("GET", "/streaming").dump();
    EXPECT_EQ(launched, 0);
    EXPECT_TRUE(phonesAreTold("storefront", "us")) << raw("GET", "/streaming").dump();
    EXPECT_GE(launched, 1);
    EXPECT_EQ(apple->checks, 4);
    const auto said = [&](const std::string& line) { return std::count(logged.begin(), logged.end(), line); };
    EXPECT_EQ(said("korvel: couldn't read this computer's Apple Music storefront: HTTP 503"), 1);
    EXPECT_EQ(said("korvel: this computer's Apple Music storefront: working again"), 1);
}

TEST_F(BridgeOnKorveld, TheRemoteTabsAppleSwitchOffersOrWithdrawsApplesCatalogue) {
    korvel::app::testing::letGo(bridge, main);
    auto apple = std::make_shared<ScriptedStorefront>();
    bool on = false;
    bridge = std::make_shared<PlayerBridge>(
        client, main, memorySignIns(), std::map<std::string, std::shared_ptr<MusicService>>{{"apple", apple}, {"tidal", tidal}});
    bridge->appleOn = [&] { return on; };
    int launched = 0;
    bridge->launchMusic = [&] { ++launched; };
    bridge->follow(true);
    const auto phonesAreTold = [&](const char* key, const json::Value& value) {
        for (int i = 0; i < 400; ++i) {
            main.runUntil([] { return false; }, std::chrono::milliseconds(25));
            if (raw("GET", "/streaming")["apple"][key] == value) return true;
            main.advance(std::chrono::seconds(1));
        }
        return false;
    };
    // Off: phones are told so, Apple isn't asked, and a browse of it is refused.
    EXPECT_TRUE(phonesAreTold("why", PlayerBridge::kAppleOff)) << raw("GET", "/streaming").dump();
    EXPECT_EQ(apple->checks, 0);
    EXPECT_EQ(launched, 0);
    const json::Value refused = raw("GET", "/streaming/browse?service=apple&kind=search&q=band");
    EXPECT_EQ(refused["body"]["error"], PlayerBridge::kAppleOff) << refused.dump();
    // Switched on: the stream opens again with the storefront Apple confirms.
    on = true;
    EXPECT_TRUE(phonesAreTold("storefront", "us")) << raw("GET", "/streaming").dump();
    EXPECT_GE(launched, 1);
    // And off again.
    on = false;
    EXPECT_TRUE(phonesAreTold("why", PlayerBridge::kAppleOff)) << raw("GET", "/streaming").dump();
}

TEST_F(BridgeOnKorveld, APastedLinkIsReadFromTheServicesOwnPagesOnly) {
    using korvel::app::testing::AccountService;
    using korvel::app::testing::ServedReply;
    using korvel::app::testing::ServedRequest;
    AccountService site{true};     // the link service's player and short links
    AccountService foreign{true};  // anyone else
    PagePolicy policy;
    policy.hosts = {"127.0.0.1"};
    policy.trustedRootsPem = AccountService::authorityPem();
    bridge->readLinksWith([policy](std::string url) { return fetchPage(std::move(url), policy, qtTransport); },
                          {site.base(), site.base() + "s/"});
    const std::string id = "4uLU6hMCjMI75M1A2tKUQC";
    const std::string elsewhere = "https://localhost:" + foreign.base().substr(foreign.base().rfind(':') + 1);
    site.route("GET s/Away1", [&](const ServedRequest&) {
        return ServedReply{302, "", {{"Location", elsewhere + "track/" + id}}};
    });
    site.route("GET s/Song1", [&](const ServedRequest&) {
        return ServedReply{200, "<a href=\"https://open.spotify.com/track/" + id + "\">Open</a>", {}};
    });
    site.route("GET track/" + id, [](const ServedRequest&) {
        return ServedReply{200,
                           "<meta property=\"og:type\" content=\"music.song\"><meta property=\"og:title\" content=\"S\">"
                           "<meta property=\"og:description\" content=\"Band \u00b7 Record \u00b7 Song \u00b7 2020\">",
                           {}};
    });
    auto browse = [&](const std::string& link) {
        return raw("GET", "/streaming/browse?service=tidal&kind=link&q=" +
                              QByteArray::fromStdString(link).toPercentEncoding().toStdString());
    };

    // A short link that leads to another host is refused before that host is asked.
    const json::Value refused = browse("https://spotify.link/Away1");
    EXPECT_EQ(refused["body"]["error"], "Couldn't read that Spotify link.") << refused.dump();
    EXPECT_TRUE(foreign.requests().empty());

    // One that leads to a song page: the song is found on the service this computer plays.
    const json::Value page = browse("https://spotify.link/Song1");
    ASSERT_EQ(page["sections"].size(), 1u) << page.dump();
    EXPECT_EQ(page["sections"][0]["id"], "link");
    EXPECT_EQ(page["sections"][0]["items"][0]["id"], "100");
    EXPECT_EQ(site.routes(), (std::vector<std::string>{"GET s/Away1", "GET s/Song1", "GET track/" + id}));
    // Pasted again, it is answered from memory.
    EXPECT_EQ(browse("https://spotify.link/Song1"), page);
    EXPECT_EQ(site.requests().size(), 3u);
}

namespace {

// The daemon as a recording transport: every post is answered 200 {} at once.
struct Recorded {
    std::shared_ptr<std::vector<HttpRequest>> sent = std::make_shared<std::vector<HttpRequest>>();
    std::shared_ptr<std::string> nowPlaying = std::make_shared<std::string>("{}");  // GET /now-playing's answer
    Transport transport() const {
        auto s = sent;
        auto now = nowPlaying;
        return [s, now](HttpRequest request) {
            return Async<HttpExchange>([s, now, request](Completion<HttpExchange> done, Executor&) -> Async<HttpExchange>::Abort {
                s->push_back(request);
                done.resolve(HttpExchange{request.url.path() == "/now-playing" ? *now : "{}", HttpResponse{true, 200, {}}});
                return {};
            });
        };
    }
    // The bodies posted to `path`, in order.
    std::vector<std::string> posted(const std::string& path) const {
        std::vector<std::string> out;
        for (const auto& r : *sent)
            if (r.url.path().toStdString() == path && r.body) out.push_back(*r.body);
        return out;
    }
    // The answers posted, by seq.
    std::map<std::int64_t, json::Value> answers() const {
        std::map<std::int64_t, json::Value> out;
        for (const auto& r : *sent)
            if (r.url.path() == "/streaming/player/result" && r.body) {
                json::Value v = korvel::json::parse(*r.body);
                out[v["seq"].get<std::int64_t>()] = v;
            }
        return out;
    }
};

struct BridgeAlone : ::testing::Test {
    VirtualExecutor main;
    Recorded daemon;
    std::shared_ptr<ScriptedService> tidal = std::make_shared<ScriptedService>();
    std::shared_ptr<PhoneSignIns> logins = memorySignIns();
    std::vector<std::string> logged;
    std::shared_ptr<PlayerBridge> bridge;

    void SetUp() override {
        ZovClient client;
        client.base = QUrl("http://127.0.0.1:7531");
        client.transport = daemon.transport();
        PlayerBridge::Limits limits;
        limits.tasks = 4;
        limits.appends = 2;
        bridge = std::make_shared<PlayerBridge>(client, main, logins,
                                                std::map<std::string, std::shared_ptr<MusicService>>{{"tidal", tidal}},
                                                limits);
        bridge->log = [this](const std::string& line) { logged.push_back(line); };
    }
    static std::string feed(int seq, const std::string& id) {
        return R"({"seq":)" + std::to_string(seq) + R"(,"entry":{"uid":1,"service":"tidal","id":")" + id +
               R"(","title":"T","artist":"A","album":null,"artwork":null,"duration":null},"then":[]})";
    }
};

const std::string kPhone = "0123456789abcdef";

}  // namespace

TEST_F(BridgeAlone, AppendsAndCommandsPastTheirCapsAreAnsweredBusyAtOnce) {
    tidal->holdPlays = true;
    tidal->holdPages = true;
    bridge->handle("append", feed(1, "1"));
    bridge->handle("append", feed(2, "2"));
    bridge->handle("append", feed(3, "3"));  // a third append while two work
    bridge->handle("set", feed(4, "4"));
    bridge->handle("browse", R"({"seq":5,"service":"tidal","kind":"album","id":"5"})");
    bridge->handle("browse", R"({"seq":6,"service":"tidal","kind":"album","id":"6"})");  // a fifth while four work
    main.runUntilIdle();
    auto answers = daemon.answers();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[3]["error"], PlayerBridge::kBusy);
    EXPECT_EQ(answers[6]["error"], PlayerBridge::kBusy);
    EXPECT_EQ(bridge->working(), 4u);
    // Once they finish, each answers and room is made again.
    tidal->release();
    main.runUntilIdle();
    EXPECT_EQ(bridge->working(), 0u);
    answers = daemon.answers();
    for (int seq : {1, 2, 4}) EXPECT_EQ(answers[seq], korvel::json::parse(R"({"seq":)" + std::to_string(seq) + R"(,"played":true})"));
    EXPECT_EQ(answers[5]["browse"]["title"], "Record");
    bridge->handle("append", feed(7, "7"));
    main.runUntilIdle();
    EXPECT_EQ(tidal->held.size(), 1u);
}

// The desktop's music player scripted: what it says it does, whether it takes a pause,
// and when each pause came (songs played and answers posted by then).
struct ScriptedMusic {
    std::optional<MusicState> state;
    bool takes = true;
    std::function<std::string()> moment;
    std::vector<std::string> pauses;
};

Task<std::optional<MusicState>> scriptedState(std::shared_ptr<ScriptedMusic> music) { co_return music->state; }

Task<bool> scriptedPause(std::shared_ptr<ScriptedMusic> music) {
    music->pauses.push_back(music->moment());
    const bool took = music->takes && music->state == MusicState::playing;
    if (took) music->state = MusicState::paused;
    co_return took;
}

Task<std::vector<std::string>> scriptedPlaying(std::shared_ptr<ScriptedMusic> music) {
    co_return music->state == MusicState::playing ? std::vector<std::string>{"vlc"} : std::vector<std::string>{};
}

TEST_F(BridgeAlone, WhatElsePlaysIsPausedAroundASongAndWhatKeptPlayingIsLogged) {
    struct Row {
        const char* what;
        const char* service;
        const char* pause;  // the service the queue played before ("" for none)
        std::optional<MusicState> music;
        bool takes;
        const char* nowPlaying;  // what korveld says plays
        std::vector<std::string> musicPauses;
        int tidalPauses;
        int mediaPauses;
        std::vector<std::string> logged;
        std::optional<PlayerState> appleSong = std::nullopt;  // Apple Music's song in the browser
        bool appleTakes = true;
        int applePauses = 0;
    };
    const std::vector<Row> rows = {
        {"TIDAL's song: the music player pauses first", "tidal", "", MusicState::playing, true, "{}",
         {"0 played, 0 answered"}, 0, 0, {}},
        {"the queue leaves the music player: it pauses once TIDAL plays", "tidal", "apple", MusicState::playing, true, "{}",
         {"1 played, 1 answered"}, 0, 0, {}},
        {"the music player is paused already", "tidal", "", MusicState::paused, true, "{}", {}, 0, 0, {}},
        {"a music player that won't pause is named once TIDAL plays", "tidal", "", MusicState::playing, false, "{}",
         {"0 played, 0 answered", "1 played, 1 answered"}, 0, 0,
         {"korvel: vlc kept playing; it didn't pause when korvel asked"}},
        {"unseen on the bus, what korveld hears is paused by korveld", "tidal", "", std::nullopt, true,
         R"({"playing":true,"app":"vlc"})", {}, 0, 2, {"korvel: paused the music player that kept playing"}},
        {"korveld hears nothing playing: nothing is sent", "tidal", "", std::nullopt, true, R"({"playing":false,"app":"vlc"})",
         {}, 0, 0, {}},
        {"Apple Music's song, in the browser: TIDAL pauses before and after, the music player before", "apple", "tidal",
         MusicState::playing, true, "{}", {"0 played, 0 answered"}, 2, 0, {"korvel: paused TIDAL that kept playing"}},
        {"TIDAL's song: Apple Music's song in the browser pauses first", "tidal", "", MusicState::paused, true, "{}", {}, 0, 0, {},
         PlayerState::playing, true, 1},
        {"Apple Music's song that won't pause is named once TIDAL plays", "tidal", "", MusicState::paused, true, "{}", {}, 0, 0,
         {"korvel: Apple Music kept playing in the browser; it didn't pause when korvel asked"}, PlayerState::playing, false, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Recorded korveld;
        *korveld.nowPlaying = row.nowPlaying;
        auto tidalHere = std::make_shared<ScriptedService>();
        auto appleHere = std::make_shared<ScriptedService>();
        appleHere->song = row.appleSong;
        appleHere->songTakes = row.appleTakes;
        ZovClient client;
        client.base = QUrl("http://127.0.0.1:7531");
        client.transport = korveld.transport();
        auto both = std::make_shared<PlayerBridge>(
            client, main, logins, std::map<std::string, std::shared_ptr<MusicService>>{{"tidal", tidalHere}, {"apple", appleHere}});
        std::vector<std::string> lines;
        both->log = [&](const std::string& line) { lines.push_back(line); };
        std::vector<AnalyticsEvent> captured;
        both->capture = [&](const AnalyticsEvent& event) { captured.push_back(event); };
        auto music = std::make_shared<ScriptedMusic>();
        music->state = row.music;
        music->takes = row.takes;
        music->moment = [&] {
            return std::to_string(tidalHere->played.size() + appleHere->played.size()) + " played, " +
                   std::to_string(korveld.answers().size()) + " answered";
        };
        both->music = MusicControl{[music] { return scriptedState(music); }, [music] { return scriptedPause(music); },
                                   [music] { return scriptedPlaying(music); }};
        std::string body = R"({"seq":1,"entry":{"uid":1,"service":")" + std::string(row.service) +
                           R"(","id":"21","title":"T","artist":"A","album":null,"artwork":null,"duration":null},"then":[])";
        if (*row.pause) body += std::string(R"(,"pause":")") + row.pause + "\"";
        both->handle("set", body + "}");
        main.runUntilIdle();
        EXPECT_EQ(korveld.answers().at(1), korvel::json::parse(R"({"seq":1,"played":true})"));
        EXPECT_EQ(music->pauses, row.musicPauses);
        EXPECT_EQ(tidalHere->pauses, row.tidalPauses);
        EXPECT_EQ(appleHere->pauses, row.applePauses);
        EXPECT_EQ(korveld.posted("/media"), (std::vector<std::string>(row.mediaPauses, R"({"command":"pause"})")));
        EXPECT_EQ(lines, row.logged);
        // The song is counted once, after all that.
        EXPECT_EQ(captured.size(), 1u);
        korvel::app::testing::letGo(both, main);
    }
}

TEST_F(BridgeAlone, ASongThatCantPlayHereIsRefusedBeforeAnythingIsPaused) {
    auto music = std::make_shared<ScriptedMusic>();
    music->state = MusicState::playing;
    music->moment = [] { return std::string("paused"); };
    bridge->music = MusicControl{[music] { return scriptedState(music); }, [music] { return scriptedPause(music); },
                                 [music] { return scriptedPlaying(music); }};
    tidal->cannot = "TIDAL isn't signed in on this computer.";
    bridge->handle("set", feed(1, "21"));
    main.runUntilIdle();
    EXPECT_EQ(daemon.answers().at(1)["error"], "TIDAL isn't signed in on this computer.");
    EXPECT_TRUE(music->pauses.empty());
    EXPECT_TRUE(tidal->played.empty());
}

TEST_F(BridgeAlone, ANewerSetCancelsTheOneAtWorkWhichIsNeverAnsweredNorPlayedLate) {
    std::vector<AnalyticsEvent> captured;
    bridge->capture = [&](const AnalyticsEvent& event) { captured.push_back(event); };
    tidal->holdPlays = true;
    bridge->handle("set", feed(1, "1"));
    bridge->handle("append", feed(2, "2"));
    main.runUntilIdle();
    bridge->handle("set", feed(3, "3"));  // another phone's pick while the first still starts
    main.runUntilIdle();
    tidal->release();  // the first song's start comes late: it is let go
    main.runUntilIdle();
    EXPECT_EQ(tidal->played, (std::vector<std::string>{"append 2", "set 3"}));
    const auto answers = daemon.answers();
    EXPECT_EQ(answers.count(1), 0u);
    EXPECT_EQ(answers.at(2), korvel::json::parse(R"({"seq":2,"played":true})"));  // a set leaves appends be
    EXPECT_EQ(answers.at(3), korvel::json::parse(R"({"seq":3,"played":true})"));
    EXPECT_EQ(bridge->working(), 0u);
    // The song that played is counted once, as a song of its service; appends are not.
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0].name, "remote_streaming_played");
    EXPECT_EQ(captured[0].properties["service"], "tidal");
    EXPECT_EQ(captured[0].properties["kind"], "song");
    EXPECT_TRUE(captured[0].properties["duration_ms"].is_number_integer());
}

TEST_F(BridgeAlone, AFeedThatFailsIsAnsweredWithItsSentenceAndLoggedWithoutTheSong) {
    struct Row {
        const char* command;
        std::string body;
        const char* error;
        const char* logged;  // none: nothing logged
    };
    const std::string elsewhere = R"({"seq":3,"entry":{"uid":1,"service":"spotify","id":"21","title":"T","artist":"A",)"
                                  R"("album":null,"artwork":null,"duration":null},"then":[]})";
    const std::vector<Row> rows = {
        {"set", feed(1, "404"), "That isn't on TIDAL any more.", "korvel: TIDAL set failed: "},
        {"append", feed(2, "404"), "That isn't on TIDAL any more.", "korvel: TIDAL append failed: "},
        {"set", elsewhere, PlayerBridge::kNotASong, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        logged.clear();
        bridge->handle(row.command, row.body);
        main.runUntilIdle();
        const std::int64_t seq = korvel::json::parse(row.body)["seq"].get<std::int64_t>();
        const json::Value answered = daemon.answers()[seq];
        EXPECT_EQ(answered.size(), 2u) << answered.dump();
        EXPECT_EQ(answered["error"], row.error);
        if (!row.logged) {
            EXPECT_TRUE(logged.empty());
            continue;
        }
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].rfind(row.logged, 0), 0u) << logged[0];
        EXPECT_EQ(logged[0].find("404"), std::string::npos) << logged[0];
    }
    EXPECT_TRUE(tidal->played.empty());
}

TEST_F(BridgeAlone, AFailureOfThisComputersServiceIsAnsweredInItsWordsOrItsOwnFallbackAndNothingIsKept) {
    const std::string fallback = "TIDAL on this computer couldn't do that. Try again.";
    struct Row {
        const char* command;
        std::string body;
        std::string error;
        const char* logged;  // the line's start; none: nothing logged
    };
    const std::vector<Row> rows = {
        {"browse", R"({"seq":1,"service":"tidal","kind":"album","id":"500"})", fallback, "korvel: tidal browse album failed: "},
        {"browse", R"({"seq":2,"service":"tidal","kind":"album","id":"404"})", "That isn't on TIDAL any more.",
         "korvel: tidal browse album failed: "},
        {"search", R"({"seq":3,"service":"tidal","q":"500"})", fallback, nullptr},  // phones search as they type
        {"set", feed(4, "500"), fallback, "korvel: TIDAL set failed: "},
        {"append", feed(5, "500"), fallback, "korvel: TIDAL append failed: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        for (int again = 0; again < 2; ++again) {  // nothing of a failure is kept: asked again, asked again
            logged.clear();
            const std::size_t asked = tidal->asked.size();
            bridge->handle(row.command, row.body);
            main.runUntilIdle();
            const std::int64_t seq = korvel::json::parse(row.body)["seq"].get<std::int64_t>();
            const json::Value answered = daemon.answers()[seq];
            EXPECT_EQ(answered.size(), 2u) << answered.dump();
            EXPECT_EQ(answered["error"], row.error);
            if (std::string(row.command) == "browse" || std::string(row.command) == "search") {
                EXPECT_EQ(tidal->asked.size(), asked + 1);
            }
            if (!row.logged) {
                EXPECT_TRUE(logged.empty());
                continue;
            }
            ASSERT_EQ(logged.size(), 1u);
            EXPECT_EQ(logged[0].rfind(row.logged, 0), 0u) << logged[0];
            // The short form only: no address, no account, no song.
            EXPECT_EQ(logged[0].find("10.1.2.3"), std::string::npos) << logged[0];
            EXPECT_EQ(logged[0].find("ann@"), std::string::npos) << logged[0];
            EXPECT_EQ(logged[0].find("500"), std::string::npos) << logged[0];
        }
    }
    EXPECT_TRUE(tidal->played.empty());
    EXPECT_EQ(bridge->working(), 0u);
}

// This desktop has no music library application: every command for its service is
// answered that it isn't here, and nothing of it reaches the streaming service.
TEST_F(BridgeAlone, EveryCommandForTheMusicLibraryIsAnsweredThatItIsNotOnThisComputer) {
    const std::string song = R"("entry":{"uid":1,"service":"apple","id":"21","title":"T","artist":"A"})";
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"search", R"({"seq":1,"service":"apple","q":"record"})"},
        {"search", R"({"seq":2,"q":"record"})"},  // a search that names no service is the library's
        {"browse", R"({"seq":3,"service":"apple","kind":"album","id":"5"})"},
        {"browse", R"({"seq":4,"service":"apple","kind":"library-songs","as":"0123456789abcdef"})"},
        {"set", R"({"seq":5,)" + song + "}"},
        {"append", R"({"seq":6,)" + song + "}"},
        {"login", R"({"seq":7,"service":"apple","phone":"0123456789abcdef","guest":false,"origin":"http://host.local:7532"})"},
        {"login_finish", R"({"seq":8,"phone":"0123456789abcdef","guest":false,"finish":{"service":"apple","id":"x","e":"y","c":"z"}})"},
    };
    for (const auto& [command, body] : rows) {
        SCOPED_TRACE(body);
        bridge->handle(command, body);
        main.runUntilIdle();
        const std::int64_t seq = korvel::json::parse(body)["seq"].get<std::int64_t>();
        const json::Value answered = daemon.answers()[seq];
        EXPECT_EQ(answered.size(), 2u) << answered.dump();
        EXPECT_EQ(answered["error"], PlayerBridge::kNoLibrary) << answered.dump();
    }
    // Its songs' albums and artists are unknown here: an answer with nothing found.
    bridge->handle("identity", R"({"seq":9,"service":"apple","id":"21"})");
    main.runUntilIdle();
    EXPECT_EQ(daemon.answers()[9], korvel::json::parse(
                                       R"({"seq":9,"identity":{"album_id":null,"artist_id":null,"compilation":null}})"));
    EXPECT_TRUE(tidal->asked.empty());
    EXPECT_TRUE(tidal->played.empty());
    EXPECT_TRUE(logins->servicesOf("0123456789abcdef").empty());
}

TEST(BridgeStream, AFailingPlayerStreamIsLoggedOncePerReasonAndOnceWhenItWorksAgain) {
    VirtualExecutor main;
    Recorded daemon;
    ZovClient client;
    client.base = QUrl("http://127.0.0.1:7531");
    client.transport = daemon.transport();
    // The streams' fates in turn: refused twice, then one that works a while and drops,
    // then refused again with the same reason; after that, held open.
    int opened = 0;
    client.eventLines = [&opened](const QUrl&, std::shared_ptr<LineFeed> feed) -> std::function<void()> {
        const int turn = ++opened;
        if (turn == 3) {
            for (const char* line : {"event: phones", R"(data: {"ids":[]})", ""}) feed->line(line);
        }
        if (turn <= 4) feed->fail(std::make_exception_ptr(TransportError("connection refused by 127.0.0.1:7531")));
        return [] {};
    };
    auto bridge = std::make_shared<PlayerBridge>(client, main, memorySignIns(),
                                                 std::map<std::string, std::shared_ptr<MusicService>>{});
    std::vector<std::string> logged;
    bridge->log = [&logged](const std::string& line) { logged.push_back(line); };
    bridge->follow(true);
    for (int i = 0; i < 40 && opened < 5; ++i) {
        main.runUntilIdle();
        main.advance(std::chrono::seconds(1));
    }
    main.runUntilIdle();
    ASSERT_EQ(opened, 5);
    std::vector<std::string> stream;
    for (const auto& line : logged)
        if (line.rfind("korvel: zov's player stream: ", 0) == 0) stream.push_back(line);
    ASSERT_EQ(stream.size(), 3u) << ::testing::PrintToString(logged);
    EXPECT_EQ(stream[1], "korvel: zov's player stream: working again");
    EXPECT_EQ(stream[0], stream[2]);
    // The reason is the failure's kind, never its words (an address may be in them).
    EXPECT_EQ(stream[0].find("127.0.0.1"), std::string::npos) << stream[0];
    korvel::app::testing::letGo(bridge, main);
}

TEST_F(BridgeAlone, APhoneSignsInIsListedAndIsForgottenWhenSignedOut) {
    auto answer = [&](std::int64_t seq) {
        main.runUntilIdle();
        return daemon.answers()[seq];
    };
    bridge->handle("login", R"({"seq":1,"service":"tidal","phone":")" + kPhone +
                                R"(","guest":false,"origin":"http://192.168.1.2:7532"})");
    const std::string url = answer(1)["login"]["url"].get<std::string>();
    ASSERT_EQ(url.rfind("https://auth.example/authorize?state=", 0), 0u) << url;
    EXPECT_EQ(url.find("verifier"), std::string::npos);  // what only this computer keeps stays here
    const std::string state = url.substr(37, url.find('&') - 37);

    struct Finish {
        const char* what;
        std::string phone;
        std::string state;
        std::string code;
        const char* error;  // none: signed in
    };
    const std::vector<Finish> finishes = {
        // A page that gave back no code, or no state, leaves the sign-in waiting.
        {"a finish without its code", kPhone, state, "", PlayerBridge::kNotWhole},
        {"a finish without its state", kPhone, "", "good", PlayerBridge::kNotWhole},
        {"another phone can't finish it", "fedcba9876543210", state, "good", "stale"},
        {"a code the service refuses", kPhone, state, "bad", "That sign-in didn't work."},
        {"a sign-in taken once is gone", kPhone, state, "good", "stale"},
    };
    std::int64_t seq = 10;
    for (const auto& f : finishes) {
        bridge->handle("login_finish", R"({"seq":)" + std::to_string(++seq) + R"(,"phone":")" + f.phone +
                                           R"(","guest":false,"finish":{"service":"tidal","state":")" + f.state +
                                           R"(","code":")" + f.code + R"("}})");
        const json::Value got = answer(seq);
        ASSERT_TRUE(got.contains("error")) << f.what << ": " << got.dump();
        if (std::string(f.error) != "stale") {
            EXPECT_EQ(got["error"], f.error) << f.what;
        }
        // Each failure is logged with the sentence the phone was given, and nothing more.
        ASSERT_FALSE(logged.empty()) << f.what;
        EXPECT_EQ(logged.back(), "korvel: a phone's TIDAL sign-in failed: " + got["error"].get<std::string>()) << f.what;
    }
    EXPECT_EQ(logged.size(), finishes.size());
    for (const auto& line : logged) EXPECT_EQ(line.find(kPhone), std::string::npos) << line;
    logged.clear();
    // A fresh sign-in finishes and is listed for its phone only.
    bridge->handle("login", R"({"seq":20,"service":"tidal","phone":")" + kPhone +
                                R"(","guest":false,"origin":"http://192.168.1.2:7532"})");
    const std::string again = answer(20)["login"]["url"].get<std::string>();
    const std::string fresh = again.substr(37, again.find('&') - 37);
    bridge->handle("login_finish", R"({"seq":21,"phone":")" + kPhone +
                                       R"(","guest":false,"finish":{"service":"tidal","state":")" + fresh +
                                       R"(","code":"good"}})");
    EXPECT_EQ(answer(21)["account"], korvel::json::parse(R"({"name":"Ann","country":"NO","storefront":null})"));
    // The code is exchanged naming where the page returned to, the phone page's own origin
    // as its sign-in started, never anything the finish carries.
    ASSERT_FALSE(tidal->returnedTos.empty());
    EXPECT_EQ(tidal->returnedTos.back(), "http://192.168.1.2:7532/back");
    bridge->handle("accounts", R"({"seq":22,"phone":")" + kPhone + R"("})");
    EXPECT_EQ(answer(22)["accounts"], korvel::json::parse(R"({"apple":null,"tidal":{"name":"Ann","country":"NO","storefront":null}})"));

    // Signing out on the phone forgets it here.
    bridge->handle("logout", R"({"phone":")" + kPhone + R"(","service":"tidal"})");
    bridge->handle("accounts", R"({"seq":23,"phone":")" + kPhone + R"("})");
    EXPECT_EQ(answer(23)["accounts"], korvel::json::parse(R"({"apple":null,"tidal":null})"));

    // A command that doesn't read is dropped with one line; a sign-in's never says why.
    logged.clear();
    bridge->handle("login_finish", R"({"seq":"x","finish":{"code":"secret-code"}})");
    bridge->handle("browse", R"({"seq":30})");
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0], "korvel: couldn't read zov's login_finish command");
    EXPECT_EQ(logged[1].rfind("korvel: couldn't read zov's browse command: ", 0), 0u) << logged[1];
    // A finish of the wrong shape whose number reads is answered, not left waiting.
    bridge->handle("login_finish", R"({"seq":31,"phone":")" + kPhone + R"(","guest":false,"finish":{"code":"secret-code"}})");
    bridge->handle("login_finish", R"({"seq":32,"phone":")" + kPhone +
                                       R"(","guest":false,"finish":{"service":"tidal","state":")" + fresh + R"(","code":9}})");
    EXPECT_EQ(answer(31)["error"], PlayerBridge::kNotWhole);
    EXPECT_EQ(answer(32)["error"], PlayerBridge::kNotWhole);
    ASSERT_EQ(logged.size(), 4u);
    EXPECT_EQ(logged[3], "korvel: couldn't read zov's login_finish command");
}
