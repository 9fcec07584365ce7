// A phone's TIDAL song played in the browser's web player, end to end against the real
// korveld: the browser's player publishes Chromium's metadata keys (no address) or
// Firefox's (with it), and what the phone reads (GET /playing) follows its play, pause
// and end, while another tab showing a song of the same name (paused there, so that
// what plays on this computer stays the web player's) is neither followed nor touched.
// A player on the bus that never answers costs the phone at most one bound. The music
// library's player (the media player that counts on the session bus) is told to
// korveld as the program tells it.
#include "tests/app/player/phone_music.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "app/player/music_control.h"
#include "app/support/defaults.h"
#include "app/system/live_effects.h"

using namespace korvel::app;
using korvel::app::testing::PhoneMusic;
using korvel::app::testing::ServedReply;
using korvel::app::testing::ServedRequest;

namespace {

struct PhoneWebPlayer : PhoneMusic {
    void playing(bool playing) {
        const json::Value now = playingUntil([&](const json::Value& v) {
            return v["service"] == "tidal" && v["title"] == "Second" && v["playing"] == playing;
        });
        EXPECT_EQ(now["playing"], playing) << now.dump();
    }
    // `count` players on the browser's bus that own their names and never answer.
    std::vector<std::unique_ptr<ScriptedPlayer>> hungPlayers(int count) {
        std::vector<std::unique_ptr<ScriptedPlayer>> hung;
        for (int i = 0; i < count; ++i) {
            ScriptedPlayer::Options options;
            options.name = "hung" + std::to_string(i);
            options.joins = webPlayer->bus_address();
            options.answers = false;
            hung.push_back(ScriptedPlayer::start(options));
            EXPECT_TRUE(hung.back());
        }
        return hung;
    }
};

}  // namespace

TEST_F(PhoneWebPlayer, APhonesSongIsFollowedInChromiumAndInFirefoxButNotInAnotherTab) {
    struct Row {
        const char* browser;
        ScriptedPlayer::Keys keys;
    };
    // Another tab of the browser holds a song of the very same name, artist and length.
    ScriptedPlayer::Options options;
    options.trackList = false;
    options.opensAddresses = false;
    options.name = "chromium.tab2";
    options.desktopEntry = "chromium";
    options.joins = webPlayer->bus_address();
    auto otherTab = ScriptedPlayer::start(options);
    ASSERT_TRUE(otherTab);
    otherTab->publish(ScriptedPlayer::Keys::chromium);
    otherTab->show("https://video.example/watch?v=1", "Paused", "Second", "Band", kLengthUs, "Record");

    for (const Row& row : {Row{"Chromium", ScriptedPlayer::Keys::chromium}, Row{"Firefox", ScriptedPlayer::Keys::firefox}}) {
        SCOPED_TRACE(row.browser);
        webPlayer->publish(row.keys);
        EXPECT_EQ(phoneJson("POST", "/streaming/play", R"({"service":"tidal","album":"5"})"),
                  korvel::json::parse(R"({"played":1})"));
        EXPECT_TRUE(plays("Second"));
        EXPECT_EQ(pagesOpened.back(), "https://listen.tidal.com/track/21");
        playing(true);
        // Paused in the browser, then played again there.
        webPlayer->setStatus("Paused");
        playing(false);
        webPlayer->setStatus("Playing");
        playing(true);
        webPlayer->setStatus("Paused");
        playing(false);
        // The song ends and the web player goes on to one of its own: it plays no more.
        webPlayer->show("https://listen.tidal.com/album/9/track/77", "Playing", "Else", "Other", 90'000'000);
        auto stillPlays = [](const json::Value& v) { return v["id"] == "21" && v["playing"] == true; };
        const json::Value ended = playingUntil([&](const json::Value& v) { return !stillPlays(v); });
        EXPECT_FALSE(stillPlays(ended)) << ended.dump();

        EXPECT_TRUE(otherTab->calls().empty());
        EXPECT_EQ(otherTab->status(), "Paused");
    }
}

// Ten players that never answer are asked at once: they cost one bound between them, not
// one each (one after another they would outlast the wait for the song to start).
TEST_F(PhoneWebPlayer, PlayersThatNeverAnswerCostThePhoneAtMostOneBound) {
    const auto hung = hungPlayers(10);
    if (HasFailure()) return;
    webPlayer->publish(ScriptedPlayer::Keys::chromium);
    // korveld waits for the computer's answer for less than sd-bus's own 25 s a call.
    EXPECT_EQ(phoneJson("POST", "/streaming/play", R"({"service":"tidal","album":"5"})"),
              korvel::json::parse(R"({"played":1})"));
    playing(true);
}

// The desktop's player plays beside five players that never answer: a phone's song
// pauses it within one bound of theirs (one after another they would cost five), and
// every pause reaches it through the effects table's music calls, counted on their way
// to the live table.
TEST_F(PhoneWebPlayer, APhonesSongPausesTheDesktopsPlayerThroughTheEffectsBesidePlayersThatNeverAnswer) {
    ScriptedPlayer::Options desktop;
    desktop.name = "vlc";
    desktop.desktopEntry = "vlc";
    desktop.joins = webPlayer->bus_address();
    auto vlc = ScriptedPlayer::start(desktop);
    ASSERT_TRUE(vlc);
    vlc->show("file:///music/one.flac", "Playing", "One", "Other");
    const auto hung = hungPlayers(5);
    if (HasFailure()) return;
    LiveEffects live = LiveEffects::system(std::chrono::seconds(5), webPlayer->bus_address());
    live.fakeIsUnderTest = false;  // only the test's own bus is asked
    auto pauses = std::make_shared<std::atomic<int>>(0);
    LiveEffects::Calls calls = LiveEffects::inertCalls();
    calls.musicState = [live] { return live.musicState(); };
    calls.playingMusic = [live] { return live.playingMusic(); };
    calls.pauseMusic = [live, pauses] {
        ++*pauses;
        return live.pauseMusic();
    };
    bridge->music = MusicControl::live(LiveEffects(calls, false), [] { return true; });

    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(phoneJson("POST", "/streaming/play", R"({"service":"tidal","album":"5"})"),
              korvel::json::parse(R"({"played":1})"));
    const auto answered = std::chrono::steady_clock::now() - asked;
    EXPECT_LT(answered, std::chrono::milliseconds(2500));
    EXPECT_EQ(vlc->status(), "Paused");
    EXPECT_TRUE(plays("Second"));
    const std::vector<std::string> told = vlc->calls();
    const auto paused = std::count(told.begin(), told.end(), "Pause");
    EXPECT_GE(paused, 1);
    EXPECT_EQ(paused, pauses->load()) << "a pause reached the player past the effects table";
}

TEST_F(PhoneWebPlayer, TheMusicLibrarysPlayerStateReachesKorveldFromTheSessionBus) {
    // The program reads it through its live effects, on the session bus: the test's own.
    const char* was = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::optional<std::string> before = was ? std::optional<std::string>(was) : std::nullopt;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", webPlayer->bus_address().c_str(), 1);
    LiveEffects live = LiveEffects::system();
    live.fakeIsUnderTest = false;  // only the test's own bus is asked
    bridge->readMusicWith([live] { return live.musicState(); },
                          [live](std::function<void()> poke) { return live.followMusic(std::move(poke)); });
    const auto step = std::chrono::milliseconds(100);  // the reporter's shortest wait
    auto told = [&](MusicState state) {
        return main.runUntil([&] {
            main.advance(step);
            return bridge->musicState().told() == state;
        });
    };
    // A change the player announces pokes the reporter while no virtual time passes,
    // so no second of the reporter's own could have run out; it is told to korveld at
    // its next step, a tenth of that second after the last read.
    auto toldAtOnce = [&](MusicState state) {
        EXPECT_TRUE(main.runUntil([&] { return bridge->musicState().poked(); })) << "no announcement came";
        main.advance(step);
        return main.runUntil([&] { return bridge->musicState().told() == state; });
    };
    // Nothing plays yet: the player there shows nothing.
    EXPECT_TRUE(told(MusicState::stopped));
    EXPECT_TRUE(bridge->musicState().following());
    webPlayer->show("file:///music/one.flac", "Playing", "One", "Band");
    EXPECT_TRUE(toldAtOnce(MusicState::playing));
    webPlayer->setStatus("Paused");
    EXPECT_TRUE(toldAtOnce(MusicState::paused));
    EXPECT_TRUE(std::none_of(logged.begin(), logged.end(),
                             [](const std::string& line) { return line.find("music library") != std::string::npos; }));
    if (before)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", before->c_str(), 1);
    else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST_F(PhoneWebPlayer, TheDesktopsPlayerIsPausedBeforeAPhonesSongAndWhatStillPlaysAfterItIsNamed) {
    // The desktop's own music player plays on the session bus beside the browser.
    ScriptedPlayer::Options desktop;
    desktop.name = "vlc";
    desktop.desktopEntry = "vlc";
    desktop.joins = webPlayer->bus_address();
    auto vlc = ScriptedPlayer::start(desktop);
    ASSERT_TRUE(vlc);
    vlc->show("file:///music/one.flac", "Playing", "One", "Other");
    LiveEffects live = LiveEffects::system(std::chrono::seconds(5), webPlayer->bus_address());
    live.fakeIsUnderTest = false;  // only the test's own bus is asked
    bridge->music = MusicControl::live(live, [] { return true; });
    // What the desktop's player did as the browser opened the song's page; then it
    // starts again by itself while the song starts.
    std::vector<std::string> vlcAtOpening;
    opening = [&](const std::string&) {
        vlcAtOpening.push_back(vlc->status().value_or("gone"));
        vlc->setStatus("Playing");
    };
    auto loggedLine = [&](const std::string& line) {
        return main.runUntil([&] { return std::find(logged.begin(), logged.end(), line) != logged.end(); });
    };
    EXPECT_EQ(phoneJson("POST", "/streaming/play", R"({"service":"tidal","album":"5"})"),
              korvel::json::parse(R"({"played":1})"));
    EXPECT_EQ(vlcAtOpening, (std::vector<std::string>{"Paused"}));
    EXPECT_TRUE(loggedLine("korvel: paused vlc that kept playing")) << ::testing::PrintToString(logged);
    EXPECT_EQ(vlc->status(), "Paused");
    // The phone's song plays on: the browser's player is never taken for the desktop's.
    EXPECT_TRUE(plays("Second"));

    // A player that can't pause keeps playing under the next song, and the log names it.
    opening = [](const std::string&) {};
    ScriptedPlayer::Options stubborn = desktop;
    stubborn.name = "radio";
    stubborn.desktopEntry = "radio";
    stubborn.pauses = false;
    auto radio = ScriptedPlayer::start(stubborn);
    ASSERT_TRUE(radio);
    radio->show("https://radio.example/stream", "Playing", "Live", "Station");
    EXPECT_EQ(phoneJson("POST", "/streaming/play", R"({"service":"tidal","album":"5"})"),
              korvel::json::parse(R"({"played":1})"));
    EXPECT_TRUE(loggedLine("korvel: radio kept playing; it didn't pause when korvel asked")) << ::testing::PrintToString(logged);
    EXPECT_TRUE(plays("Second"));
    EXPECT_EQ(radio->status(), "Playing");
    EXPECT_EQ(vlc->status(), "Paused");
}

TEST_F(PhoneWebPlayer, SongsToComePlayFromAShortLivedPlaylistDeletedOnceItPlays) {
    // TIDAL's playlists as its web API documents them: made, filled, listed, deleted.
    const std::string list = kShortLived;
    const std::shared_ptr<MemoryDefaults> kept = serveShortLivedPlaylist();
    // The browser's web player opens the playlist's page at its first song.
    webPlayer->publish(ScriptedPlayer::Keys::chromium);
    const std::string link = "https://listen.tidal.com/playlist/" + list + "?play=true&n=";
    opening = [&](const std::string& page) {
        if (page.rfind(link, 0) == 0) webPlayer->show(page, "Playing", "Third", "Band", kLengthUs, "Record");
    };
    const std::string first = R"({"uid":6,"service":"tidal","id":"21","title":"Second","artist":"Band","album":null,"artwork":null,"duration":205})";
    bridge->handle("set", R"({"seq":900,"entry":)" + first + "}");
    EXPECT_TRUE(plays("Second"));
    ASSERT_TRUE(main.runUntil([&] { return bridge->working() == 0; }));
    // Two songs a phone put after the one that plays, as korveld hands them on.
    const std::string entry = R"({"uid":7,"service":"tidal","id":"24","title":"Third","artist":"Band","album":null,"artwork":null,"duration":205})";
    const std::string then = R"([{"uid":8,"service":"tidal","id":"25","title":"Fourth","artist":"Band","album":null,"artwork":null,"duration":205}])";
    bridge->handle("append", R"({"seq":901,"entry":)" + entry + R"(,"then":)" + then + "}");
    // Kept once TIDAL answered the songs' adding (its asking seen by the stand-in is not
    // yet its answer read here).
    ASSERT_TRUE(main.runUntil([&] { return kept->texts("tidal.playlists") == std::vector<std::string>{list}; }))
        << ::testing::PrintToString(tidal.routes());
    EXPECT_EQ(asked("POST v2/playlists/" + list + "/relationships/items"), 1u);
    nlohmann::json added;
    for (const auto& r : tidal.requests())
        if (r.method == "POST" && r.path.rfind("v2/playlists/" + list, 0) == 0) added = r.json();
    EXPECT_EQ(added["data"], nlohmann::json::parse(R"([{"id":"24","type":"tracks"},{"id":"25","type":"tracks"}])"));
    EXPECT_EQ(asked("DELETE v2/playlists/" + list), 0u);
    // The web player goes on to something of its own: the playlist opens, and is deleted
    // once the web player plays it.
    webPlayer->show("https://listen.tidal.com/track/99", "Playing", "Elsewhere", "Other", kLengthUs, "Record");
    EXPECT_TRUE(plays("Third"));
    EXPECT_EQ(pagesOpened.back().rfind(link, 0), 0u) << pagesOpened.back();
    EXPECT_TRUE(main.runUntil([&] { return asked("DELETE v2/playlists/" + list) == 1; }));
    EXPECT_TRUE(main.runUntil([&] { return kept->texts("tidal.playlists") == std::vector<std::string>{}; }));

    // TIDAL then refuses this computer's token and its renewal: the player forgets the
    // playlist that plays, as at a sign-out, and phones are told to sign in again.
    auto catalogue = std::dynamic_pointer_cast<WebCatalogue>(services.at("tidal"));
    ASSERT_TRUE(catalogue && catalogue->tidalPlayer());
    ASSERT_TRUE(catalogue->tidalPlayer()->current());
    EXPECT_EQ(catalogue->tidalPlayer()->current()->id, list);
    tidal.route("GET v2/tracks", [](const ServedRequest&) { return ServedReply::error(401, "token"); });
    bool refused = false;
    auto ask = [](std::shared_ptr<WebCatalogue> c, bool& failed) -> Task<void> {
        std::vector<std::string> ids;
        ids.push_back("21");
        try {
            co_await c->available(std::move(ids));
        } catch (const MusicSignedOut&) {
            failed = true;
        }
    };
    spawn(main, ask(catalogue, refused));
    EXPECT_TRUE(main.runUntil([&] { return refused && !catalogue->tidalPlayer()->current(); }));
    EXPECT_EQ(catalogue->tidalPlayer()->position(), 0u);
    EXPECT_FALSE(catalogue->tidalPlayer()->queued());
    EXPECT_EQ(catalogue->why(), std::optional<std::string>("TIDAL signed out on this computer. Sign in again in korvel's settings."));
    EXPECT_FALSE(tokens->read("tokens"));

    // One a run left behind is deleted at the next start, signed in again.
    tokens->write("tokens", R"({"access_token":"a1","refresh_token":"r1"})");
    kept->set("tidal.playlists", nlohmann::json::array({list}));
    auto again = MusicSetup::read(dir.path() / MusicSetup::kFile)
                     .services(qtTransport, tokens, BrowserPlayer::at(webPlayer->bus_address()),
                               [this](const QUrl& page) { return load(page); }, main);
    auto nextRun = std::dynamic_pointer_cast<WebCatalogue>(again.at("tidal"));
    nextRun->keepPlaylistsIn(kept);
    nextRun->started();
    EXPECT_TRUE(main.runUntil([&] { return asked("DELETE v2/playlists/" + list) == 2; }));
    EXPECT_TRUE(main.runUntil([&] { return kept->texts("tidal.playlists") == std::vector<std::string>{}; }));
}

// A phone's pause reaches the browser's player that plays its song, not a lookalike that
// merely plays and is listed first on the bus. The lookalike may be paused as the song
// starts (every other player that plays then is), and plays again, as a user resumes it,
// before the phone pauses.
TEST_F(PhoneWebPlayer, APhonesPauseReachesTheFollowedPlayerNotALookalikeListedFirst) {
    auto options = ScriptedPlayer::browserOptions("aaa.lookalike");
    options.joins = webPlayer->bus_address();
    auto lookalike = ScriptedPlayer::start(options);
    ASSERT_TRUE(lookalike);
    lookalike->publish(ScriptedPlayer::Keys::firefox);
    lookalike->show("https://listen.tidal.com.evil.example/track/21", "Playing", "Second", "Band", kLengthUs, "Record");
    webPlayer->publish(ScriptedPlayer::Keys::chromium);
    EXPECT_EQ(phoneJson("POST", "/streaming/play", R"({"service":"tidal","album":"5"})"),
              korvel::json::parse(R"({"played":1})"));
    EXPECT_TRUE(plays("Second"));
    playing(true);
    lookalike->setStatus("Playing");
    const std::size_t before = lookalike->calls().size();
    EXPECT_EQ(phoneJson("POST", "/media", R"({"command":"pause"})"), korvel::json::Value::object());
    EXPECT_EQ(webPlayer->status(), "Paused");
    EXPECT_EQ(lookalike->status(), "Playing");
    const std::vector<std::string> calls = lookalike->calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(std::min(before, calls.size())), calls.end()),
              std::vector<std::string>{});
}
