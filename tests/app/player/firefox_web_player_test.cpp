// TIDAL's songs in the web player of a real Firefox (Debian's firefox-esr, on an X server of
// the test's own, as the desktop's default browser through GIO: a headless Firefox takes no
// page from a second start), on a private D-Bus bus and a private PipeWire:
// the stand-in web player is a loopback page that plays a tone under the song's address.
// korvel follows the player of the Firefox it started, not another program that takes a
// name of Firefox's form and Firefox's desktop entry and shows the song first; a second
// song handed on to the Firefox already running is followed there too, as is a song handed
// on to a Firefox the user started (also where the process started for it ended before it
// could be read); the phone's pause pauses Firefox itself; and the desktop's music player
// is told apart from the tab.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/player/browser_player.h"
#include "app/runtime/virtual_executor.h"
#include "app/system/desktop_music.h"
#include "platform/media/default_browser.h"
#include "platform/media/mpris.h"
#include "platform/media/process_program.h"
#include "tests/app/account/account_service.h"
#include "tests/app/player/firefox_desktop.h"
#include "tests/app/run_task.h"
#include "tests/app/virtual_display.h"
#include "tests/platform/media/private_player.h"
#include "tests/platform/media/scripted_player.h"
#include "tests/support/quiet_spawn.h"
#include "tests/platform/pipewire/private_pipewire.h"
#include "tests/support/fresh_process.h"
#include "tests/support/temp_folder.h"
#include "tests/zov/korveld/daemon_process.h"

using namespace korvel::app;
using korvel::app::testing::AccountService;
using korvel::app::testing::ServedReply;
using korvel::app::testing::ServedRequest;
using korvel::testing::ScriptedPlayer;

namespace {

using namespace korvel::app::testing;

struct FirefoxWebPlayer : ::testing::Test {
    zov::testing::TempFolder dir;
    std::unique_ptr<korvel::testing::PrivateBus> bus;
    AccountService web{false};
    VirtualExecutor main;

    void TearDown() override {
        endFirefoxesOf(dir.path());
        streamingPlayers({});
    }

    BrowserPlayer::Song song(const std::string& id, const std::string& title) { return {id, title, "Band", 205.0}; }
    // What an opening failed with, "" when it didn't; it may wait as long as its own bound.
    std::string failure(Task<void> task) {
        std::optional<std::string> outcome;
        spawn(main, [](Task<void> opening, std::optional<std::string>& out) -> Task<void> {
            try {
                co_await std::move(opening);
                out = "";
            } catch (const std::exception& e) {
                out = e.what();
            }
        }(std::move(task), outcome));
        if (!main.runUntil([&] { return outcome.has_value(); }, std::chrono::seconds(100))) return "the opening never ended";
        return *outcome;
    }
    std::unique_ptr<korvel::testing::PrivatePipeWire> pw;
    std::unique_ptr<korvel::app::testing::VirtualDisplay> screen;
    std::unique_ptr<ScriptedPlayer> forger;  // another program, claiming to be Firefox
    std::unique_ptr<ScriptedPlayer> vlc;     // the desktop's own music player, playing
    std::string base;                        // the web player's origin

    // The sound server, the screen, the bus, Firefox as the default browser, the web
    // player's pages, and beside them two other players: one that takes a name of
    // Firefox's form (for a connection that isn't its own) and Firefox's desktop entry and
    // shows the song's address as its page is asked for, before Firefox's player comes;
    // and the desktop's own music player.
    void start() {
        ASSERT_EQ(::access(kFirefox, X_OK), 0) << kFirefox << " is missing (scripts/setup installs firefox-esr)";
        pw = std::make_unique<korvel::testing::PrivatePipeWire>();
        if (pw->unavailable()) GTEST_SKIP() << pw->why();
        ASSERT_TRUE(pw->ready()) << pw->why();
        screen = std::make_unique<korvel::app::testing::VirtualDisplay>();
        ASSERT_FALSE(screen->display().empty()) << "Xvfb did not start";
        bus = korvel::testing::PrivateBus::start();
        ASSERT_TRUE(bus);
        makeFirefoxTheDefault(dir.path(), screen->display(), bus->address());
        ScriptedPlayer::Options options;
        options.trackList = false;
        options.opensAddresses = false;
        options.name = "firefox.instance_1_999";
        options.desktopEntry = "firefox-esr";
        options.joins = bus->address();
        forger = ScriptedPlayer::start(options);
        ScriptedPlayer::Options desktop;
        desktop.name = "vlc";
        desktop.desktopEntry = "vlc";
        desktop.joins = bus->address();
        vlc = ScriptedPlayer::start(desktop);
        ASSERT_TRUE(forger && vlc);
        forger->publish(ScriptedPlayer::Keys::firefox);
        vlc->show("file:///music/one.flac", "Playing", "One", "Other");
        base = web.base();
        for (const auto& [id, title] : {std::pair{"21", "Second"}, std::pair{"24", "Third"}})
            web.route(std::string("GET track/") + id, [this, id, title](const ServedRequest&) {
                forger->show(base + "track/" + id, "Paused", title, "Band");
                return ServedReply{200, songPage(title), {{"Content-Type", "text/html; charset=utf-8"}}};
            });
        web.route("GET tone.wav", [wav = tone()](const ServedRequest&) { return ServedReply{200, wav, {{"Content-Type", "audio/wav"}}}; });
    }
    bool listed(const std::string& prefix) const { return namedOnBus(bus->address(), prefix); }

    // What Firefox's player says, read straight from the bus.
    std::optional<korvel::platform::media::Player> firefox(const std::string& name) {
        std::string why;
        auto reader = korvel::platform::media::Bus::connect_to(bus->address(), &why);
        return reader ? reader->read(name) : std::nullopt;
    }
};

}  // namespace

TEST_F(FirefoxWebPlayer, TheSongIsFollowedInTheFirefoxKorvelStartedAndPausedThere) {
    if (korvel::testing::ranInAFreshProcess()) return;
    start();
    if (HasFatalFailure() || IsSkipped()) return;
    BrowserPlayer player(main, BrowserPlayer::at(bus->address()), BrowserPlayer::inDefaultBrowser(), QUrl(QString::fromStdString(base)));
    player.findWithin = std::chrono::seconds(90);  // a cold start on a busy machine
    ASSERT_EQ(failure(player.open(song("21", "Second"))), "") << ::testing::PrintToString(web.routes());
    ASSERT_TRUE(player.busName());
    EXPECT_TRUE(player.busName()->starts_with("org.mpris.MediaPlayer2.firefox.instance_")) << *player.busName();
    EXPECT_NE(*player.busName(), "org.mpris.MediaPlayer2.firefox.instance_1_999");
    EXPECT_EQ(player.name(), "firefox-esr");
    auto shown = firefox(*player.busName());
    ASSERT_TRUE(shown && shown->pid);
    EXPECT_EQ(korvel::platform::media::programOf(static_cast<pid_t>(*shown->pid)), std::string(kFirefox));
    EXPECT_EQ(shown->metadata.value("xesam:url", ""), base + "track/21");
    EXPECT_EQ(korvel::app::testing::run(main, player.state()), PlayerState::playing);
    EXPECT_TRUE(forger->calls().empty());

    // The desktop's music player is vlc, whatever the tab does.
    streamingPlayers({*player.busName()});
    EXPECT_EQ(desktopMusicState(bus->address()), MusicState::playing);
    vlc->setStatus("Paused");
    EXPECT_EQ(desktopMusicState(bus->address()), MusicState::paused);

    // The phone's pause pauses Firefox itself.
    EXPECT_TRUE(korvel::app::testing::run(main, player.pause()));
    EXPECT_TRUE(korvel::testing::eventually([&] {
        auto now = firefox(*player.busName());
        return now && now->playback_status == "Paused";
    }));
    EXPECT_EQ(korvel::app::testing::run(main, player.state()), PlayerState::paused);

    // The next song goes to the Firefox that runs: the process started for it hands the
    // page on and ends, and the song is followed in the browser that plays it.
    const std::string first = *player.busName();
    ASSERT_EQ(failure(player.open(song("24", "Third"))), "") << ::testing::PrintToString(web.routes());
    EXPECT_EQ(player.busName(), first);
    shown = firefox(first);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->metadata.value("xesam:url", ""), base + "track/24");
    EXPECT_EQ(korvel::app::testing::run(main, player.state()), PlayerState::playing);
    EXPECT_TRUE(forger->calls().empty());
    EXPECT_EQ(forger->status(), "Paused");
}

TEST_F(FirefoxWebPlayer, ASongHandedOnToTheFirefoxTheUserStartedIsFollowedThere) {
    if (korvel::testing::ranInAFreshProcess()) return;
    start();
    if (HasFatalFailure() || IsSkipped()) return;
    // The user's Firefox runs already, started from elsewhere: korvel's start of it hands
    // the page on and ends within a moment.
    const std::string profile = (dir.path() / "profile").string();
    ASSERT_EQ(std::system(("/usr/bin/firefox-esr --profile '" + profile + "' about:blank >/dev/null 2>&1 &").c_str()), 0);
    ASSERT_TRUE(korvel::testing::eventually([&] { return listed("org.mozilla.firefox."); }, std::chrono::seconds(60)));

    BrowserPlayer player(main, BrowserPlayer::at(bus->address()), BrowserPlayer::inDefaultBrowser(), QUrl(QString::fromStdString(base)));
    player.findWithin = std::chrono::seconds(90);
    ASSERT_EQ(failure(player.open(song("21", "Second"))), "") << ::testing::PrintToString(web.routes());
    ASSERT_TRUE(player.busName());
    EXPECT_NE(*player.busName(), "org.mpris.MediaPlayer2.firefox.instance_1_999");
    auto shown = firefox(*player.busName());
    ASSERT_TRUE(shown && shown->pid);
    EXPECT_EQ(korvel::platform::media::programOf(static_cast<pid_t>(*shown->pid)), std::string(kFirefox));
    EXPECT_EQ(korvel::app::testing::run(main, player.state()), PlayerState::playing);
    EXPECT_TRUE(korvel::app::testing::run(main, player.pause()));
    EXPECT_TRUE(korvel::testing::eventually([&] {
        auto now = firefox(*player.busName());
        return now && now->playback_status == "Paused";
    }));
    EXPECT_TRUE(forger->calls().empty());
}

// On a busy machine the process the desktop started may hand the page on and end before
// it is read: the page is then followed in the browser that runs what the desktop entry
// runs, told from the entry's own files, not from what any player says.
TEST_F(FirefoxWebPlayer, ASongHandedOnByAStartThatEndedUnreadIsFollowedByWhatTheEntryRuns) {
    if (korvel::testing::ranInAFreshProcess()) return;
    start();
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_EQ(korvel::platform::media::defaultBrowserProgram(), kFirefox);
    const std::string profile = (dir.path() / "profile").string();
    ASSERT_EQ(std::system(("/usr/bin/firefox-esr --profile '" + profile + "' about:blank >/dev/null 2>&1 &").c_str()), 0);
    ASSERT_TRUE(korvel::testing::eventually([&] { return listed("org.mozilla.firefox."); }, std::chrono::seconds(60)));

    // The entry's command started, as the desktop starts it, and seen only once it ended.
    std::vector<pid_t> ended;
    BrowserPlayer::Open startedAndGone = [&](const QUrl& page) -> std::optional<BrowserPlayer::Opened> {
        const std::string address = page.toString(QUrl::FullyEncoded).toStdString();
        const pid_t pid = korvel::testing::spawn_quietly({"/usr/bin/firefox-esr", "--profile", profile, address});
        if (pid < 0) return std::nullopt;
        int status = 0;
        ::waitpid(pid, &status, 0);
        ended.push_back(pid);
        return BrowserPlayer::Opened("firefox-esr", pid, "", korvel::platform::media::defaultBrowserProgram());
    };
    BrowserPlayer player(main, BrowserPlayer::at(bus->address()), startedAndGone, QUrl(QString::fromStdString(base)));
    player.findWithin = std::chrono::seconds(90);
    ASSERT_EQ(failure(player.open(song("21", "Second"))), "") << ::testing::PrintToString(web.routes());
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(korvel::platform::media::programOf(ended.front()), std::nullopt);
    ASSERT_TRUE(player.busName());
    EXPECT_NE(*player.busName(), "org.mpris.MediaPlayer2.firefox.instance_1_999");
    auto shown = firefox(*player.busName());
    ASSERT_TRUE(shown && shown->pid);
    EXPECT_EQ(korvel::platform::media::programOf(static_cast<pid_t>(*shown->pid)), std::string(kFirefox));
    EXPECT_EQ(shown->metadata.value("xesam:url", ""), base + "track/21");
    EXPECT_EQ(korvel::app::testing::run(main, player.state()), PlayerState::playing);
    EXPECT_TRUE(korvel::app::testing::run(main, player.pause()));
    EXPECT_TRUE(forger->calls().empty());
}
