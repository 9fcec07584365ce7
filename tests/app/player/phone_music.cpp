// The phones' music fixture, compiled once for every test that plays through it.
#include "tests/app/player/phone_music.h"

#include <unistd.h>

namespace korvel::app::testing {

std::string PhoneMusic::queryValue(const std::string& pathOrUrl, const char* key) { return tidal::queryValue(pathOrUrl, key); }

// Reads the form body as a query string, since both are written key=value&key=value. Percent
// escapes are decoded, but a "+" stays a plus, and a missing key gives an empty string, just as an
// empty value does.
std::string PhoneMusic::formValue(const std::string& body, const char* key) {
    return QUrlQuery(QString::fromStdString(body)).queryItemValue(key, QUrl::FullyDecoded).toStdString();
}

// Hashes to the 32 raw bytes, not to their hex text, and encodes those: 43 characters once the one
// padding sign is left off. The token route compares this text with the `code_challenge` exactly
// as it came.
std::string PhoneMusic::challengeOf(const std::string& verifier) {
    return QCryptographicHash::hash(QByteArray::fromStdString(verifier), QCryptographicHash::Sha256)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

std::string PhoneMusic::picture() {
    // The length is passed because the bytes hold zeros: without it the string would end at the
    // first of them, after eight bytes. It has to agree with the rows, here 26 + 25 + 25 = 76.
    return std::string("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x02\x08\x02"
                       "\x00\x00\x00\xfd\xd4\x9a\x73\x00\x00\x00\x13\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\xc0\x00\xc2\x40"
                       "\xe2\xff\xff\xff\x00\x22\xec\x05\xfb\x66\x0a\x11\x7e\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
                       76);
}

tidal::Resource PhoneMusic::song(const std::string& id, const std::string& title, bool playable) {
    // Every song points to artist 7 and album 5, which have routes of their own, so a song leads
    // on to pages that answer. A song that can't be played is still a full record; only its list
    // of availabilities is empty.
    return tidal::track({.id = id,
                         .title = title,
                         .artist = "Band",
                         .artistId = "7",
                         .album = tidal::Album{.id = "5", .title = "Record"},
                         .duration = "PT3M25S",
                         .availability = playable ? std::vector<std::string>{"STREAM"} : std::vector<std::string>{}});
}

std::vector<std::string> PhoneMusic::daemonArguments() const {
    // Port 0 lets the system pick a free one, so the phone listener's port is known only once the
    // remote is on: `pair` reads it from the daemon's answer.
    return {"--remote", "127.0.0.1:0", "--adapter", KORVEL_ADAPTER_DIR};
}

std::unique_ptr<korvel::testing::DaemonProcess> PhoneMusic::launchDaemon() {
    // Reads the bus address from `webPlayer`, so the scripted browser must be running before this
    // is called.
    return korvel::testing::DaemonProcess::start_listening(dir.path() / "data", daemonArguments(),
                                                           {{"DBUS_SESSION_BUS_ADDRESS", webPlayer->bus_address()}});
}

void PhoneMusic::SetUp() {
    // The browser first, so that the daemon may be started on its bus.
    ScriptedPlayer::Options browser;
    browser.trackList = false;
    browser.opensAddresses = false;
    browser.name = "chromium.instance" + std::to_string(getpid());  // Chromium's name carries its process id
    browser.desktopEntry = "chromium";
    // Left unset when no bus is named, so that the browser gets one of its own.
    if (!busToJoin().empty()) browser.joins = busToJoin();
    webPlayer = ScriptedPlayer::start(browser);
    ASSERT_TRUE(webPlayer) << "the scripted browser didn't come up on a private bus";
    KorveldTest::SetUp();
    // A failed ASSERT in the base's SetUp returns only from that function. Without this check the
    // steps below would go on without what it sets up.
    ASSERT_FALSE(HasFatalFailure());
    serveCatalogue();
    const auto folder = dir.path();

    // The service is set up as the user sets it up: in the music services file.
    const std::string base = tidal.base();
    // The paths are added to `base` with no slash between, so it must end in one. They have to
    // match the names the routes are registered under: "v2/...", "authorize" and "oauth/token".
    nlohmann::json file{{"tidal",
                         {{"api", base + "v2"},
                          {"authorize", base + "authorize"},
                          {"token", base + "oauth/token"},
                          {"client_id", kClientID}}}};
    // The key is written only for a test that names an origin; otherwise it is absent rather than
    // empty.
    if (!webOrigin().empty()) file["tidal"]["web"] = webOrigin();
    if (servesApple()) {
        apple::serveCatalogue(tidal);
        file["apple"] = {{"developer_token", apple::kDeveloper}, {"api", base + "apple"},
                         {"sign_in", appleSignIn()}};
        if (!appleWebOrigin().empty()) file["apple"]["web"] = appleWebOrigin();
    }
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the next line reads it.
    std::ofstream(folder / MusicSetup::kFile) << file.dump();
    const MusicSetup setup = MusicSetup::read(folder / MusicSetup::kFile);
    ASSERT_TRUE(setup.tidal) << setup.note.value_or("");
    // The catalogue's handlers know this computer by "Bearer a1", so this access token and their
    // check must change together.
    tokens->write("tokens", R"({"access_token":"a1","refresh_token":"r1"})");  // this computer's own sign-in
    tokens->write("account", R"({"name":"Desk","country":"no"})");            // and its account
    // As the running korvel makes them: every request, the browser's bus and its pages
    // through the effects table's gate (open here: only the test's own are reached), and
    // Apple Music's catalogue through the table's Apple calls.
    MusicSetup::Reached reached = setup.throughEffects(LiveEffects(LiveEffects::inertCalls(), false), qtTransport, tokens,
                                                       BrowserPlayer::at(webPlayer->bus_address()), opener(), main);
    services = reached.services;
    appleMusic = reached.apple;
    effects = reached.effects;
    appleLaunch = reached.launch;
    if (appleLaunch) appleLaunch->log = [this](const std::string& line) { logged.push_back(line); };
    bridge = std::make_shared<PlayerBridge>(client, main, logins, services);
    // The lines land in this fixture's `logged` through `this`, so the bridge must not outlive the
    // fixture; `TearDown` lets it go.
    bridge->log = [this](const std::string& line) { logged.push_back(line); };
    bridge->follow(true);
    bool told = false;
    // The bridge reaches the daemon through work on `main`, so each round runs that loop for 50 ms
    // (the condition never holds, so it isn't cut short) and then asks the daemon. 400 rounds give
    // it about 20 seconds; a round with no answer counts as not told yet.
    for (int i = 0; i < 400 && !told; ++i) {
        main.runUntil([] { return false; }, std::chrono::milliseconds(50));
        HttpConnection local(daemon->port());
        auto streaming = local.exchange("GET", "/streaming");
        told = streaming && korvel::json::parse(streaming->body)["tidal"]["available"] == true;
    }
    ASSERT_TRUE(told) << "the bridge never told korveld that TIDAL plays here";
    pair();
}

void PhoneMusic::TearDown() {
    // The bridge goes before the base's teardown, while `main` and the rest of the fixture it
    // works with are still there.
    korvel::app::testing::letGo(bridge, main);
    KorveldTest::TearDown();
}

void PhoneMusic::serveArtistAndPlaylist() {
    // Tells this computer from the phone by the access token: a request bearing one of the phone's
    // tokens gets a 401 from the routes that check this.
    auto computer = [](const ServedRequest& r) { return r.authorization == "Bearer a1"; };
    // Pictures: the artist's and an album's; another album's is a page, not a picture.
    const std::string art = tidal.base() + "art/";
    tidal.route("GET art/band.png", [](const ServedRequest&) { return ServedReply{200, picture(), {{"Content-Type", "image/png"}}}; });
    tidal.route("GET art/record.png", [](const ServedRequest&) { return ServedReply{200, picture(), {{"Content-Type", "image/png"}}}; });
    // The header claims a PNG while the body is markup, so the declared type alone can't tell this
    // answer from a real picture.
    tidal.route("GET art/page.png", [](const ServedRequest&) {
        return ServedReply{200, "<script>window.injected = 1</script>", {{"Content-Type", "image/png"}}};
    });
    tidal.route("GET art/secret.png", [](const ServedRequest&) { return ServedReply{200, picture(), {{"Content-Type", "image/png"}}}; });
    // Albums `from` up to but not including `to`. Number 0 is album 5, the one the songs belong
    // to; the others get 500 + i, so number 59 is "559", "Album 59". `art` is captured by value
    // because the routes are called after this function has returned.
    auto albums = [art](int from, int to) {
        std::vector<tidal::Resource> out;
        for (int i = from; i < to; ++i)
            out.push_back(i == 0   ? tidal::album({.id = "5", .title = "Record", .cover = art + "record.png"})
                          : i == 1 ? tidal::album({.id = "501", .title = "Album 1", .cover = art + "page.png"})
                                   : tidal::album({.id = std::to_string(500 + i), .title = "Album " + std::to_string(i)}));
        return out;
    };
    // The cursor of the page after the one at `start`, out of 60 albums: from 0 it is "c50", and
    // from 50 there is none, since 100 is past the end, which closes the list.
    auto cursorAfter = [](int start) -> std::optional<std::string> {
        if (start + 50 >= 60) return std::nullopt;
        return "c" + std::to_string(start + 50);
    };
    tidal.route("GET v2/artists/7", [computer, art, albums, cursorAfter](const ServedRequest& r) {
        if (!computer(r)) return ServedReply::error(401, "token");
        tidal::Resource band = tidal::artist("Band", "7", art + "band.png");
        // The albums first: the songs' own record of album 5 has no cover, and the
        // first copy of a resource is the one included.
        tidal::relate(band, "albums", albums(0, 50), cursorAfter(0), true);
        tidal::relate(band, "tracks", {song("21", "Second"), song("24", "Third")});
        tidal::relate(band, "similarArtists", {tidal::artist("Other Band", "8")});
        return ServedReply::json(tidal::document(band));
    });
    tidal.route("GET v2/artists/7/relationships/albums", [computer, albums, cursorAfter](const ServedRequest& r) {
        if (!computer(r)) return ServedReply::error(401, "token");
        const std::string c = queryValue(r.path, "page[cursor]");
        // Drops the leading "c": "c50" starts at 50, and the page then ends at min(60, 100) = 60,
        // so it holds the last ten albums. No cursor means the first page.
        const int start = c.empty() ? 0 : std::stoi(c.substr(1));
        return ServedReply::json(tidal::page(albums(start, std::min(60, start + 50)), cursorAfter(start)));
    });
    tidal.route(std::string("GET v2/playlists/") + kPlaylistID, [computer](const ServedRequest& r) {
        if (!computer(r)) return ServedReply::error(401, "token");
        // `numberOfItems` is written by hand and has to agree with the songs related on the next
        // line.
        tidal::Resource mix = tidal::playlist({.id = kPlaylistID, .name = "Mix", .playlistType = "EDITORIAL", .numberOfItems = 3});
        tidal::relate(mix, "items", {song("21", "Second"), song("24", "Third"), song("25", "Fourth")}, std::nullopt, true);
        return ServedReply::json(tidal::document(mix));
    });
}

// The address is recorded before `opening` is called, so the callback already finds it in
// `pagesOpened`. A page outside the prefix, or a song missing from `titles`, leaves the player as
// it was but still counts as opened. What follows the prefix is looked up whole: ".../track/24"
// shows "Third", while ".../track/24?x" finds nothing. The prefix is fixed, so pages of another
// `webOrigin()` show no song here.
std::optional<std::string> PhoneMusic::load(const QUrl& page) {
    pagesOpened.push_back(page.toString(QUrl::FullyEncoded).toStdString());
    opening(pagesOpened.back());
    const std::string prefix = "https://listen.tidal.com/track/";
    if (pagesOpened.back().rfind(prefix, 0) != 0) return "chromium";
    const auto title = titles.find(pagesOpened.back().substr(prefix.size()));
    if (title != titles.end()) webPlayer->show(pagesOpened.back(), "Playing", title->second, "Band", kLengthUs, "Record");
    return "chromium";
}

void PhoneMusic::serveCatalogue() {
    auto computer = [](const ServedRequest& r) { return r.authorization == "Bearer a1"; };
    tidal.route("GET v2/searchResults", [computer](const ServedRequest& r) {
        if (!computer(r)) return ServedReply::error(401, "token");
        const std::string q = queryValue(r.path, "filter[query]");
        tidal::Resource results{{{"id", q}, {"type", "searchResults"}}, {}};
        // Only the exact word "band" finds the artist and the playlist. Any other query finds the
        // same two songs and one album, whatever it says; song 23 there carries the markup title.
        if (q == "band") {
            tidal::relate(results, "artists", {tidal::artist("Band", "7")});
            tidal::relate(results, "playlists", {tidal::playlist({.id = kPlaylistID, .name = "Mix", .playlistType = "EDITORIAL"})});
        } else {
            tidal::relate(results, "tracks", {song("21", "Second"), song("23", kMarkupTitle)});
            tidal::relate(results, "albums", {tidal::album({.id = "5", .title = "Record", .artist = "Band", .artistId = "7"})});
        }
        return ServedReply::json(tidal::document(results));
    });
    serveArtistAndPlaylist();
    tidal.route("GET v2/albums/5", [computer](const ServedRequest& r) {
        if (!computer(r)) return ServedReply::error(401, "token");
        tidal::Resource record = tidal::album({.id = "5", .title = "Record", .artist = "Band", .artistId = "7"});
        tidal::relate(record, "items", {song("21", "Second"), song("22", "Gone", false)}, std::nullopt, true);
        return ServedReply::json(tidal::document(record));
    });
    // A long album: every page continues.
    auto longPage = [](int start) {
        std::vector<tidal::Resource> out;
        // Ids are 1000 plus the position, so the page from 100 holds songs 1100 to 1149.
        for (int i = start; i < start + 50; ++i) out.push_back(song(std::to_string(1000 + i), "Song " + std::to_string(i)));
        return out;
    };
    tidal.route("GET v2/albums/9", [computer, longPage](const ServedRequest& r) {
        if (!computer(r)) return ServedReply::error(401, "token");
        tidal::Resource album = tidal::album({.id = "9", .title = "Long", .artist = "Band", .artistId = "7"});
        tidal::relate(album, "items", longPage(0), "c50");
        return ServedReply::json(tidal::document(album));
    });
    tidal.route("GET v2/albums/9/relationships/items", [computer, longPage](const ServedRequest& r) {
        if (!computer(r)) return ServedReply::error(401, "token");
        const std::string c = queryValue(r.path, "page[cursor]");
        const int start = c.empty() ? 0 : std::stoi(c.substr(1));
        // Each answer names a next page, "c100" leading to "c150" and so on, so a reader that
        // follows cursors until they run out would never finish; it needs a limit of its own.
        return ServedReply::json(tidal::page(longPage(start), "c" + std::to_string(start + 50)));
    });
    // The sign-in page sends the browser back with a code; the code is good only
    // with the verifier of the challenge the page was opened with.
    // A strict server: the code is good only with the redirect_uri the page was opened with.
    auto challenge = std::make_shared<std::string>();  // the fixture's thread only
    auto redirect = std::make_shared<std::string>();
    tidal.route("GET authorize", [challenge, redirect](const ServedRequest& r) {
        *challenge = queryValue(r.path, "code_challenge");
        *redirect = queryValue(r.path, "redirect_uri");
        // The state is encoded again on its way into the address; otherwise a "&" or "#" in it
        // would cut it short and the phone would return a different state.
        const std::string back = queryValue(r.path, "redirect_uri") + "?code=c0de&state=" +
                                 QUrl::toPercentEncoding(QString::fromStdString(queryValue(r.path, "state"))).toStdString();
        return ServedReply{302, "", {{"Location", back}}};
    });
    // Only "phone-r" can be renewed, and only its first renewal works: "phone-r2" is refused, as
    // is this computer's own "r1".
    tidal.route("POST oauth/token", [challenge, redirect](const ServedRequest& r) {
        // The phone's own refresh token renews only the phone's access.
        if (formValue(r.body, "grant_type") == "refresh_token")
            return formValue(r.body, "refresh_token") == "phone-r"
                       ? ServedReply::json(tidal::tokens("phone-a2", "phone-r2", 3600))
                       : ServedReply::error(400, "invalid_grant");
        // Every part must match what the sign-in page was opened with. The checks for empty values
        // matter before any visit to that page: a request without a redirect_uri would otherwise
        // equal the unset one.
        if (formValue(r.body, "grant_type") != "authorization_code" || formValue(r.body, "code") != "c0de" ||
            formValue(r.body, "client_id") != kClientID || challenge->empty() || redirect->empty() ||
            formValue(r.body, "redirect_uri") != *redirect ||
            challengeOf(formValue(r.body, "code_verifier")) != *challenge)
            return ServedReply::error(400, "invalid_grant");
        return ServedReply::json(tidal::tokens("phone-a", "phone-r", 3600, "u-ann"));
    });
    // Answers for the first access token only; the renewed "phone-a2" gets a 401.
    tidal.route("GET v2/users/me", [](const ServedRequest& r) {
        return r.authorization == "Bearer phone-a" ? ServedReply::json(tidal::user("u-ann", "Ann", "NO"))
                                                   : ServedReply::error(401, "token");
    });
    servePhonesOwn();
}

void PhoneMusic::servePhonesOwn() {
    // The first page is full, 3 + 47 = 50 items, and song 21 is on it 48 times. Song 31 is missing
    // from the tracks served below and song 22 has no availability, which leaves 21 and, from page
    // "p2", 41 as the songs that stream here.
    tidal.route("GET v2/userCollectionTracks/me/relationships/items", [](const ServedRequest& r) {
        if (r.authorization != "Bearer phone-a") return ServedReply::error(401, "token");
        if (queryValue(r.path, "page[cursor]") == "p2") return ServedReply::json(tidal::page({song("41", "Later")}));
        std::vector<tidal::Resource> items = {song("21", "Second"), song("31", "Elsewhere"), song("22", "Gone", false)};
        for (int i = 0; i < 47; ++i) items.push_back(song("21", "Second"));
        return ServedReply::json(tidal::page(items, "p2"));
    });
    // Takes only the renewed token, so "phone-a" is refused and has to be refreshed first. The
    // songs above take only "phone-a", so a test that wants both reads the songs before the
    // playlists.
    tidal.route("GET v2/userCollectionPlaylists/me/relationships/items", [](const ServedRequest& r) {
        if (r.authorization != "Bearer phone-a2") return ServedReply::error(401, "token");
        return ServedReply::json(tidal::page({tidal::playlist({.id = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", .name = "Mine"})}));
    });
    // Busy at each request, whatever the token. The 30 seconds fit within the 60 that
    // `phoneWhileTimePasses` lets go by.
    tidal.route("GET v2/userCollectionAlbums/me/relationships/items", [](const ServedRequest&) {
        return ServedReply{429, R"({"errors":[{"status":"429"}]})", {{"Retry-After", "30"}}};
    });
    serveTracks({"21", "41"});
}

std::shared_ptr<MemoryDefaults> PhoneMusic::serveShortLivedPlaylist() {
    const std::string list = kShortLived;
    tidal.route("POST v2/playlists", [list](const ServedRequest&) {
        return ServedReply::json({{"data", {{"id", list}, {"type", "playlists"}, {"attributes", {{"name", "korvel phone"}}}}}}, 201);
    });
    tidal.route("POST v2/playlists/" + list + "/relationships/items", [](const ServedRequest&) { return ServedReply{201, "", {}}; });
    // Nothing here keeps state: the playlist is listed whether or not it was made or deleted
    // before. Whether it was is seen from the requests, through `asked`.
    tidal.route("GET v2/playlists", [list](const ServedRequest&) {
        return ServedReply::json({{"data", {{{"id", list}, {"type", "playlists"},
                                              {"attributes", {{"name", "korvel phone"}, {"description", "Played from a phone through korvel."}}}}}}});
    });
    tidal.route("DELETE v2/playlists/" + list, [](const ServedRequest&) { return ServedReply{204, "", {}}; });
    serveTracks({"21", "24", "25"});
    auto kept = std::make_shared<MemoryDefaults>();
    // Needs the services that `SetUp` makes: `at` throws when "tidal" isn't among them, and the
    // cast must succeed because its result is used at once.
    std::dynamic_pointer_cast<WebCatalogue>(services.at("tidal"))->keepPlaylistsIn(kept);
    return kept;
}

void PhoneMusic::serveTracks(std::set<std::string> streaming) {
    // `titles` is copied as it stands at this call, so later changes to the map reach `load` but
    // not this route. An id outside `streaming` is left out of the answer rather than refused:
    // asked for 21 and 31, with only 21 streaming, it returns 21 alone. A song with no known title
    // is called "S".
    tidal.route("GET v2/tracks", [streaming, titles = titles](const ServedRequest& r) {
        if (r.authorization != "Bearer a1") return ServedReply::error(401, "token");
        std::vector<tidal::Resource> found;
        for (const auto& id : tidal::queryValues(r.path, "filter[id]"))
            if (streaming.contains(id)) found.push_back(song(id, titles.contains(id) ? titles.at(id) : "S"));
        return ServedReply::json(tidal::document(found));
    });
}

void PhoneMusic::signInPhone() {
    const json::Value started = phoneJson("POST", "/streaming/login", R"({"service":"tidal"})");
    ASSERT_TRUE(started.contains("url")) << started.dump();
    const json::Value account = followSignIn(started["url"].get<std::string>());
    // "Ann" is the name the user route gives for "phone-a", so it arrives only if the code, the
    // verifier and the token exchange all went through.
    ASSERT_EQ(account["account"]["name"], "Ann") << account.dump();
}

json::Value PhoneMusic::followSignIn(const std::string& url) {
    const QUrl signInPage(QString::fromStdString(url));
    HttpConnection browser(static_cast<std::uint16_t>(signInPage.port()));
    // The path and query go out still encoded; decoded, a "&" inside the `redirect_uri` or state
    // would split it into separate parameters. The redirect isn't followed: its state and code are
    // read from the Location and handed to the daemon by the phone.
    auto back = browser.exchange("GET", signInPage.path(QUrl::FullyEncoded).toStdString() + "?" +
                                            signInPage.query(QUrl::FullyEncoded).toStdString());
    EXPECT_TRUE(back && back->status == 302) << (back ? back->body : "no answer");
    // EXPECT only records the failure, so the function has to leave by itself; the caller gets a
    // null value.
    if (!back || back->status != 302) return nullptr;
    const std::string location = back->header("Location");
    const nlohmann::json finish = {
        {"service", "tidal"}, {"state", queryValue(location, "state")}, {"code", queryValue(location, "code")}};
    return phoneJson("POST", "/streaming/login/finish", finish.dump());
}

// Fills in `phonePort`, `host` and `cookie`, which each phone request needs, so it comes before
// any of them. The remote must be on before pairing is opened, and the code from that is what the
// phone pairs with.
void PhoneMusic::pair() {
    HttpConnection local(daemon->port());
    auto on = local.exchange("POST", "/remote", {{"Content-Type", "application/json"}}, R"({"enabled": true})");
    ASSERT_TRUE(on);
    ASSERT_EQ(on->status, 200) << on->body;
    phonePort = korvel::json::parse(on->body)["port"].get<std::uint16_t>();
    char name[256] = {};
    // One byte less than the zeroed buffer, so that the name ends in a zero even if it is cut
    // short.
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    host = std::string(name) + ".local:" + std::to_string(phonePort);
    HttpConnection again(daemon->port());
    auto opened = again.exchange("POST", "/remote/pairing/open", {{"Content-Type", "application/json"}}, "{}");
    ASSERT_TRUE(opened);
    const std::string code = korvel::json::parse(opened->body)["code"].get<std::string>();
    HttpConnection phone(phonePort);
    auto paired = korvel::testing::pair_phone(phone, host, code);
    ASSERT_TRUE(paired);
    ASSERT_EQ(paired->status, 200) << paired->body;
    const std::string setCookie = paired->header("Set-Cookie");
    // Keeps only the "name=value" before the first semicolon; the attributes after it are for the
    // browser and aren't sent back.
    cookie = setCookie.substr(0, setCookie.find(';'));
    phoneID = korvel::json::parse(paired->body)["id"].get<std::string>();
}

PhoneReply PhoneMusic::phone(const std::string& method, const std::string& target, const std::string& body) {
    std::optional<PhoneReply> reply;
    std::atomic<bool> ready{false};
    // The request blocks its own thread because the bridge's work runs on `main`: made from here,
    // it could wait for an answer that only this thread's loop can bring about. `reply` is read
    // after the join, so the two threads don't touch it at once.
    std::thread asking([&] {
        HttpConnection connection(phonePort);
        std::vector<std::pair<std::string, std::string>> headers = {
            {"Host", host}, {"Origin", "http://" + host}, {"Cookie", cookie}};
        if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
        reply = connection.exchange(method, target, headers, body);
        ready = true;
    });
    main.runUntil([&] { return ready.load(); });
    asking.join();
    // With no answer the caller gets an empty reply rather than an exception.
    return reply.value_or(PhoneReply{});
}

PhoneReply PhoneMusic::phoneWhileTimePasses(const std::string& method, const std::string& target) {
    std::optional<PhoneReply> reply;
    std::atomic<bool> ready{false};
    std::thread asking([&] {
        HttpConnection connection(phonePort);
        reply = connection.exchange(method, target, {{"Host", host}, {"Origin", "http://" + host}, {"Cookie", cookie}}, "");
        ready = true;
    });
    // Each round gives the request 100 ms of real time, then moves the clock on one second: at
    // most 60 seconds in about six real ones. Once the answer is in, the clock is left alone, so
    // no more time passes than was needed.
    for (int i = 0; i < 60 && !ready; ++i) {
        main.runUntil([&] { return ready.load(); }, std::chrono::milliseconds(100));
        if (!ready) main.advance(std::chrono::seconds(1));
    }
    main.runUntil([&] { return ready.load(); });
    asking.join();
    return reply.value_or(PhoneReply{});
}

json::Value PhoneMusic::phoneJson(const std::string& method, const std::string& target, const std::string& body) {
    const PhoneReply reply = phone(method, target, body);
    EXPECT_EQ(reply.status, 200) << method << " " << target << ": " << reply.body;
    // An empty body is read as "null", since parsing an empty text would throw. A status other
    // than 200 fails the test, but the body is still returned.
    return korvel::json::parse(reply.body.empty() ? "null" : reply.body);
}

std::size_t PhoneMusic::asked(const std::string& route) const {
    std::size_t n = 0;
    // Matches by prefix, so "GET v2/albums/9" also counts the requests for that album's
    // "/relationships/items"; ask for the longer route to count those alone.
    for (const auto& r : tidal.routes()) n += r.rfind(route, 0) == 0;
    return n;
}

json::Value PhoneMusic::playingUntil(const std::function<bool(const json::Value&)>& seen, int rounds) {
    json::Value now;
    // The clock moves before the loop runs, so that what has come due is sent before the phone
    // reads. The default 100 rounds are 100 seconds of that clock in about ten real ones. Running
    // out isn't a failure here: the last answer is returned either way, and the caller has to
    // check it.
    for (int i = 0; i < rounds; ++i) {
        main.advance(std::chrono::seconds(1));
        main.runUntil([] { return false; }, std::chrono::milliseconds(100));
        now = phoneJson("GET", "/playing");
        if (seen(now)) break;
    }
    return now;
}

bool PhoneMusic::plays(const std::string& title) {
    // Asks the scripted player itself, not the daemon, and wants title and status together: a song
    // shown but paused doesn't count.
    return main.runUntil([&] {
        auto track = webPlayer->shown();
        return track && track->title == title && webPlayer->status() == "Playing";
    });
}

}  // namespace korvel::app::testing
