// A phone's TIDAL song played in the browser's web player, end to end against the real
// korveld: the browser's player publishes Chromium's metadata keys (no address) or
// Firefox's (with it), and what the phone reads (GET /playing) follows its play, pause
// and end, while another tab showing a song of the same name (paused there, so that
// what plays on this computer stays the web player's) is neither followed nor touched.
// A player on the bus that never answers costs the phone at most one bound. The music
// library's player (the media player that counts on the session bus) is told to
// korveld as the program tells it.
#include "tests/app/player/phone_music.h"

#include <cstdlib>

#include "app/player/music_control.h"
#include "app/system/live_effects.h"

using namespace korvel::app;
using korvel::app::testing::PhoneMusic;

namespace {

struct PhoneWebPlayer : PhoneMusic {
    // Waits, as time passes for the bridge's announcements, until the phone reads what
    // `seen` wants of GET /playing; what it read last.
    json::Value playingUntil(const std::function<bool(const json::Value&)>& seen) {
        json::Value now;
        for (int i = 0; i < 100; ++i) {
            main.advance(std::chrono::seconds(1));
            main.runUntil([] { return false; }, std::chrono::milliseconds(100));
            now = phoneJson("GET", "/playing");
            if (seen(now)) break;
        }
        return now;
    }
    void playing(bool playing) {
        const json::Value now = playingUntil([&](const json::Value& v) {
            return v["service"] == "tidal" && v["title"] == "Second" && v["playing"] == playing;
        });
        EXPECT_EQ(now["playing"], playing) << now.dump();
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

TEST_F(PhoneWebPlayer, APlayerThatNeverAnswersCostsThePhoneAtMostOneBound) {
    ScriptedPlayer::Options options;
    options.name = "hung";
    options.joins = webPlayer->bus_address();
    options.answers = false;
    auto hung = ScriptedPlayer::start(options);
    ASSERT_TRUE(hung);
    webPlayer->publish(ScriptedPlayer::Keys::chromium);
    // korveld waits for the computer's answer for less than sd-bus's own 25 s a call.
    EXPECT_EQ(phoneJson("POST", "/streaming/play", R"({"service":"tidal","album":"5"})"),
              korvel::json::parse(R"({"played":1})"));
    playing(true);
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
    bridge->music = MusicControl::onBus(BrowserPlayer::at(webPlayer->bus_address()), main, [] { return true; },
                                        [tidal = services.at("tidal")] { return tidal->playerBus(); });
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
