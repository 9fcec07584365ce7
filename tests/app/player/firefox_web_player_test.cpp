// TIDAL's songs in the web player of a real Firefox (Debian's firefox-esr, on an X server of
// the test's own, as the desktop's default browser through GIO: a headless Firefox takes no
// page from a second start), on a private D-Bus bus and a private PipeWire:
// the stand-in web player is a loopback page that plays a tone under the song's address.
// korvel follows the player of the Firefox it started, not another program that takes a
// name of Firefox's form and Firefox's desktop entry and shows the song first; a second
// song handed on to the Firefox already running is followed there too, as is a song handed
// on to a Firefox the user started; the phone's pause pauses Firefox itself; and the
// desktop's music player is told apart from the tab.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/player/browser_player.h"
#include "app/runtime/virtual_executor.h"
#include "app/system/desktop_music.h"
#include "platform/media/mpris.h"
#include "platform/media/process_program.h"
#include "tests/app/account/account_service.h"
#include "tests/app/run_task.h"
#include "tests/app/virtual_display.h"
#include "tests/platform/media/private_player.h"
#include "tests/platform/media/scripted_player.h"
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

constexpr const char* kFirefox = "/usr/lib/firefox-esr/firefox-esr";

// Ten seconds of a 440 Hz tone as a WAV file (16-bit mono, 48 kHz); the page loops it.
// Firefox's media keys leave out what lasts only a few seconds.
std::string tone() {
    constexpr int kRate = 48000;
    std::string samples;
    for (int i = 0; i < 10 * kRate; ++i) {
        const auto v = static_cast<std::int16_t>(3000.0 * std::sin(2.0 * M_PI * 440.0 * i / kRate));
        samples.push_back(static_cast<char>(v & 0xff));
        samples.push_back(static_cast<char>((v >> 8) & 0xff));
    }
    auto le = [](std::uint32_t value, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
        return out;
    };
    return "RIFF" + le(36 + static_cast<std::uint32_t>(samples.size()), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) +
           le(kRate, 4) + le(kRate * 2, 4) + le(2, 2) + le(16, 2) + "data" + le(static_cast<std::uint32_t>(samples.size()), 4) +
           samples;
}

// The web player's page of a song: its tone playing, the song named to the browser's media keys.
std::string page(const std::string& title) {
    return "<!doctype html><html><head><title>" + title + "</title></head><body>"
           "<audio src=\"../tone.wav\" autoplay loop></audio><script>"
           "navigator.mediaSession.metadata = new MediaMetadata({title: '" + title + "', artist: 'Band', album: 'Record'});"
           "</script></body></html>";
}

// Every Firefox started with `profile`, ended at the case's end: they aren't this
// program's children (GIO started them), so they are found by their command line.
void endFirefoxesOf(const std::filesystem::path& profile) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        const pid_t pid = std::stoi(name);
        if (korvel::platform::media::programOf(pid) != std::string(kFirefox)) continue;
        std::ifstream in(entry.path() / "cmdline");
        const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (line.find(profile.string()) != std::string::npos) found.push_back(pid);
    }
    for (pid_t pid : found) ::kill(pid, SIGTERM);
    for (pid_t pid : found)
        if (!korvel::testing::eventually([pid] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(10))) ::kill(pid, SIGKILL);
}

struct FirefoxWebPlayer : ::testing::Test {
    zov::testing::TempFolder dir;
    std::unique_ptr<korvel::testing::PrivateBus> bus;
    AccountService web{false};
    VirtualExecutor main;

    void TearDown() override {
        endFirefoxesOf(dir.path() / "profile");
        streamingPlayers({});
    }

    // Firefox as the desktop's default browser, with a profile of its own that plays
    // without a press and reaches nothing past this computer.
    void makeFirefoxTheDefault(const std::string& display) {
        const auto data = dir.path() / "data";
        const auto config = dir.path() / "config";
        const auto profile = dir.path() / "profile";
        std::filesystem::create_directories(data / "applications");
        std::filesystem::create_directories(config);
        std::filesystem::create_directories(profile);
        std::ofstream(data / "applications/firefox-esr.desktop")
            << "[Desktop Entry]\nType=Application\nName=Firefox ESR\n"
            << "Exec=/usr/bin/firefox-esr --profile " << profile.string() << " %u\n"
            << "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
        std::ofstream(config / "mimeapps.list") << "[Default Applications]\n"
                                                << "x-scheme-handler/https=firefox-esr.desktop\n"
                                                << "x-scheme-handler/http=firefox-esr.desktop\n";
        std::ofstream prefs(profile / "user.js");
        for (const char* pref : {
                 R"("media.autoplay.default", 0)", R"("media.autoplay.blocking_policy", 0)",
                 R"("media.hardwaremediakeys.enabled", true)", R"("browser.shell.checkDefaultBrowser", false)",
                 // A page handed on may open in a tab that isn't shown on this screen of no one's.
                 R"("media.block-autoplay-until-in-foreground", false)",
                 // A page handed on opens in a window of its own, shown, not in a tab behind.
                 R"("browser.link.open_newwindow", 2)", R"("browser.link.open_newwindow.override.external", 2)",
                 // Everything but this computer goes to a proxy that isn't there.
                 R"("network.proxy.type", 1)", R"("network.proxy.http", "127.0.0.1")", R"("network.proxy.http_port", 9)",
                 R"("network.proxy.ssl", "127.0.0.1")", R"("network.proxy.ssl_port", 9)",
                 R"("network.proxy.no_proxies_on", "127.0.0.1")", R"("network.captive-portal-service.enabled", false)",
                 R"("network.connectivity-service.enabled", false)", R"("app.update.enabled", false)",
                 R"("app.normandy.enabled", false)", R"("datareporting.policy.dataSubmissionEnabled", false)",
                 R"("toolkit.telemetry.enabled", false)", R"("browser.safebrowsing.malware.enabled", false)",
                 R"("browser.safebrowsing.phishing.enabled", false)", R"("extensions.update.enabled", false)",
                 R"("browser.aboutwelcome.enabled", false)", R"("browser.startup.homepage_override.mstone", "ignore")"})
            prefs << "user_pref(" << pref << ");\n";
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ::setenv("HOME", dir.path().c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
        ::setenv("DISPLAY", display.c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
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
        makeFirefoxTheDefault(screen->display());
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
                return ServedReply{200, page(title), {{"Content-Type", "text/html; charset=utf-8"}}};
            });
        web.route("GET tone.wav", [wav = tone()](const ServedRequest&) { return ServedReply{200, wav, {{"Content-Type", "audio/wav"}}}; });
    }
    // Whether a name is on the bus, as the bus itself lists them.
    bool listed(const std::string& prefix) const {
        const std::string command = "dbus-send --bus='" + bus->address() +
                                    "' --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.ListNames";
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char chunk[4096];
            for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
            ::pclose(pipe);
        }
        return out.find("\"" + prefix) != std::string::npos;
    }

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
