// Pasted links resolved to one item this computer can play. Spotify's pages come from a
// loopback stand-in over TLS through the real safe page fetch, which counts what it was
// asked: a short link that leads off the service is refused without asking the other
// host; a short link's page names the song page, whose song is matched on a catalogue
// and answered again from memory. Apple Music and TIDAL links are looked up by id in
// scripted catalogues; page reads run one at a time; a 429 is "busy" and never kept. A
// shared playlist becomes a row, and the row's page holds every song in the playlist's
// order, found or saying why not.
#include <gtest/gtest.h>

#include <QByteArray>

#include "app/client/network.h"
#include "app/player/links/link_resolver.h"
#include "app/system/page_fetch.h"
#include "tests/app/account/account_service.h"
#include "tests/app/run_task.h"

namespace korvel::app {
namespace {
namespace link_resolver_test {

using testing::AccountService;
using testing::ServedReply;
using testing::ServedRequest;
using Kind = MusicLink::Kind;
using Case = LinkError::Case;

const std::string kSongID = "4uLU6hMCjMI75M1A2tKUQC";

BrowseItem item(BrowseItem::Kind kind, std::string service, std::string id, std::string title, bool playable = true) {
    BrowseItem out;
    out.kind = kind;
    out.service = std::move(service);
    out.id = std::move(id);
    out.title = std::move(title);
    out.subtitle = "Ann Vale";
    if (kind == BrowseItem::Kind::song) out.artist = "Ann Vale";
    out.playable = playable;
    return out;
}

// A catalogue scripted in memory: items by id and what its search finds; it counts both.
struct Scripted {
    std::string service;
    std::map<std::string, BrowseItem> items;
    std::vector<BrowseItem> found;
    std::optional<std::string> region;
    bool searchFails = false;
    int searches = 0;
    int lookups = 0;
    std::shared_ptr<LinkGate> gate = std::make_shared<LinkGate>(2, 8, std::chrono::milliseconds(450));

    LinkCatalog catalog() {
        LinkCatalog c;
        c.search = [this](std::string query) { return search(std::move(query)); };
        c.item = [this](Kind, std::string id) { return lookup(std::move(id)); };
        c.region = [this]() { return regionOf(); };
        c.gate = gate;
        return c;
    }
    std::vector<std::string> queries;
    // Searches held until the test ends them, and searches that fail for these queries.
    bool holdSearches = false;
    std::vector<Completion<void>> held;
    std::set<std::string> failing;

    Task<BrowsePage> search(std::string query) {
        ++searches;
        queries.push_back(query);
        if (holdSearches)
            co_await Async<void>([this](Completion<void> done, Executor&) -> Async<void>::Abort {
                held.push_back(done);
                return {};
            });
        if (searchFails || failing.contains(query)) throw std::runtime_error(service + " search failed");
        BrowsePage page;
        page.sections = {BrowseSection{"songs", "Songs", found, std::nullopt},
                         BrowseSection{"albums", "Albums", found, std::nullopt}};
        co_return page;
    }
    Task<std::optional<BrowseItem>> lookup(std::string id) {
        ++lookups;
        auto it = items.find(id);
        co_return it == items.end() ? std::nullopt : std::optional(it->second);
    }
    Task<std::optional<std::string>> regionOf() { co_return region; }
};

// A page read the test answers.
Task<FetchedPage> held(std::vector<Completion<FetchedPage>>& open) {
    co_return co_await Async<FetchedPage>([&open](Completion<FetchedPage> done, Executor&) -> Async<FetchedPage>::Abort {
        open.push_back(done);
        return {};
    });
}

struct Resolving : ::testing::Test {
    VirtualExecutor main;
    Scripted apple{"apple"};
    Scripted tidal{"tidal"};
    PageReader fetch;
    std::shared_ptr<LinkResolver> resolver;

    void make(LinkResolver::Hosts hosts = {}) {
        resolver = std::make_shared<LinkResolver>(apple.catalog(), tidal.catalog(), fetch, main, std::move(hosts));
    }
    // The item, or the failure's case.
    std::variant<BrowseItem, Case> resolve(const std::string& text, const std::string& service,
                                           std::set<std::string> plays) {
        try {
            return testing::run(main, resolver->item(MusicLink::parse(text), service, std::move(plays)));
        } catch (const LinkError& e) {
            return e.which;
        }
    }
    // The same while the catalogues' gates pace it: time passes whenever it waits.
    std::variant<BrowseItem, Case> resolvePaced(const std::string& text, const std::string& service, std::set<std::string> plays) {
        testing::Outcome<BrowseItem> outcome;
        spawn(main, testing::keep(resolver->item(MusicLink::parse(text), service, std::move(plays)), outcome));
        for (int i = 0; i < 1000 && !outcome.done; ++i) {
            main.runUntilIdle();
            if (!outcome.done) main.advance(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(outcome.done);
        try {
            if (outcome.error) std::rethrow_exception(outcome.error);
        } catch (const LinkError& e) {
            return e.which;
        }
        return outcome.value.value_or(BrowseItem{});
    }
};

struct SpotifyPages : Resolving {
    AccountService site{true};     // Spotify's web player and short links, at 127.0.0.1
    AccountService foreign{true};  // anyone else, at localhost
    void SetUp() override {
        PagePolicy policy;
        policy.hosts = {"127.0.0.1"};
        policy.trustedRootsPem = AccountService::authorityPem();
        fetch = [policy](std::string url) { return fetchPage(std::move(url), policy, qtTransport); };
        make({site.base(), site.base() + "s/"});
        site.route("GET track/" + kSongID, [](const ServedRequest&) {
            return ServedReply{200,
                               "<meta property=\"og:type\" content=\"music.song\">"
                               "<meta property=\"og:title\" content=\"Blue Hour\">"
                               "<meta property=\"og:description\" content=\"Ann Vale \u00b7 Night Songs \u00b7 Song \u00b7 2019\">"
                               "<meta property=\"music:duration\" content=\"215\">",
                               {}};
        });
        BrowseItem live = item(BrowseItem::Kind::song, "tidal", "7", "Blue Hour (Live)");
        BrowseItem studio = item(BrowseItem::Kind::song, "tidal", "8", "Blue Hour");
        studio.duration = 214;
        tidal.found = {live, studio};
    }
};

TEST_F(SpotifyPages, AShortLinkLeadingOffTheServiceIsRefusedWithoutAskingTheOtherHost) {
    const std::string elsewhere = "https://localhost:" + foreign.base().substr(foreign.base().rfind(':') + 1);
    site.route("GET s/Away1", [&](const ServedRequest&) {
        return ServedReply{302, "", {{"Location", elsewhere + "track/" + kSongID}}};
    });
    foreign.route("GET track/" + kSongID, [](const ServedRequest&) { return ServedReply{200, "<title>x</title>", {}}; });
    EXPECT_EQ(resolve("https://spotify.link/Away1", "tidal", {"tidal"}), (std::variant<BrowseItem, Case>(Case::unreadable)));
    EXPECT_TRUE(foreign.requests().empty());
    EXPECT_EQ(site.routes(), std::vector<std::string>{"GET s/Away1"});
    EXPECT_EQ(tidal.searches, 0);
}

TEST_F(SpotifyPages, AShortLinksSongIsMatchedOnTheCatalogueAndRememberedForAnHour) {
    // The short link's page names the web player's link in its body.
    site.route("GET s/Song1", [](const ServedRequest&) {
        return ServedReply{200, "<a href=\"https://open.spotify.com/track/" + kSongID + "?si=x\">Open</a>", {}};
    });
    auto found = resolve("https://spotify.link/Song1", "tidal", {"tidal"});
    ASSERT_TRUE(std::holds_alternative<BrowseItem>(found));
    EXPECT_EQ(std::get<BrowseItem>(found).id, "8");  // the studio take, not the live one
    EXPECT_EQ(site.routes(), (std::vector<std::string>{"GET s/Song1", "GET track/" + kSongID}));
    for (const ServedRequest& asked : site.requests()) EXPECT_EQ(asked.cookie, "");

    // Again within the hour: nothing is read or searched.
    EXPECT_EQ(resolve("https://spotify.link/Song1", "tidal", {"tidal"}), found);
    EXPECT_EQ(site.requests().size(), 2u);
    EXPECT_EQ(tidal.searches, 1);
    // The long link for another service: the page read is reused, the search is new (the
    // library fails, the streaming service it also plays finds it).
    apple.searchFails = true;
    EXPECT_EQ(resolve("https://open.spotify.com/track/" + kSongID, "apple", {"apple", "tidal"}), found);
    EXPECT_EQ(site.requests().size(), 2u);
    EXPECT_EQ(apple.searches, 1);
    EXPECT_EQ(tidal.searches, 2);
    // An hour later the link is resolved afresh.
    main.advance(LinkResolver::kFresh);
    EXPECT_EQ(resolve("https://spotify.link/Song1", "tidal", {"tidal"}), found);
    EXPECT_EQ(site.requests().size(), 4u);
}

TEST_F(SpotifyPages, ATooManyRequestsAnswerIsBusyAndIsNotKept) {
    const std::string albumID = "0AbCdEfGhIjKlMnOpQrStU";
    const std::string albumPage = "<meta property=\"og:type\" content=\"music.album\">"
                                  "<meta property=\"og:title\" content=\"Night Songs\">"
                                  "<meta property=\"og:description\" content=\"Ann Vale \u00b7 Album \u00b7 2019\">";
    bool limited = true;
    site.route("GET album/" + albumID, [&](const ServedRequest&) {
        if (limited) return ServedReply{429, "", {{"Retry-After", "30"}}};
        return ServedReply{200, albumPage, {}};
    });
    tidal.found = {item(BrowseItem::Kind::album, "tidal", "9", "Night Songs")};
    const std::string link = "https://open.spotify.com/album/" + albumID;
    EXPECT_EQ(resolve(link, "tidal", {"tidal"}), (std::variant<BrowseItem, Case>(Case::busy)));
    limited = false;
    auto found = resolve(link, "tidal", {"tidal"});
    ASSERT_TRUE(std::holds_alternative<BrowseItem>(found));
    EXPECT_EQ(std::get<BrowseItem>(found).id, "9");
    // A song link whose page is an album's can't be read as a song.
    site.route("GET track/" + albumID, [&](const ServedRequest&) { return ServedReply{200, albumPage, {}}; });
    EXPECT_EQ(resolve("https://open.spotify.com/track/" + albumID, "tidal", {"tidal"}),
              (std::variant<BrowseItem, Case>(Case::unreadable)));
}

TEST_F(Resolving, PageReadsRunOneAfterAnother) {
    std::vector<std::string> asked;
    std::vector<Completion<FetchedPage>> open;
    fetch = [&](std::string url) {
        asked.push_back(url);
        return held(open);
    };
    make();
    testing::Outcome<BrowseItem> first, second;
    spawn(main, testing::keep(resolver->item(MusicLink::parse("https://open.spotify.com/track/" + kSongID), "tidal", {}), first));
    spawn(main, testing::keep(resolver->item(MusicLink::parse("https://open.spotify.com/artist/" + kSongID), "tidal", {}), second));
    main.runUntilIdle();
    ASSERT_EQ(asked.size(), 1u);
    open[0].resolve(FetchedPage{429, asked[0], ""});
    main.runUntilIdle();
    ASSERT_TRUE(first.done);
    ASSERT_EQ(asked, (std::vector<std::string>{"https://open.spotify.com/track/" + kSongID,
                                               "https://open.spotify.com/artist/" + kSongID}));
    open[1].resolve(FetchedPage{404, asked[1], ""});
    main.runUntilIdle();
    ASSERT_TRUE(second.done);
    auto caseOf = [](const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const LinkError& e) {
            return e.which;
        }
    };
    EXPECT_EQ(caseOf(first.error), Case::busy);
    EXPECT_EQ(caseOf(second.error), Case::unreadable);
}

TEST_F(Resolving, AppleMusicAndTidalLinksAreLookedUpByIDAndMatchedWhereTheyCantPlay) {
    fetch = [](std::string) -> Task<FetchedPage> { throw std::runtime_error("no page is read for these links"); };
    make();
    tidal.region = "NO";
    tidal.items = {{"11", item(BrowseItem::Kind::song, "tidal", "11", "Blue Hour")},
                   {"12", item(BrowseItem::Kind::song, "tidal", "12", "Blue Hour", false)},
                   {"13", item(BrowseItem::Kind::album, "tidal", "13", "Night Songs")}};
    apple.items = {{"21", item(BrowseItem::Kind::song, "apple", "21", "Blue Hour", false)}};
    BrowseItem appleAlbum = item(BrowseItem::Kind::album, "apple", "31", "Night Songs");
    apple.found = {appleAlbum};
    BrowseItem notHere = tidal.items["12"];
    notHere.why = "Not on this computer's TIDAL (NO).";
    BrowseItem appleNotHere = apple.items["21"];
    appleNotHere.why = "Not on this computer's Apple Music (its storefront).";
    using Answer = std::variant<BrowseItem, Case>;
    struct Row {
        const char* what;
        std::string link, service;
        std::set<std::string> plays;
        Answer answer;
    } rows[] = {
        {"a song that plays here", "https://tidal.com/browse/track/11", "tidal", {"tidal"}, tidal.items["11"]},
        {"a song that can't play, nothing else to try", "https://tidal.com/track/12", "tidal", {"tidal"}, notHere},
        {"a song that can't play and isn't elsewhere", "https://music.apple.com/us/song/blue-hour/21", "apple",
         {"apple", "tidal"}, appleNotHere},
        {"an album of a service not played here, matched on the asked one", "https://tidal.com/album/13", "apple",
         {"apple"}, appleAlbum},
        {"an id the catalogue doesn't have", "https://tidal.com/album/99", "apple", {"apple"}, Case::notFound},
        {"a playlist of a service not played here", "https://music.apple.com/us/playlist/mix/pl.0123456789abcdef", "tidal",
         {"tidal"}, Case::notOnMac},
    };
    for (const Row& row : rows) EXPECT_EQ(resolve(row.link, row.service, row.plays), row.answer) << row.what;
    // The song that plays here was answered by id alone.
    EXPECT_EQ(tidal.searches, 1);  // the unplayable Apple Music song looked for on TIDAL
    EXPECT_EQ(apple.searches, 1);  // the TIDAL album looked for on Apple Music
}

TEST_F(Resolving, LookUpsByIdPassTheCataloguesGateAsSearchesDo) {
    fetch = [](std::string) -> Task<FetchedPage> { throw std::runtime_error("unused"); };
    make();
    for (int id = 1; id <= 10; ++id)
        tidal.items[std::to_string(id)] = item(BrowseItem::Kind::song, "tidal", std::to_string(id), "Song");
    const auto start = main.now();
    for (int id = 1; id <= 10; ++id) resolvePaced("https://tidal.com/track/" + std::to_string(id), "tidal", {"tidal"});
    EXPECT_EQ(tidal.lookups, 10);
    // Eight back to back, then one every 0.45 s.
    EXPECT_GE(main.now() - start, std::chrono::milliseconds(900));
    EXPECT_LT(tidal.gate->credit(), 1.0);
}

TEST_F(Resolving, AFullTableOfAnswersIsEmptiedBeforeTheNextIsKept) {
    fetch = [](std::string) -> Task<FetchedPage> { throw std::runtime_error("unused"); };
    make();
    for (int id = 1; id <= 501; ++id)
        tidal.items[std::to_string(id)] = item(BrowseItem::Kind::song, "tidal", std::to_string(id), "Song");
    for (int id = 1; id <= 500; ++id) resolvePaced("https://tidal.com/track/" + std::to_string(id), "tidal", {"tidal"});
    EXPECT_EQ(resolver->answersKept(), 500u);
    resolvePaced("https://tidal.com/track/501", "tidal", {"tidal"});
    EXPECT_EQ(resolver->answersKept(), 1u);
}

// A playlist page as the web player serves it: its state as Base64 JSON.
std::string playlistPage(const std::string& id, const std::vector<std::pair<std::string, std::string>>& songs,
                         std::int64_t total) {
    json::Value items = json::Value::array();
    for (const auto& [title, trackID] : songs) {
        json::Value data = {{"__typename", "Track"},
                            {"name", title},
                            {"artists", {{"items", {{{"profile", {{"name", "Ann Vale"}}}}}}}}};
        if (!trackID.empty()) data["uri"] = "spotify:track:" + trackID;
        items.push_back({{"itemV2", {{"data", data}}}});
    }
    json::Value state = {{"entities",
                          {{"items",
                            {{"spotify:playlist:" + id,
                              {{"name", "Road Trip"}, {"content", {{"items", items}, {"totalCount", total}}}}}}}}}};
    return "<script id=\"initialState\">" + QByteArray::fromStdString(korvel::json::write(state)).toBase64().toStdString() +
           "</script>";
}

struct SharedPlaylists : SpotifyPages {
    const std::string list = "37i9dQZF1DXcBWIGoYBM5M";
    const std::string second = "1AbCdEfGhIjKlMnOpQrStU";
    PlayerBrowse opened(std::optional<std::int64_t> offset = std::nullopt) {
        PlayerBrowse request;
        request.service = "tidal";
        request.kind = "playlist";
        request.id = "sp." + list;
        request.offset = offset;
        return request;
    }
    void serve(std::vector<std::pair<std::string, std::string>> songs, std::int64_t total) {
        site.route("GET playlist/" + list, [songs, total, this](const ServedRequest&) {
            return ServedReply{200, playlistPage(list, songs, total), {}};
        });
    }
};

TEST_F(SharedPlaylists, ALinkBecomesARowAndTheRowsPageHoldsEverySongInOrder) {
    serve({{"Blue Hour", kSongID}, {"Gone Song", second}, {"Blue Hour (Live)", ""}}, 250);
    // The link on a computer that plays only TIDAL, asked for the library: a TIDAL row.
    auto row = resolve("https://open.spotify.com/playlist/" + list, "apple", {"tidal"});
    ASSERT_TRUE(std::holds_alternative<BrowseItem>(row));
    EXPECT_EQ(std::get<BrowseItem>(row).id, "sp." + list);
    EXPECT_EQ(std::get<BrowseItem>(row).service, "tidal");
    EXPECT_EQ(std::get<BrowseItem>(row).subtitle, "Spotify playlist \u00b7 3 of 250 songs");
    EXPECT_EQ(LinkResolver::spotifyPlaylist(opened()), list);

    // The searches end in another order than they started: the page keeps the playlist's.
    tidal.holdSearches = true;
    testing::Outcome<BrowsePage> outcome;
    spawn(main, testing::keep(resolver->playlist(opened(), {"tidal"}), outcome));
    ASSERT_TRUE(main.runUntil([&] { return tidal.held.size() == 2; }));  // the gate lets two search at once
    tidal.held[1].resolve();
    main.runUntilIdle();
    main.advance(std::chrono::seconds(1));
    ASSERT_EQ(tidal.held.size(), 3u);
    tidal.held[2].resolve();
    tidal.held[0].resolve();
    ASSERT_TRUE(main.runUntil([&] { return outcome.done; }));
    ASSERT_FALSE(outcome.error);
    const BrowsePage& page = *outcome.value;
    EXPECT_EQ(page.title, "Road Trip");
    EXPECT_EQ(page.subtitle, "From Spotify \u00b7 2 of 3 songs found \u00b7 the first 3 of 250");
    ASSERT_EQ(page.sections.size(), 1u);
    const auto& items = page.sections[0].items;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].id, "8");  // the studio take
    EXPECT_EQ(items[1].id, "sp." + second);
    EXPECT_FALSE(items[1].playable);
    EXPECT_EQ(items[1].why, "Not found on TIDAL.");
    EXPECT_EQ(items[2].id, "7");  // the live take, by its own title
    tidal.holdSearches = false;

    // Again within the hour: no page read; the songs found are remembered, the others
    // (one not found, one without an id) are looked for again.
    const int before = tidal.searches;
    testing::run(main, resolver->playlist(opened(), {"tidal"}));
    EXPECT_EQ(site.routes(), std::vector<std::string>{"GET playlist/" + list});
    EXPECT_EQ(tidal.searches, before + 2);
    // Past the first page nothing is searched.
    const BrowsePage later = testing::run(main, resolver->playlist(opened(25), {"tidal"}));
    EXPECT_EQ(later.subtitle, "From Spotify \u00b7 0 of 3 songs found \u00b7 the first 3 of 250");
    EXPECT_EQ(later.title, "Road Trip");
    EXPECT_TRUE(later.sections[0].items.empty());
    EXPECT_EQ(tidal.searches, before + 2);
}

TEST_F(SharedPlaylists, FailedSearchesFailThePageOnlyWhenNothingWasFound) {
    serve({{"Blue Hour", kSongID}, {"Local Song", ""}}, 2);
    tidal.failing = {"Local Song Ann Vale"};
    const BrowsePage page = testing::run(main, resolver->playlist(opened(), {"tidal"}));
    EXPECT_EQ(page.subtitle, "From Spotify \u00b7 1 of 2 songs found");
    EXPECT_EQ(page.sections[0].items[1].id, "sp.local-1");
    EXPECT_EQ(page.sections[0].items[1].why, "Couldn't look for it on TIDAL. Try again later.");

    main.advance(LinkResolver::kFresh);
    tidal.searchFails = true;
    EXPECT_THROW(testing::run(main, resolver->playlist(opened(), {"tidal"})), std::runtime_error);
    // A row id that isn't a Spotify playlist's is no shared playlist.
    PlayerBrowse wrong = opened();
    wrong.id = "sp." + list.substr(1);
    EXPECT_EQ(LinkResolver::spotifyPlaylist(wrong), std::nullopt);
    try {
        testing::run(main, resolver->playlist(wrong, {"tidal"}));
        ADD_FAILURE() << "a wrong id was opened";
    } catch (const LinkError& e) {
        EXPECT_EQ(e.which, Case::notFound);
    }
}

}  // namespace link_resolver_test
}  // namespace
}  // namespace korvel::app
