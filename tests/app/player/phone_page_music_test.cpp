// The phone page's music, as a user meets it: Debian's Chromium opens the page from the
// real korveld's phone listener by the machine's .local name (the browser maps the name
// to loopback), and everything it finds, opens, plays and signs in to goes through the
// application's player bridge to the loopback stand-in of the streaming service, with a
// scripted browser on a private bus whose web player plays the songs. The bridge's work runs on this thread while
// the browser is driven from another.
#include <QUrl>

#include "app/json/coding.h"
#include "app/player/apple/apple_account.h"
#include "app/player/apple/apple_login.h"
#include "tests/app/player/phone_music.h"
#include "tests/app/private_keyring.h"
#include "tests/support/fresh_process.h"
#include "tests/zov/korveld/stream_reader.h"
#include "tests/zov/remote_page/browser.h"
#include "tests/zov/remote_page/picture.h"

using namespace korvel::app;
using korvel::app::testing::PhoneMusic;
using korvel::app::testing::ServedReply;
using korvel::app::testing::ServedRequest;
namespace tidal = korvel::app::testing::tidal;
namespace apple = korvel::app::testing::apple;
using korvel::testing::Browser;
using korvel::testing::HttpConnection;
using korvel::testing::StreamReader;

namespace {
namespace phone_page_music_test {

class PhonePageMusic : public PhoneMusic {
protected:
    void SetUp() override {
        if (auto why = Browser::missing()) GTEST_SKIP() << *why;
        PhoneMusic::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        browser = Browser::start(dir.path() / "browser", 390, 844, {"--host-resolver-rules=MAP *.local 127.0.0.1"});
        ASSERT_TRUE(browser) << "chromium did not come up";
        events = std::make_unique<StreamReader>(daemon->port(), "/events");
        ASSERT_TRUE(events->connected());
    }
    void TearDown() override {
        if (browser) {
            EXPECT_EQ(browser->page_errors(), std::vector<std::string>());
            browser.reset();
        }
        PhoneMusic::TearDown();
    }

    // One step of the browser, on a thread of its own, while the bridge works here. Each
    // step has its own deadline, so this ends.
    template <class Step>
    auto side(Step step) -> decltype(step()) {
        std::optional<decltype(step())> out;
        std::atomic<bool> ready{false};
        std::thread driving([&] {
            out.emplace(step());
            ready = true;
        });
        while (!ready) main.runUntil([&] { return ready.load(); }, std::chrono::seconds(1));
        driving.join();
        return std::move(*out);
    }
    bool wait_for(const std::string& expression) {
        return side([&] { return browser->wait_for(expression); });
    }
    bool tap(const std::string& selector) {
        return side([&] { return browser->tap(selector); });
    }
    std::string text(const std::string& selector) { return browser->text(selector); }
    static std::string quoted(const std::string& text) { return korvel::json::write(json::Value(text)); }
    bool shows_text(const std::string& selector, const std::string& words) {
        return wait_for("(() => { const e = document.querySelector(" + quoted(selector) + "); return !!e && e.textContent === " +
                        quoted(words) + "; })()");
    }
    // The bridge works here meanwhile: a report may follow an answer it has yet to give.
    bool reported(const std::string& event) {
        return side([&] { return events->wait_for("event: analytics\ndata: " + event + "\n\n"); });
    }
    // Types into the find field and sends it, as a user does.
    void find(const std::string& words) {
        ASSERT_TRUE(tap("#find")) << browser->last_error;
        ASSERT_TRUE(wait_for("document.activeElement === document.getElementById('find')"));
        ASSERT_TRUE(browser->eval("document.getElementById('find').value = ''"));
        ASSERT_TRUE(browser->type(words));
        ASSERT_EQ(browser->eval("document.getElementById('find').value"), json::Value(words));
        ASSERT_TRUE(side([&] { return browser->eval("document.getElementById('find-form').requestSubmit()").has_value(); }));
    }
    // What the page, the bridge, the service and korveld said, for a search that never
    // drew: each of them stands between the phone and its answer.
    std::string searchStory() {
        std::string story = "page: " + text("#page-card") + " | toast: " + text("#toast") + " | note: " + text("#find-note");
        story += "\nbridge:";
        for (const auto& line : logged) story += "\n  " + line;
        story += "\nservice asked:";
        for (const auto& route : tidal.routes()) story += "\n  " + route;
        return story + "\nkorveld:\n" + daemon->stderr_text();
    }
    // The page as it shows, at a whole pixel's scroll: a card filling in above what is
    // read (the queue, as a song starts) moves the view by what the browser's scroll
    // anchoring adds, a fraction of a pixel that rounds rows one way or the other from
    // run to run.
    std::optional<std::string> screenshot() {
        return side([&] {
            if (!browser->eval("(window.scrollTo(0, Math.floor(window.scrollY)), window.scrollY)")) return std::optional<std::string>();
            return browser->screenshot();
        });
    }
    std::string page() const { return "http://" + host + "/"; }
    // Opens the page from a pairing link of this computer's, until its stream is live.
    void openPaired() {
        HttpConnection local(daemon->port());
        auto opened = local.exchange("POST", "/remote/pairing/open", {{"Content-Type", "application/json"}}, "{}");
        ASSERT_TRUE(opened);
        const std::string code = korvel::json::parse(opened->body)["code"].get<std::string>();
        ASSERT_TRUE(side([&] { return browser->open(page() + "#c=" + code); })) << browser->last_error;
        ASSERT_TRUE(wait_for("document.getElementById('conn').dataset.state === 'live'")) << text("#pair-error");
    }
    std::string browserPhone() {
        HttpConnection local(daemon->port());
        auto remote = local.exchange("GET", "/remote");
        const json::Value read = korvel::json::parse(remote ? remote->body : "{}");
        for (const auto& p : read["phones"])
            if (p["id"] != phoneID) return p["id"].get<std::string>();
        return "";
    }

    std::unique_ptr<Browser> browser;
    std::unique_ptr<StreamReader> events;
};

TEST_F(PhonePageMusic, FindsOpensPlaysAndSignsInFromThePage) {
    ASSERT_NO_FATAL_FAILURE(openPaired());
    // The service that plays here is the one chosen; the phone isn't signed in to it yet.
    ASSERT_TRUE(wait_for("document.querySelector('#services [data-service=tidal]').getAttribute('aria-checked') === 'true'"));
    EXPECT_TRUE(shows_text("#account-text", "Sign in to TIDAL to see your own library.")) << text("#account-text");

    // A search shows its songs and albums; a title holding markup stays text.
    find("record");
    ASSERT_TRUE(wait_for("document.querySelectorAll('#page-sections li').length === 3")) << searchStory();
    EXPECT_EQ(text("#page-sections li:nth-child(2) .ellipsis"), kMarkupTitle);
    EXPECT_EQ(browser->eval("document.querySelectorAll('#page-sections b, #page-sections img').length + (window.injected ? 100 : 0)"),
              json::Value(0));
    EXPECT_EQ(queryValue(tidal.requests().back().path, "filter[query]"), "record");
    EXPECT_TRUE(reported(R"({"event":"phone_search","properties":{"service":"tidal"}})")) << events->received();

    // The album opens as its page; the song that can't play here says why and can't be picked.
    ASSERT_TRUE(tap("#page-sections ul:nth-of-type(2) li:first-child .item")) << browser->last_error;
    ASSERT_TRUE(shows_text("#page-title", "Record")) << text("#toast");
    EXPECT_EQ(text("#page-subtitle"), "Band");
    ASSERT_TRUE(wait_for("document.querySelectorAll('#page-sections li').length === 2"));
    EXPECT_EQ(text("#page-sections li:nth-child(2) .sub"), "This isn't available on TIDAL where this computer is.");
    EXPECT_EQ(browser->eval("document.querySelector('#page-sections li:nth-child(2) .item').disabled"), json::Value(true));
    EXPECT_TRUE(reported(R"({"event":"phone_browse","properties":{"kind":"album","mine":false,"service":"tidal"}})"))
        << events->received();
    const auto picture = screenshot();
    ASSERT_TRUE(picture);
    EXPECT_TRUE(korvel::testing::looks_like(*picture, "music-album"));

    // Playing the album: its one playable song opens in the desktop's player.
    ASSERT_TRUE(tap("#page-actions [data-how=play_now]")) << browser->last_error;
    EXPECT_TRUE(plays("Second")) << text("#toast") << "\n" << daemon->stderr_text();
    EXPECT_TRUE(reported(R"({"event":"phone_play","properties":{"from":"album","how":"play_now","kind":"album","service":"tidal"}})"))
        << events->received();

    // The album's artist, and from what plays its artist and the song itself: what the
    // catalogue finds by those names, each a page to go back from.
    const struct {
        const char* tap;
        const char* title;
        const char* query;
        const char* event;
    } goings[] = {
        {"#page-subtitle", "Band", "Band", R"({"event":"phone_go_to","properties":{"found":true,"from":"page","target":"artist"}})"},
        {"#np-go [data-go=artist]", "Band", "Band", R"({"event":"phone_go_to","properties":{"found":true,"from":"player","target":"artist"}})"},
        {"#np-go [data-go=track]", "\u201cSecond Band\u201d", "Second Band",
         R"({"event":"phone_go_to","properties":{"found":true,"from":"player","target":"track"}})"},
    };
    ASSERT_TRUE(shows_text("#np-title", "Second")) << text("#np-title");
    for (const auto& going : goings) {
        SCOPED_TRACE(going.tap);
        ASSERT_TRUE(tap(going.tap)) << browser->last_error;
        EXPECT_TRUE(shows_text("#page-title", going.title)) << text("#page-title") << text("#toast");
        EXPECT_EQ(queryValue(tidal.requests().back().path, "filter[query]"), going.query);
        EXPECT_TRUE(reported(going.event)) << events->received();
    }

    // Back through them and the album to the search, where a song's album is found from its row.
    for (const char* title : {"Band", "Band", "Record"}) {
        ASSERT_TRUE(tap("#page-back")) << browser->last_error;
        ASSERT_TRUE(shows_text("#page-title", title));
    }
    ASSERT_TRUE(tap("#page-back")) << browser->last_error;
    ASSERT_TRUE(shows_text("#page-title", "\u201crecord\u201d"));
    ASSERT_TRUE(tap("#page-sections li:first-child .x")) << browser->last_error;
    ASSERT_TRUE(side([&] {
        return browser->eval("[...document.querySelectorAll('#page-sections li:first-child .row-menu .chip')]"
                             ".find((b) => b.textContent === 'Go to album').id = 'go-album'").has_value();
    }));
    ASSERT_TRUE(tap("#go-album")) << browser->last_error;
    EXPECT_TRUE(shows_text("#page-title", "Record")) << text("#toast");
    // Found by its title and artist (the album's page itself is the one kept from before).
    EXPECT_EQ(queryValue(tidal.requests().back().path, "filter[query]"), "Record Band");
    EXPECT_TRUE(reported(R"({"event":"phone_go_to","properties":{"found":true,"from":"row","target":"album"}})"))
        << events->received();

    // A song of the search added to the queue from its row: the queue shows it.
    ASSERT_TRUE(tap("#page-back")) << browser->last_error;
    ASSERT_TRUE(shows_text("#page-title", "\u201crecord\u201d"));
    ASSERT_TRUE(tap("#page-sections li:nth-child(2) .x")) << browser->last_error;
    ASSERT_TRUE(side([&] {
        return browser->eval("[...document.querySelectorAll('#page-sections li:nth-child(2) .row-menu .chip')]"
                             ".find((b) => b.textContent === 'Add to queue').id = 'add-song'").has_value();
    }));
    ASSERT_TRUE(tap("#add-song")) << browser->last_error;
    EXPECT_TRUE(wait_for("[...document.querySelectorAll('#queue .ellipsis')].some((e) => e.textContent === " + quoted(kMarkupTitle) +
                         ")")) << text("#queue-card") << text("#toast");
    EXPECT_TRUE(reported(R"({"event":"phone_play","properties":{"from":"search","how":"add","kind":"song","service":"tidal"}})"))
        << events->received();

    // A shared link to an album the catalogue doesn't have: the page says so.
    find("https://tidal.com/browse/album/6");
    EXPECT_TRUE(wait_for("!document.getElementById('find-note').hidden && document.getElementById('find-note').textContent !== ''"))
        << text("#find-note");
    EXPECT_TRUE(reported(R"({"event":"phone_link_pasted","properties":{"found":false,"kind":"album","service":"tidal","source":"tidal"}})"))
        << events->received();

    // Signing in with the phone's own account: the service's page sends the browser back
    // to the page's address, which finishes the sign-in and leaves the address clean.
    ASSERT_TRUE(tap("#sign-in")) << browser->last_error;
    EXPECT_TRUE(shows_text("#account-text", "Signed in to TIDAL as Ann.")) << text("#toast");
    EXPECT_EQ(browser->eval("location.pathname + location.search"), json::Value("/"));
    EXPECT_EQ(asked("GET authorize"), 1u);
    EXPECT_EQ(asked("POST oauth/token"), 1u);
    const std::string signedIn = browserPhone();
    ASSERT_FALSE(signedIn.empty());
    EXPECT_EQ(logins->servicesOf(signedIn), std::vector<std::string>{"tidal"});
    EXPECT_TRUE(reported(R"({"event":"phone_sign_in","properties":{"ok":true,"service":"tidal"}})")) << events->received();

    // Signed in, the phone's own library is offered: its playlists open with its own
    // sign-in (whose first token the service refuses and renews).
    ASSERT_TRUE(tap("#mine [data-mine=library-playlists]")) << browser->last_error;
    ASSERT_TRUE(wait_for("document.querySelectorAll('#page-sections li').length === 1"))
        << text("#page-card") << text("#toast") << text("#find-note");
    EXPECT_EQ(text("#page-sections li:first-child .ellipsis"), "Mine");
    EXPECT_EQ(asked("GET v2/userCollectionPlaylists/me/relationships/items"), 2u);
    EXPECT_TRUE(reported(R"({"event":"phone_browse","properties":{"kind":"library_playlists","mine":true,"service":"tidal"}})"))
        << events->received();

    // A return this browser didn't start is not finished: nothing reaches the service.
    const std::size_t exchanged = asked("POST oauth/token");  // the sign-in and the renewal
    EXPECT_EQ(exchanged, 2u);
    ASSERT_TRUE(side([&] { return browser->open(page() + "remote/tidal/callback?code=c0de&state=forged"); }));
    EXPECT_TRUE(shows_text("#toast", "That sign-in wasn't started on this phone. Sign in again.")) << text("#toast");
    EXPECT_EQ(asked("POST oauth/token"), exchanged);

    // Signing out on the phone signs it out here.
    ASSERT_TRUE(wait_for("!document.getElementById('sign-out').hidden"));
    ASSERT_TRUE(tap("#sign-out")) << browser->last_error;
    EXPECT_TRUE(shows_text("#account-text", "Sign in to TIDAL to see your own library.")) << text("#toast");
    EXPECT_TRUE(logins->servicesOf(signedIn).empty());
}

TEST_F(PhonePageMusic, OpensArtistAndPlaylistPagesAndEditsTheQueueItPlays) {
    ASSERT_NO_FATAL_FAILURE(openPaired());
    ASSERT_TRUE(wait_for("document.querySelector('#services [data-service=tidal]').getAttribute('aria-checked') === 'true'"));

    // The search finds an artist and a playlist.
    find("band");
    ASSERT_TRUE(wait_for("document.querySelectorAll('#page-sections li').length === 2")) << searchStory();
    EXPECT_EQ(text("#page-sections ul:nth-of-type(1) .ellipsis"), "Band");
    EXPECT_EQ(text("#page-sections ul:nth-of-type(2) .ellipsis"), "Mix");

    // The artist's page: its top songs, its first 50 albums with more to come, and a similar artist.
    ASSERT_TRUE(tap("#page-sections ul:nth-of-type(1) li:first-child .item")) << browser->last_error;
    ASSERT_TRUE(shows_text("#page-title", "Band")) << text("#toast");
    ASSERT_TRUE(wait_for("document.querySelectorAll('#page-sections ul').length === 3")) << text("#page-card");
    EXPECT_EQ(browser->eval("[...document.querySelectorAll('#page-sections .group')].map((g) => g.textContent).join('|')"),
              json::Value("Top songs|Albums|Similar artists"));
    EXPECT_EQ(browser->eval("document.querySelectorAll('#page-sections ul:nth-of-type(2) li').length"), json::Value(50));
    EXPECT_EQ(text("#page-sections ul:nth-of-type(3) .ellipsis"), "Other Band");
    EXPECT_FALSE(browser->eval("document.getElementById('page-actions').hidden").value_or(true).get<bool>());
    EXPECT_TRUE(reported(R"({"event":"phone_browse","properties":{"kind":"artist","mine":false,"service":"tidal"}})"))
        << events->received();
    // Its pictures come through korveld, never from elsewhere: the artist's and an album's
    // show; a "picture" that is a page shows nothing and runs nothing.
    const std::string loaded = "(() => { const i = document.querySelector(%s); return !!i && i.complete && i.naturalWidth === 2; })()";
    auto shown = [&](const char* selector) {
        std::string expression = loaded;
        expression.replace(expression.find("%s"), 2, quoted(selector));
        return wait_for(expression);
    };
    EXPECT_TRUE(shown("#page-art")) << browser->eval("document.getElementById('page-art').src").value_or(json::Value()).dump();
    EXPECT_TRUE(shown("#page-sections ul:nth-of-type(2) li:nth-child(1) img"));
    EXPECT_TRUE(wait_for("(() => { const i = document.querySelector('#page-sections ul:nth-of-type(2) li:nth-child(2) img');"
                         " return !!i && i.style.visibility === 'hidden'; })()"));
    EXPECT_EQ(browser->eval("[...document.images].filter((i) => i.src && !i.src.startsWith(location.origin + '/')).length"
                            " + (window.injected ? 100 : 0)"),
              json::Value(0));
    EXPECT_EQ(asked("GET art/band.png"), 1u);
    EXPECT_EQ(asked("GET art/page.png"), 1u);
    // A picture no answer gave is not fetched for a phone that names it.
    const auto secret = phone("GET", "/streaming/artwork?url=" +
                                               QUrl::toPercentEncoding(QString::fromStdString(tidal.base() + "art/secret.png")).toStdString());
    EXPECT_EQ(secret.status, 404) << secret.body;
    EXPECT_EQ(asked("GET art/secret.png"), 0u);
    // More albums: the other ten, from the cursor the service gave.
    ASSERT_TRUE(tap("#page-sections > .chip")) << browser->last_error;
    ASSERT_TRUE(wait_for("document.querySelectorAll('#page-sections ul:nth-of-type(2) li').length === 60")) << text("#toast");
    // The new rows' pictures may be asked for after it, so the page's ask is looked for.
    const auto requests = tidal.requests();
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(),
                            [](const auto& r) { return queryValue(r.path, "page[cursor]") == "c50"; }));
    EXPECT_TRUE(wait_for("!document.querySelector('#page-sections > .chip')"));
    EXPECT_TRUE(reported(R"({"event":"phone_browse","properties":{"kind":"artist_albums","mine":false,"service":"tidal"}})"))
        << events->received();
    // One of its albums opens as the album's page.
    ASSERT_TRUE(tap("#page-sections ul:nth-of-type(2) li:first-child .item")) << browser->last_error;
    ASSERT_TRUE(shows_text("#page-title", "Record")) << text("#toast");
    ASSERT_TRUE(tap("#page-back")) << browser->last_error;
    ASSERT_TRUE(shows_text("#page-title", "Band"));
    ASSERT_TRUE(tap("#page-back")) << browser->last_error;

    // The playlist's page, by its curator, played whole.
    ASSERT_TRUE(shows_text("#page-title", "\u201c" "band" "\u201d"));
    ASSERT_TRUE(tap("#page-sections ul:nth-of-type(2) li:first-child .item")) << browser->last_error;
    ASSERT_TRUE(shows_text("#page-title", "Mix")) << text("#toast");
    EXPECT_EQ(text("#page-subtitle"), "TIDAL");  // an editorial playlist's curator
    ASSERT_TRUE(wait_for("document.querySelectorAll('#page-sections li').length === 3"));
    EXPECT_TRUE(reported(R"({"event":"phone_browse","properties":{"kind":"playlist","mine":false,"service":"tidal"}})"))
        << events->received();
    ASSERT_TRUE(tap("#page-actions [data-how=play_now]")) << browser->last_error;
    EXPECT_TRUE(plays("Second")) << text("#toast") << "\n" << daemon->stderr_text();
    EXPECT_TRUE(reported(R"({"event":"phone_play","properties":{"from":"playlist","how":"play_now","kind":"playlist","service":"tidal"}})"))
        << events->received();

    // The queue: a song still to play moves up and is taken out; what Clear takes out
    // comes back with Undo.
    const std::string order = "[...document.querySelectorAll('#queue .item .ellipsis:not(.sub)')].map((e) => e.textContent).join('|')";
    auto queued = [&] {
        HttpConnection asking(daemon->port());
        auto queue = asking.exchange("GET", "/streaming/queue");
        const json::Value read = korvel::json::parse(queue ? queue->body : "{}");
        std::string titles;
        for (const auto& item : read["items"])
            titles += (titles.empty() ? "" : "|") + item["title"].get<std::string>();
        return titles;
    };
    ASSERT_TRUE(wait_for(order + " === 'Second|Third|Fourth'")) << text("#queue-card");
    // The current song and the first after it can't move up; the last can't move down.
    EXPECT_EQ(browser->eval("[...document.querySelectorAll('#queue button.x')].map((b) => b.getAttribute('aria-label')).join('|')"),
              json::Value("Move Third down|Remove Third|Move Fourth up|Remove Fourth"));
    ASSERT_TRUE(tap("#queue button[aria-label='Move Fourth up']")) << browser->last_error;
    ASSERT_TRUE(wait_for(order + " === 'Second|Fourth|Third'")) << text("#toast");
    EXPECT_EQ(queued(), "Second|Fourth|Third");
    EXPECT_TRUE(reported(R"({"event":"phone_queue_edit","properties":{"op":"move"}})")) << events->received();
    ASSERT_TRUE(tap("#queue button[aria-label='Remove Third']")) << browser->last_error;
    ASSERT_TRUE(wait_for(order + " === 'Second|Fourth'")) << text("#toast");
    EXPECT_TRUE(reported(R"({"event":"phone_queue_edit","properties":{"op":"remove"}})")) << events->received();
    EXPECT_TRUE(browser->eval("document.getElementById('queue-undo').hidden").value_or(false).get<bool>());
    ASSERT_TRUE(tap("#queue-clear")) << browser->last_error;
    ASSERT_TRUE(wait_for(order + " === 'Second'")) << text("#toast");
    ASSERT_TRUE(wait_for("!document.getElementById('queue-undo').hidden"));
    ASSERT_TRUE(tap("#queue-undo")) << browser->last_error;
    ASSERT_TRUE(wait_for(order + " === 'Second|Fourth'")) << text("#toast");
    EXPECT_EQ(queued(), "Second|Fourth");
    EXPECT_TRUE(reported(R"({"event":"phone_queue_edit","properties":{"op":"restore"}})")) << events->received();
    EXPECT_TRUE(wait_for("document.getElementById('queue-undo').hidden"));

    // A song that can't play here stops the queue at it; once it can, Resume plays it.
    ASSERT_TRUE(browser->eval("[...document.querySelectorAll('#queue .item')][1].id = 'fourth'").has_value());
    const std::size_t pages = pagesOpened.size();
    ASSERT_TRUE(tap("#fourth")) << browser->last_error;
    EXPECT_TRUE(shows_text("#toast", "That song can't play on TIDAL where this computer is.")) << text("#toast");
    ASSERT_TRUE(wait_for("!document.getElementById('queue-resume').hidden")) << text("#queue-card");
    EXPECT_EQ(pagesOpened.size(), pages);  // the song that can't play here never opened in the browser
    serveTracks({"21", "25", "41"});
    ASSERT_TRUE(tap("#queue-resume")) << browser->last_error;
    EXPECT_TRUE(reported(R"({"event":"phone_queue_edit","properties":{"op":"resume"}})")) << events->received();
    EXPECT_TRUE(wait_for("document.getElementById('queue-resume').hidden")) << text("#toast");
    EXPECT_TRUE(plays("Fourth")) << text("#toast");
    EXPECT_EQ(pagesOpened.back(), "https://listen.tidal.com/track/25");
    HttpConnection asking(daemon->port());
    auto queue = asking.exchange("GET", "/streaming/queue");
    ASSERT_TRUE(queue);
    const json::Value read = korvel::json::parse(queue->body);
    EXPECT_EQ(read["paused"], json::Value(false));
    EXPECT_EQ(read["cursor"], json::Value(1));
}

// A look at the queue asked before an edit may be answered after the edit's own answer:
// the page keeps the newer queue. The browser holds every answer to GET /streaming/queue
// while the computer moves a song (the page asks for the queue it was told changed) and
// the phone then takes out a song; the held looks reach the page afterwards, one at a
// time and the oldest last.
TEST_F(PhonePageMusic, AnOldLookAtTheQueueNeverDrawsOverAnEdit) {
    ASSERT_NO_FATAL_FAILURE(openPaired());

    // The computer's edits, which korveld carries out through the bridge working here.
    auto edit = [&](const json::Value& body) {
        return side([&] {
            HttpConnection asking(daemon->port());
            auto answer = asking.exchange("POST", "/streaming/queue", {{"Content-Type", "application/json"}}, korvel::json::write(body));
            return answer ? korvel::json::parse(answer->body) : json::Value();
        });
    };
    auto queue = [&] {
        HttpConnection asking(daemon->port());
        auto answer = asking.exchange("GET", "/streaming/queue");
        return korvel::json::parse(answer ? answer->body : "{}");
    };
    auto listed = [](const json::Value& read) {
        std::string out;
        for (const auto& item : read["items"]) out += (out.empty() ? "" : "|") + item["title"].get<std::string>();
        return out;
    };
    json::Value items = json::Value::array();
    for (const auto& [id, title] : titles)  // by id: Second, Third, Fourth
        items.push_back({{"service", "tidal"}, {"id", id}, {"title", title}, {"artist", "Band"}});
    const json::Value added = edit({{"op", "add"}, {"items", items}});
    ASSERT_EQ(listed(added), "Second|Third|Fourth") << added.dump();
    const std::string order = "[...document.querySelectorAll('#queue .item .ellipsis:not(.sub)')].map((e) => e.textContent).join('|')";
    ASSERT_TRUE(wait_for(order + " === 'Second|Third|Fourth'")) << text("#queue-card");
    ASSERT_TRUE(wait_for("!!document.querySelector(\"#queue button[aria-label='Remove Third']\")")) << text("#queue-card");

    // The page's looks at the queue: each counted as asked, and as read once the page's
    // own reading of its answer is done (the count goes up in a task after the one in
    // which the page takes the answer).
    ASSERT_TRUE(browser->eval(
        "(() => { const asking = window.fetch; window.looksAsked = 0; window.looksRead = 0;"
        " window.fetch = function (path, init) {"
        "  const look = String(path).endsWith('/streaming/queue') && !(init && init.method && init.method !== 'GET');"
        "  if (look) window.looksAsked++;"
        "  return asking.apply(this, arguments).then((r) => { if (!look) return r; const text = r.text.bind(r);"
        "   r.text = () => text().then((t) => { setTimeout(() => { window.looksRead++; }, 0); return t; }); return r; }); };"
        " return true; })()"));
    ASSERT_TRUE(browser->hold_answers("*/streaming/queue", "GET"));
    // The computer moves Fourth up; the page asks for the queue and its answer is held.
    const json::Value fourth = queue()["items"][2];
    ASSERT_EQ(fourth["title"], "Fourth");
    ASSERT_EQ(listed(edit({{"op", "move"}, {"uid", fourth["uid"]}, {"after_uid", nullptr}})), "Second|Fourth|Third");
    ASSERT_TRUE(side([&] {
        for (int i = 0; i < 400; ++i)
            if (browser->held_answers() > 0) return true;
            else std::this_thread::sleep_for(std::chrono::milliseconds(25));
        return false;
    })) << "the page never asked for the queue it was told changed";
    // The phone takes out Third; its edit's own answer (not held: a POST) draws the queue.
    ASSERT_TRUE(tap("#queue button[aria-label='Remove Third']")) << browser->last_error;
    ASSERT_TRUE(wait_for(order + " === 'Second|Fourth'")) << text("#toast");
    EXPECT_EQ(listed(queue()), "Second|Fourth");
    // Every look held, the newest first, so that the oldest comes last.
    const json::Value read = browser->eval("window.looksRead").value_or(json::Value());
    ASSERT_TRUE(read.is_number());
    int reading = read.get<int>();
    for (std::size_t i = browser->held_answers(); i-- > 0;) {
        ASSERT_TRUE(browser->release_answer(i)) << browser->last_error;
        ASSERT_TRUE(wait_for("window.looksRead > " + std::to_string(reading++)));
    }
    // Looks asked meanwhile are still held: what shows is what the edit gave.
    EXPECT_EQ(browser->eval(order), json::Value("Second|Fourth"));
    ASSERT_TRUE(browser->stop_holding()) << browser->last_error;
    ASSERT_TRUE(wait_for("window.looksRead === window.looksAsked"));
    EXPECT_EQ(browser->eval(order), json::Value("Second|Fourth"));
    // The page still follows the computer's changes.
    ASSERT_EQ(listed(edit({{"op", "clear"}})), "Second");
    EXPECT_TRUE(wait_for(order + " === 'Second'")) << text("#queue-card");
}

TEST_F(PhonePageMusic, OpensTheComputersLibraryAndForYouFromThePage) {
    // This computer's own library and picks, for its own sign-in only: two playlists, 51
    // songs served 50 a page by cursor, and three groups of picks (the first empty).
    const std::string base = tidal.base();
    auto computer = [](const ServedRequest& r) { return r.authorization == "Bearer a1"; };
    tidal.route("GET v2/userCollectionPlaylists/me/relationships/items", [computer](const ServedRequest& r) {
        if (!computer(r)) return ServedReply::error(401, "token");
        return ServedReply::json(tidal::page({tidal::playlist({.id = kPlaylistID, .name = "Mix", .playlistType = "EDITORIAL"}),
                                              tidal::playlist({.id = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", .name = kMarkupTitle})}));
    });
    tidal.route("GET v2/userCollectionTracks/me/relationships/items", [computer](const ServedRequest& r) {
        if (!computer(r)) return ServedReply::error(401, "token");
        if (queryValue(r.path, "page[cursor]") == "s50") return ServedReply::json(tidal::page({song("41", "Later")}));
        std::vector<tidal::Resource> items = {song("21", "Second")};
        for (int i = 1; i < 50; ++i) items.push_back(song(std::to_string(600 + i), "Kept " + std::to_string(i)));
        return ServedReply::json(tidal::page(items, "s50"));
    });
    // The picks: the daily mixes and the discovery mix hold playlists; the new arrivals
    // none, so they make no section.
    auto mix = [computer](const char* type, std::vector<tidal::Resource> playlists) {
        return [computer, type, playlists](const ServedRequest& r) {
            if (!computer(r)) return ServedReply::error(401, "token");
            tidal::Resource mixes{{{"id", "me"}, {"type", type}}, {}};
            tidal::relate(mixes, "items", playlists);
            return ServedReply::json(tidal::document(mixes));
        };
    };
    tidal.route("GET v2/userDailyMixes/me",
                mix("userDailyMixes", {tidal::playlist({.id = "0123456789abcdef", .name = "Daily 1", .playlistType = "MIX"}),
                                       tidal::playlist({.id = "0123456789abcdee", .name = "Daily 2", .playlistType = "MIX"})}));
    tidal.route("GET v2/userDiscoveryMixes/me",
                mix("userDiscoveryMixes", {tidal::playlist({.id = "0123456789abcded", .name = kMarkupTitle, .playlistType = "MIX"})}));
    tidal.route("GET v2/userNewReleaseMixes/me", mix("userNewReleaseMixes", {}));
    tidal.route("GET v2/playlists/0123456789abcdef", [computer](const ServedRequest& r) {
        if (!computer(r)) return ServedReply::error(401, "token");
        tidal::Resource daily = tidal::playlist({.id = "0123456789abcdef", .name = "Daily 1", .playlistType = "MIX"});
        tidal::relate(daily, "items", {song("21", "Second")});
        return ServedReply::json(tidal::document(daily));
    });

    ASSERT_NO_FATAL_FAILURE(openPaired());
    // Its words stay a fifth of a second, not six: the last is waited out before a picture.
    ASSERT_TRUE(browser->eval("document.getElementById('toast').dataset.stay = '200'"));
    ASSERT_TRUE(wait_for("document.querySelector('#services [data-service=tidal]').getAttribute('aria-checked') === 'true'"));

    // A member phone not signed in on its own is offered the computer's library.
    ASSERT_TRUE(wait_for("!document.getElementById('host-library').hidden")) << text("#find-card");
    EXPECT_TRUE(browser->eval("document.getElementById('mine').hidden").value_or(false).get<bool>());

    // Its playlists, names as text; one opens as its page.
    ASSERT_TRUE(tap("#host [data-host=library-playlists]")) << browser->last_error;
    ASSERT_TRUE(shows_text("#page-title", "Playlists")) << text("#toast");
    EXPECT_EQ(text("#page-subtitle"), "This computer's TIDAL");
    ASSERT_TRUE(wait_for("document.querySelectorAll('#page-sections li').length === 2")) << text("#page-card");
    EXPECT_EQ(text("#page-sections li:nth-child(2) .ellipsis"), kMarkupTitle);
    EXPECT_EQ(browser->eval("document.querySelectorAll('#page-sections b, #page-sections img[src=\"x\"]').length + (window.injected ? 100 : 0)"),
              json::Value(0));
    EXPECT_EQ(asked("GET v2/userCollectionPlaylists/me/relationships/items"), 1u);
    EXPECT_TRUE(reported(R"({"event":"phone_browse","properties":{"kind":"library_playlists","mine":false,"service":"tidal"}})"))
        << events->received();
    ASSERT_TRUE(tap("#page-sections li:first-child .item")) << browser->last_error;
    ASSERT_TRUE(shows_text("#page-title", "Mix")) << text("#toast");
    ASSERT_TRUE(tap("#page-back")) << browser->last_error;
    ASSERT_TRUE(shows_text("#page-title", "Playlists"));

    // Its songs, 50 at a time with More; a song tapped plays, reported as from the library.
    ASSERT_TRUE(tap("#host [data-host=library-songs]")) << browser->last_error;
    ASSERT_TRUE(shows_text("#page-title", "Songs")) << text("#toast");
    ASSERT_TRUE(wait_for("document.querySelectorAll('#page-sections li').length === 50")) << text("#page-card");
    ASSERT_TRUE(tap("#page-sections > .chip")) << browser->last_error;
    ASSERT_TRUE(wait_for("document.querySelectorAll('#page-sections li').length === 51")) << text("#toast");
    EXPECT_EQ(queryValue(tidal.requests().back().path, "page[cursor]"), "s50");
    EXPECT_TRUE(wait_for("!document.querySelector('#page-sections > .chip')"));
    ASSERT_TRUE(tap("#page-sections li:first-child .item")) << browser->last_error;
    EXPECT_TRUE(plays("Second")) << text("#toast") << "\n" << daemon->stderr_text();
    EXPECT_TRUE(reported(R"({"event":"phone_play","properties":{"from":"library","how":"play_now","kind":"song","service":"tidal"}})"))
        << events->received();

    // For you: each mix with playlists is a section under its title, names as text.
    ASSERT_TRUE(tap("#host [data-host=recommendations]")) << browser->last_error;
    ASSERT_TRUE(shows_text("#page-title", "For you")) << text("#toast");
    ASSERT_TRUE(wait_for("document.querySelectorAll('#page-sections li').length === 3")) << text("#page-card");
    EXPECT_EQ(browser->eval("[...document.querySelectorAll('#page-sections .group')].map((g) => g.textContent)"),
              json::Value::array({"My Mixes", "My Daily Discovery"}));
    EXPECT_EQ(browser->eval("document.querySelectorAll('#page-sections b').length + (window.injected ? 100 : 0)"), json::Value(0));
    EXPECT_TRUE(reported(R"({"event":"phone_browse","properties":{"kind":"for_you","mine":false,"service":"tidal"}})"))
        << events->received();
    // The page as it looks once the last word has gone.
    ASSERT_TRUE(wait_for("document.getElementById('toast').hidden"));
    const auto picture = screenshot();
    ASSERT_TRUE(picture);
    EXPECT_TRUE(korvel::testing::looks_like(*picture, "music-for-you"));
    // A pick opens as its playlist's page.
    ASSERT_TRUE(tap("#page-sections ul:first-of-type li:first-child .item")) << browser->last_error;
    ASSERT_TRUE(shows_text("#page-title", "Daily 1")) << text("#toast");
    ASSERT_TRUE(wait_for("document.querySelectorAll('#page-sections li').length === 1")) << text("#page-card");
    EXPECT_TRUE(reported(R"({"event":"phone_browse","properties":{"kind":"playlist","mine":false,"service":"tidal"}})"))
        << events->received();
    // None of it asked with anything but this computer's sign-in.
    for (const auto& r : tidal.requests())
        if (r.path.find("/me") != std::string::npos) {
            EXPECT_EQ(r.authorization, "Bearer a1") << r.path;
        }

    // A guest, while the computer keeps its library to itself, isn't offered it. Its
    // browser has the page open already when the invite's link is opened in it: only the
    // address's fragment changes.
    const json::Value invite = phoneJson("POST", "/remote/invite", R"({"level": "music"})");
    ASSERT_TRUE(invite.contains("url")) << invite.dump();
    auto guest = browser->another_page(390, 844);
    ASSERT_TRUE(guest) << browser->last_error;
    const auto guestWaits = [&](const std::string& expression) { return side([&] { return guest->wait_for(expression); }); };
    ASSERT_TRUE(side([&] { return guest->open(page()); })) << guest->last_error;
    ASSERT_TRUE(guestWaits("!document.getElementById('pair').hidden"));
    ASSERT_TRUE(guest->eval("location.href = " + quoted(invite["url"].get<std::string>())).has_value()) << guest->last_error;
    ASSERT_TRUE(guestWaits("document.getElementById('me-role').textContent.startsWith('Guest: music only')"))
        << guest->text("#pair-error") << guest->text("#me-role");
    ASSERT_TRUE(guestWaits("document.getElementById('conn').dataset.state === 'live'"));
    ASSERT_TRUE(guestWaits("!document.getElementById('account').hidden")) << guest->text("#find-card");
    EXPECT_TRUE(guest->eval("document.getElementById('host-library').hidden").value_or(false).get<bool>());
    EXPECT_EQ(guest->eval("location.hash"), json::Value(""));
    EXPECT_EQ(guest->page_errors(), std::vector<std::string>());
}

}  // namespace phone_page_music_test
}  // namespace

namespace {
namespace phone_page_apple_library_test {

using korvel::app::testing::PrivateBus;
using korvel::app::testing::PrivateKeyring;

// Apple Music's web sign-in as the maker's page runs it, with a stand-in for MusicKit on
// the Web: "authorizing" hands it the user's token for the developer token; the page
// seals the token for the computer's one-time key as Apple Music's phone sign-in does
// (ECDH on P-256, HKDF-SHA256 with the login id, AES-256-GCM) and returns to the address
// it was given, the sealed box after "#".
const char* const kSignInPage = R"(<!doctype html><meta charset="utf-8"><title>Apple Music</title><body>
<script>
const MusicKit = {
  configure: ({ developerToken }) => ({
    authorize: async () => (await fetch("musickit-token", { headers: { Authorization: "Bearer " + developerToken } })).text(),
  }),
};
const b64u = (bytes) => btoa(String.fromCharCode(...new Uint8Array(bytes))).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
const unb64u = (t) => Uint8Array.from(atob(t.replace(/-/g, "+").replace(/_/g, "/") + "=".repeat((4 - (t.length % 4)) % 4)), (c) => c.charCodeAt(0));
(async () => {
  const f = new URLSearchParams(location.hash.slice(1));
  const id = f.get("id"), k = f.get("k"), r = new TextDecoder().decode(unb64u(f.get("r")));
  const token = await MusicKit.configure({ developerToken: "DEVELOPER" }).authorize();
  const computer = await crypto.subtle.importKey("raw", unb64u(k), { name: "ECDH", namedCurve: "P-256" }, false, []);
  const mine = await crypto.subtle.generateKey({ name: "ECDH", namedCurve: "P-256" }, true, ["deriveBits"]);
  const shared = await crypto.subtle.deriveBits({ name: "ECDH", public: computer }, mine.privateKey, 256);
  const base = await crypto.subtle.importKey("raw", shared, "HKDF", false, ["deriveKey"]);
  const key = await crypto.subtle.deriveKey({ name: "HKDF", hash: "SHA-256", salt: new Uint8Array(), info: new TextEncoder().encode(id) },
                                            base, { name: "AES-GCM", length: 256 }, false, ["encrypt"]);
  const nonce = crypto.getRandomValues(new Uint8Array(12));
  const box = new Uint8Array(await crypto.subtle.encrypt({ name: "AES-GCM", iv: nonce }, key, new TextEncoder().encode(token)));
  const sealed = new Uint8Array(12 + box.length);
  sealed.set(nonce);
  sealed.set(box, 12);
  const back = r + "#id=" + id + "&e=" + b64u(await crypto.subtle.exportKey("raw", mine.publicKey)) + "&c=" + b64u(sealed);
  document.body.dataset.back = back;
  location.href = back;
})();
</script>)";

// A secret store over the Secret Service's items of one service, as korvel keeps them.
class KeyringStore final : public SecretStore {
public:
    explicit KeyringStore(KeychainCalls calls) : calls_(std::move(calls)) {}
    std::optional<std::string> read(const std::string& key) override { return item(key).read(); }
    void write(const std::string& key, const std::string& value) override { item(key).write(value); }
    void remove(const std::string& key) override { item(key).write(std::nullopt); }

private:
    KeychainItem item(const std::string& key) const {
        return KeychainItem(AppleAccount::kService, key, "korvel: Apple Music", calls_);
    }
    KeychainCalls calls_;
};

class PhonePageAppleLibrary : public phone_page_music_test::PhonePageMusic {
protected:
    bool servesApple() const override { return true; }
    std::string appleSignIn() const override { return tidal.base() + "phones"; }
    // The case runs in a process of its own (GIO, under the Secret Service's client, keeps
    // one session-bus connection per process): this one only starts it.
    void SetUp() override {
        if (auto why = PrivateBus::missing()) GTEST_SKIP() << *why;
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const char* fresh = std::getenv("KORVEL_FRESH_CASE");
        if (!fresh || std::string(fresh) != std::string(info->test_suite_name()) + "." + info->name()) return;
        keyring = std::make_unique<PrivateKeyring>();
        PhonePageMusic::SetUp();
    }
    void TearDown() override {
        if (!keyring) return;
        PhonePageMusic::TearDown();
        keyring.reset();
    }
    std::unique_ptr<PrivateKeyring> keyring;
};

}  // namespace phone_page_apple_library_test
}  // namespace

using phone_page_apple_library_test::KeyringStore;
using phone_page_apple_library_test::PhonePageAppleLibrary;
using phone_page_apple_library_test::kSignInPage;

TEST_F(PhonePageAppleLibrary, ListsThisComputersLibraryOnceItSignedInInTheBrowser) {
    if (korvel::testing::ranInAFreshProcess()) return;
    KeychainCalls calls = KeychainCalls::system();
    calls.fakeUnderTest = false;
    auto kept = std::make_shared<KeyringStore>(calls);
    // The keyring is ready once it keeps a value.
    ASSERT_TRUE(korvel::testing::eventually([&] {
        auto lines = setLogSink([](std::string_view) {});
        kept->write("probe", "1");
        const bool ready = kept->read("probe") == std::optional<std::string>("1");
        setLogSink(lines);
        return ready;
    }));
    kept->remove("probe");
    auto apple = appleMusic;
    ASSERT_TRUE(apple);
    apple->keepOwnIn(kept);
    auto account = std::make_shared<AppleAccount>(apple, kept, main);
    std::vector<QUrl> opened;
    account->open = [&](const QUrl& page) {
        opened.push_back(page);
        return true;
    };
    tidal.route("GET phones/login/apple", [](const ServedRequest&) {
        std::string page = kSignInPage;
        page.replace(page.find("DEVELOPER"), 9, apple::kDeveloper);
        return ServedReply{200, page, {{"Content-Type", "text/html; charset=utf-8"}}};
    });
    tidal.route("GET phones/login/musickit-token", [](const ServedRequest& r) {
        if (r.authorization != std::string("Bearer ") + apple::kDeveloper) return ServedReply::error(401, "developer token");
        return ServedReply{200, apple::kUser, {{"Content-Type", "text/plain"}}};
    });

    // Signed out, the computer's library says so, and asks Apple nothing.
    const auto early = phone("GET", "/streaming/browse?service=apple&kind=library-songs");
    EXPECT_NE(early.body.find(AppleMusic::kComputerSignedOut), std::string::npos) << early.status << " " << early.body;
    EXPECT_EQ(asked("GET apple/v1/me/library/songs"), 0u);

    // The desktop's browser signs in; the link it comes back with is handed to korvel.
    account->signIn();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(account->signingIn());
    auto desktop = browser->another_page(1024, 768);
    ASSERT_TRUE(desktop) << browser->last_error;
    ASSERT_TRUE(side([&] { return desktop->open(opened.back().toString(QUrl::FullyEncoded).toStdString()); })) << desktop->last_error;
    ASSERT_TRUE(side([&] { return desktop->wait_for("!!document.body.dataset.back"); })) << desktop->last_error;
    const std::string back = desktop->eval("document.body.dataset.back").value_or(json::Value("")).get<std::string>();
    ASSERT_EQ(back.rfind("korvel://apple#id=", 0), 0u) << back;
    // A link of another sign-in is ignored; this one's finishes it.
    EXPECT_TRUE(account->finish(QUrl("korvel://apple#id=someone-else&e=x&c=y")));
    EXPECT_TRUE(account->signingIn());
    EXPECT_TRUE(account->finish(QUrl(QString::fromStdString(back))));
    ASSERT_TRUE(main.runUntil([&] { return !account->signingIn(); })) << account->problem().value_or("");
    ASSERT_TRUE(account->account()) << account->problem().value_or("");
    EXPECT_EQ(account->account()->country, "gb");
    // The token is in the Secret Service, as the catalogue reads it.
    const auto stored = KeyringStore(calls).read("tokens");
    ASSERT_TRUE(stored);
    EXPECT_EQ(json::decode<AppleLogin>(*stored), (AppleLogin{apple::kUser, "gb"}));

    // The phone page offers this computer's library, and lists it from Apple's answer.
    ASSERT_NO_FATAL_FAILURE(openPaired());
    ASSERT_TRUE(tap("#services [data-service=apple]")) << browser->last_error;
    ASSERT_TRUE(wait_for("!document.getElementById('host-library').hidden")) << text("#find-card");
    ASSERT_TRUE(tap("#host [data-host=library-songs]")) << browser->last_error;
    ASSERT_TRUE(shows_text("#page-title", "Songs")) << text("#toast");
    ASSERT_TRUE(wait_for("document.querySelectorAll('#page-sections li').length === 2")) << text("#page-card") << text("#toast");
    EXPECT_EQ(browser->eval("[...document.querySelectorAll('#page-sections li .ellipsis')].map((e) => e.textContent).slice(0, 1)"),
              json::Value::array({"Kept"}));
    EXPECT_NE(text("#page-sections").find("Home Demo"), std::string::npos) << text("#page-sections");
    const std::vector<ServedRequest> requests = tidal.requests();
    const auto library = std::find_if(requests.rbegin(), requests.rend(), [](const ServedRequest& r) {
        return r.path.rfind("apple/v1/me/library/songs", 0) == 0;
    });
    ASSERT_NE(library, requests.rend());
    EXPECT_EQ(library->musicUserToken, apple::kUser);

    // Signed out again, the token is gone from the Secret Service.
    account->signOut();
    EXPECT_FALSE(account->account());
    EXPECT_EQ(KeyringStore(calls).read("tokens"), std::nullopt);
    EXPECT_EQ(desktop->page_errors(), std::vector<std::string>());
}
