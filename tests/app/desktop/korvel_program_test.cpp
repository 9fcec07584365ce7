// The korvel program as a user starts it, on Qt's offscreen platform and on a real X
// server (Xvfb, started by the test): it starts korveld as its child (or adopts one of its
// build), renders its panel, and on quit stops the daemon it started and leaves an adopted
// one running.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <set>
#include <thread>

#include <QImage>
#include <QPainter>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <gtest/gtest.h>

#include "app/ui/panel/menu_bar_panel.h"
#include "tests/app/daemon_fakes.h"
#include "tests/app/private_keyring.h"
#include "tests/support/stand_in_service.h"
#include "tests/app/ui/kit/reference_image.h"
#include "tests/app/screen_pixels.h"
#include "tests/app/virtual_display.h"
#include "tests/platform/media/private_player.h"
#include "tests/platform/pipewire/private_pipewire.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"

namespace korvel::app {
namespace {
namespace korvel_program_test {

namespace fs = std::filesystem;

std::uint16_t freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool listening(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// A frame as korvel's log writes it, "{{x, y}, {width, height}}", after `prefix`.
std::optional<QRect> loggedFrame(const std::string& log, const std::string& prefix) {
    const std::regex frame(prefix + R"(\{\{(-?\d+), (-?\d+)\}, \{(\d+), (\d+)\}\})");
    std::smatch found;
    if (!std::regex_search(log, found, frame)) return std::nullopt;
    return QRect(std::stoi(found[1]), std::stoi(found[2]), std::stoi(found[3]), std::stoi(found[4]));
}

using testing::VirtualDisplay;

struct KorvelProgram : ::testing::Test {
    testing::Scratch home{"program"};
    fs::path shot = home.path / "panel.png";

    // Runs korvel in snapshot mode until it quits by itself; its exit status.
    std::optional<int> runSnapshot(std::uint16_t port, korvel::testing::EnvChanges extra = {}, bool audio = false) {
        auto program = startSnapshot(port, std::move(extra), audio);
        auto ended = program->wait_ended(std::chrono::seconds(120));
        if (!ended) return std::nullopt;
        log = program->stderr_text();
        return ended->exited ? ended->status : -ended->status;
    }
    // Starts korvel in snapshot mode, `more` after its own arguments.
    std::unique_ptr<korvel::testing::DaemonProcess> startSnapshot(std::uint16_t port, korvel::testing::EnvChanges extra = {},
                                                                  bool audio = false, std::vector<std::string> more = {}) {
        // A run that draws nothing must not leave the one before it to be read as its own.
        std::error_code gone;
        fs::remove(shot, gone);
        std::string portText = std::to_string(port);
        std::string data = (home.path / "data").string();
        std::vector<std::string> args{"--port", portText, "--zov-arg", "--data", "--zov-arg", data};
        if (!audio) args.insert(args.begin() + 2, {"--zov-arg", "--no-audio"});
        args.insert(args.end(), more.begin(), more.end());
        // No session bus but one a case gives: a bus another case left in this process's
        // environment would change what the pictures show (the notification ticks).
        korvel::testing::EnvChanges env{{"HOME", home.path.string()},
                                        {"QT_QPA_PLATFORM", "offscreen"},
                                        {"KORVEL_SNAPSHOT", shot.string()},
                                        {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                        {"XDG_RUNTIME_DIR", std::nullopt},
                                        {"XDG_DATA_HOME", std::nullopt},
                                        {"XDG_STATE_HOME", std::nullopt}};
        env.insert(env.end(), extra.begin(), extra.end());
        return korvel::testing::DaemonProcess::start_from(KORVEL_APP_PATH, args, env);
    }
    // The panel's snapshot, checked to be the panel's size and not empty: its face and its
    // text are there, in more than one colour. A null image when it is not.
    QImage panelShot() const {
        QImage image(QString::fromStdString(shot.string()));
        EXPECT_FALSE(image.isNull()) << "no snapshot at " << shot;
        EXPECT_EQ(image.width(), PanelWindow::kContentWidth + 2 * PanelWindow::kShadowRoom);
        EXPECT_GT(image.height(), PanelWindow::kEmptyHeight + PanelWindow::kBottomRoom);
        std::set<QRgb> colours;
        for (int y = 0; y < image.height(); y += 3)
            for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
        EXPECT_GT(colours.size(), 10u);
        return image;
    }
    // What korvel wrote to its log in the user's state folder.
    std::string appLogText() const {
        std::ifstream in(home.path / ".local/state/korvel/app.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string log;
};

TEST_F(KorvelProgram, StartsItsDaemonRendersThePanelAndStopsTheDaemonOnQuit) {
    std::uint16_t port = freePort();
    auto status = runSnapshot(port);
    ASSERT_EQ(status, 0) << log;
    QImage image = panelShot();
    ASSERT_FALSE(image.isNull());
    // The face's surface beside the header, in one appearance or the other.
    QColor surface = image.pixelColor(PanelWindow::kShadowRoom + 4, 40);
    EXPECT_TRUE(surface == QColor(0xFA, 0xF8, 0xF3) || surface == QColor(0x2A, 0x29, 0x27)) << surface.name().toStdString();
    // The daemon it started is gone with it.
    EXPECT_FALSE(listening(port));
    std::string appLog;
    {
        std::ifstream in(home.path / ".local/state/korvel/app.log");
        appLog.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_NE(appLog.find("korvel: zov runs as the app's child"), std::string::npos) << appLog;
    // Every line korvel writes there starts with its local time, to the millisecond.
    const std::regex stamped(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} korvel: .*)");
    std::istringstream lines(appLog);
    int korvelLines = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("korvel: ") == std::string::npos) continue;
        ++korvelLines;
        EXPECT_TRUE(std::regex_match(line, stamped)) << line;
    }
    EXPECT_GT(korvelLines, 2);
}

// A second copy hands over to the first at once and ends; the copy an update opened
// waits, while the copy it replaces still holds the one-copy name, and opens once that
// copy has left (here: draws its panel and quits).
TEST_F(KorvelProgram, ACopyAnUpdateOpenedWaitsForTheCopyBeforeItToLeaveThenOpens) {
    const std::uint16_t port = freePort();
    // The name lives in the user's runtime folder; one left in the shared temporary folder,
    // where any account could have made it, is handed nothing.
    const fs::path runtime = home.path / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    const korvel::testing::EnvChanges inRuntime{{"XDG_RUNTIME_DIR", runtime.string()}};
    const QString name = QString::fromStdString((runtime / ("korvel-" + std::to_string(port))).string());
    const QString squatted = QString("korvel-%1-%2").arg(::getuid()).arg(port);
    QLocalServer::removeServer(squatted);
    QLocalServer squatter;
    ASSERT_TRUE(squatter.listen(squatted));
    QLocalServer before;  // the copy the update replaces, as far as the name goes
    ASSERT_TRUE(before.listen(name));

    auto second = startSnapshot(port, inRuntime, false, {"korvel://auth?code=kept"});
    ASSERT_TRUE(before.waitForNewConnection(60'000));
    auto handedOver = second->wait_ended(std::chrono::seconds(60));
    ASSERT_TRUE(handedOver);
    EXPECT_TRUE(handedOver->exited && handedOver->status == 0) << second->stderr_text();
    EXPECT_FALSE(fs::exists(shot));
    std::unique_ptr<QLocalSocket> handed(before.nextPendingConnection());
    ASSERT_TRUE(handed);
    while (handed->bytesAvailable() == 0 && handed->waitForReadyRead(5000)) {
    }
    EXPECT_EQ(handed->readAll().toStdString(), "korvel://auth?code=kept\n");
    EXPECT_FALSE(squatter.hasPendingConnections() || squatter.waitForNewConnection(0)) << "a stranger's name was trusted";
    handed.reset();

    auto opened = startSnapshot(port, inRuntime, false, {"--after-update"});
    ASSERT_TRUE(before.waitForNewConnection(60'000));
    std::unique_ptr<QLocalSocket> waiting(before.nextPendingConnection());
    ASSERT_TRUE(waiting);
    // It holds on to the copy before it, writing nothing, where a second copy would have
    // handed over and gone.
    EXPECT_FALSE(waiting->waitForDisconnected(2000));
    EXPECT_EQ(waiting->bytesAvailable(), 0);
    EXPECT_EQ(::kill(opened->pid(), 0), 0) << "it did not wait";
    EXPECT_FALSE(fs::exists(shot));

    // The copy before leaves: this one opens.
    before.close();
    waiting->abort();
    auto ended = opened->wait_ended(std::chrono::seconds(120));
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->exited && ended->status == 0) << opened->stderr_text();
    ASSERT_FALSE(panelShot().isNull());
    EXPECT_FALSE(listening(port)) << "its daemon is gone with it";
}

// A Secret Service and a desktop portal that own their names and never answer hold up
// neither the panel nor its daemon: the panel is drawn while the keyring's read of the
// account still waits (nothing of it is said before the snapshot, as it would be had the
// read held the main thread until its bound), and no secret is kept in a file.
TEST_F(KorvelProgram, ASecretServiceAndAPortalThatNeverAnswerHoldUpNeitherThePanelNorItsDaemon) {
    if (auto why = testing::PrivateBus::missing()) GTEST_SKIP() << *why;
    const std::string address = testing::PrivateBus::shared().address();
    using korvel::testing::StandInService;
    StandInService secrets(address, "org.freedesktop.secrets", StandInService::Kind::silent);
    StandInService portal(address, "org.freedesktop.portal.Desktop", StandInService::Kind::silent);
    ASSERT_TRUE(secrets.ok() && portal.ok());
    const std::uint16_t port = freePort();
    auto status = runSnapshot(port, {{"DBUS_SESSION_BUS_ADDRESS", address}});
    ASSERT_EQ(status, 0) << log;
    EXPECT_FALSE(panelShot().isNull());
    EXPECT_FALSE(listening(port));
    std::ifstream in(home.path / ".local/state/korvel/app.log");
    const std::string appLog((std::istreambuf_iterator<char>(in)), {});
    const auto drawn = appLog.find("korvel: snapshot written to");
    ASSERT_NE(drawn, std::string::npos) << appLog;
    const auto refused = appLog.find("korvel: the Secret Service refused");
    EXPECT_TRUE(refused == std::string::npos || refused > drawn) << "the keyring's read held up the panel:\n" << appLog;
    // Nothing of the keyring's fell back to a file.
    std::vector<std::string> kept;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(home.path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->path().string().find("keychain") != std::string::npos || it->path().string().find("keyring") != std::string::npos)
            kept.push_back(it->path().string());
    EXPECT_TRUE(kept.empty()) << kept.front();
}

TEST_F(KorvelProgram, DrawsThePanelOfItsSimulatedWorldAsReviewed) {
    // An output, two apps playing and the plugins korvel brings: the header, the switch,
    // the preset and its curve, the sound drawer, the volume with its level and the apps.
    auto status = runSnapshot(freePort(),
                              {{"KORVEL_AUDIO_WORLD", std::string(KORVEL_TEST_FIXTURES) + "/panel/world.json"},
                               {"KORVEL_AUDIO", std::nullopt},
                               {"KORVEL_APPEARANCE", "light"}},
                              true);
    ASSERT_EQ(status, 0) << log;
    const QImage image = panelShot();
    // The plugins page and the apps list fit whole, so neither scrolls: the strip along the
    // face's right edge is bare surface but for a divider's line, with no scroll bar's track.
    const QColor surface = image.pixelColor(PanelWindow::kShadowRoom + 4, 40);
    const int right = PanelWindow::kShadowRoom + PanelWindow::kContentWidth;
    auto bare = [&](QColor c) {
        return std::abs(c.red() - surface.red()) <= 4 && std::abs(c.green() - surface.green()) <= 4 &&
               std::abs(c.blue() - surface.blue()) <= 4;
    };
    int run = 0;
    int longest = 0;
    for (int y = 60; y < image.height() - 60; ++y) {
        bool marked = false;
        for (int x = right - 12; x < right - 2; ++x) marked = marked || !bare(image.pixelColor(x, y));
        run = marked ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    EXPECT_LT(longest, 8) << "a strip " << longest << " px tall beside the face's right edge is not its surface";
    // The world's two apps play steady tones: the level and the spectrum were drawn once
    // they held still.
    EXPECT_NE(appLogText().find("korvel: the snapshot shows the sound page, picked none, soloed none, its sound held "
                                "still"),
              std::string::npos)
        << appLogText();
    // The level drawn is the peak of the world's two tones as they sound together, begun
    // on the same sample: -20 dBFS at 1 kHz and -30 dBFS at 250 Hz, at 48 kHz.
    double peak = 0.0;
    for (int i = 0; i < 192; ++i)
        peak = std::max(peak, std::abs(0.1 * std::sin(2 * M_PI * 1000 * i / 48000.0) +
                                       std::pow(10.0, -1.5) * std::sin(2 * M_PI * 250 * i / 48000.0)));
    char level[64];
    std::snprintf(level, sizeof level, "the level %.1f dB held at %.1f dB", 20 * std::log10(peak), 20 * std::log10(peak));
    EXPECT_NE(appLogText().find(level), std::string::npos) << "not " << level << ":\n" << appLogText();
    // A picture unlike the reference says what the program drew it from.
    SCOPED_TRACE("the program's log:\n" + appLogText());
    ui::testing::expectMatchesReference(image, "korvel-snapshot", "panel");
}

// The korvel program as a user runs it, starting its own korveld, on Debian's default
// PipeWire (48 kHz only) with pipewire-pulse, a USB-marked sink and the rate plugin on:
// mpv plays a 44.1 kHz track through PulseAudio, and the panel's rate line says why the
// output stays at 48 kHz and what to change (as the program's log tells what it showed).
TEST_F(KorvelProgram, OnDebiansDefaultPipeWireThePanelSaysWhyAPulseTrackStaysAt48kHz) {
    korvel::testing::PrivatePipeWire pw{"", "device.bus = \"usb\""};
    if (pw.unavailable()) GTEST_SKIP() << pw.why();
    if (auto missing = korvel::testing::PrivatePlayer::missing()) GTEST_SKIP() << *missing;
    ASSERT_TRUE(pw.ready()) << pw.why();
    korvel::testing::PrivatePlayer::write_track(home.path / "track.flac", "A Song at 44100", "Some Band", "Some Album", 120,
                                                44100);
    auto mpv = korvel::testing::PrivatePlayer::start({home.path / "track.flac"}, "pulse");
    ASSERT_TRUE(mpv);
    fs::create_directories(home.path / "data");
    std::ofstream(home.path / "data" / "zov.json") << R"({"enabled": true, "selected": "flat",
        "plugins": {"dac-sync": {"enabled": true}},
        "presets": [{"id": "flat", "name": "Flat", "auto_preamp": false, "global": 0.0, "bands": []}]})";
    const std::string only48 =
        "korvel: the panel's rate line says: PipeWire allows only 48 kHz, so this 44.1 kHz track is resampled to "
        "48 kHz: to allow 44100 now, run pw-metadata -n settings 0 clock.allowed-rates '[ 44100 48000 ]'; to keep it "
        "after PipeWire restarts, also add it to default.clock.allowed-rates in a file in "
        "~/.config/pipewire/pipewire.conf.d/.";
    const std::vector<std::string> args{"--port", std::to_string(freePort()), "--zov-arg", "--data", "--zov-arg",
                                        (home.path / "data").string(), "--zov-arg", "--adapter", "--zov-arg",
                                        KORVEL_ADAPTER_DIR};
    auto program = korvel::testing::DaemonProcess::start_from(
        KORVEL_APP_PATH, args,
        {{"HOME", home.path.string()},
         {"QT_QPA_PLATFORM", "offscreen"},
         {"KORVEL_OPEN_WINDOW", "panel"},
         {"KORVEL_SNAPSHOT", std::nullopt},
         {"KORVEL_AUDIO", "pipewire"},
         {"KORVEL_AUDIO_WORLD", std::nullopt},
         {"DBUS_SESSION_BUS_ADDRESS", mpv->bus_address()},
         {"XDG_DATA_HOME", std::nullopt},
         {"XDG_STATE_HOME", std::nullopt}});
    ASSERT_TRUE(program);
    std::string appLog;
    for (int look = 0; look < 3000 && appLog.find(only48) == std::string::npos; ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream in(home.path / ".local/state/korvel/app.log");
        appLog.assign(std::istreambuf_iterator<char>(in), {});
    }
    program->signal(SIGTERM);
    program->wait_ended(std::chrono::seconds(60));
    EXPECT_NE(appLog.find("korvel: zov runs as the app's child"), std::string::npos) << appLog;
    EXPECT_NE(appLog.find(only48), std::string::npos) << appLog << program->stderr_text();
    EXPECT_EQ(pw.setting("clock.force-rate"), "");
}

TEST_F(KorvelProgram, OnAnXServerStartsItsDaemonShowsThePanelAndStopsTheDaemonOnQuit) {
    VirtualDisplay x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start (scripts/setup installs it)";
    std::uint16_t port = freePort();
    auto status = runSnapshot(port, {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", x.display()}});
    ASSERT_EQ(status, 0) << log;
    EXPECT_FALSE(panelShot().isNull());
    EXPECT_FALSE(listening(port));
    std::ifstream in(home.path / ".local/state/korvel/app.log");
    std::string appLog((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(appLog.find("korvel: zov runs as the app's child"), std::string::npos) << appLog;
    EXPECT_NE(appLog.find("korvel: snapshot written to"), std::string::npos) << appLog;
}

TEST_F(KorvelProgram, DrawsASettingsTabInsteadOfThePanelAndQuits) {
    std::uint16_t port = freePort();
    auto status = runSnapshot(port, {{"KORVEL_SNAPSHOT_SETTINGS", "remote"}, {"KORVEL_SNAPSHOT_BAND", "+2"}});
    ASSERT_EQ(status, 0) << log;
    QImage image(QString::fromStdString(shot.string()));
    ASSERT_FALSE(image.isNull());
    EXPECT_NE(image.width(), PanelWindow::kContentWidth + 2 * PanelWindow::kShadowRoom);
    EXPECT_FALSE(listening(port));
    std::ifstream in(home.path / ".local/state/korvel/app.log");
    std::string appLog((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(appLog.find("korvel: settings frame {{"), std::string::npos) << appLog;
}

// Each Settings tab drawn by the running program, as reviewed, with the tab asked for lit
// in the strip and no other; each tab a case of its own, the cases side by side. The About
// tab names the build, which differs from commit to commit: that line is compared by what
// it reads, the rest of the picture as every picture is.
constexpr const char* kSettingsTabs[] = {"general", "account", "outputs", "sound", "plugins", "remote", "about"};
constexpr std::size_t kSettingsTabCount = std::size(kSettingsTabs);
struct SettingsTabOfKorvelProgram : KorvelProgram, ::testing::WithParamInterface<std::size_t> {};

TEST_P(SettingsTabOfKorvelProgram, IsDrawnAsItsReference) {
    const std::size_t index = GetParam();
    const std::string tab = kSettingsTabs[index];
    // The Outputs tab is drawn for the simulated world's output; the others as a daemon
    // without sound shows them.
    const bool output = tab == "outputs";
    korvel::testing::EnvChanges env{{"KORVEL_SNAPSHOT_SETTINGS", tab}, {"KORVEL_APPEARANCE", "light"}};
    if (output)
        env.insert(env.end(), {{"KORVEL_AUDIO_WORLD", std::string(KORVEL_TEST_FIXTURES) + "/panel/world.json"},
                               {"KORVEL_AUDIO", std::nullopt}});
    auto status = runSnapshot(freePort(), env, output);
    ASSERT_EQ(status, 0) << log;
    QImage image = QImage(QString::fromStdString(shot.string())).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(image.isNull());
    const std::string appLog = appLogText();
    // The strip's seven tabs share the width; only the one asked for is filled.
    const QColor surface = image.pixelColor(image.width() / 2, image.height() - 4);
    for (std::size_t other = 0; other < kSettingsTabCount; ++other) {
        const QColor at = image.pixelColor(static_cast<int>(other) * image.width() / 7 + 12, 22);
        EXPECT_EQ(at != surface, other == index) << kSettingsTabs[other] << " reads " << at.name().toStdString();
    }
    if (tab == "about") {
        const std::regex build(R"(korvel: settings build \((\d+\.\d+\.\d+\+[0-9a-f]+|dev)\) at )");
        ASSERT_TRUE(std::regex_search(appLog, build)) << "the About tab names no build:\n" << appLog;
        const auto line = loggedFrame(appLog, R"(korvel: settings build \(\S+\) at )");
        ASSERT_TRUE(line);
        QPainter painter(&image);
        painter.fillRect(*line, Qt::magenta);
    }
    ui::testing::expectMatchesReference(image, tab, "settings");
}

INSTANTIATE_TEST_SUITE_P(EachSettingsTab, SettingsTabOfKorvelProgram, ::testing::Range<std::size_t>(0, kSettingsTabCount),
                         [](const ::testing::TestParamInfo<std::size_t>& info) { return std::string(kSettingsTabs[info.param]); });

// The program on a 1366 × 768 screen under a window manager (openbox), opening one window
// once its daemon answers; what it logged by the time it logged that window's frame.
struct OnASmallScreen : KorvelProgram {
    VirtualDisplay x{"1366x768x24"};
    std::unique_ptr<testing::WindowManager> manager;
    const QRect screen{0, 0, 1366, 768};

    void SetUp() override {
        ASSERT_FALSE(x.display().empty()) << "Xvfb did not start (scripts/setup installs it)";
        manager = std::make_unique<testing::WindowManager>(x.display());
        ASSERT_TRUE(manager->running()) << "openbox did not start (scripts/setup installs it)";
    }
    // `whileOpen` is told the log once the frame is in it, before the program is stopped.
    std::string opened(const std::string& window, korvel::testing::EnvChanges extra = {},
                       std::vector<std::string> daemon = {"--no-audio"},
                       const std::function<void(const std::string&)>& whileOpen = {}) {
        testing::Scratch run{"windows"};
        korvel::testing::EnvChanges env{{"HOME", run.path.string()},       {"QT_QPA_PLATFORM", "xcb"},
                                        {"DISPLAY", x.display()},          {"KORVEL_OPEN_WINDOW", window},
                                        {"KORVEL_SNAPSHOT", std::nullopt}, {"XDG_RUNTIME_DIR", std::nullopt},
                                        {"XDG_DATA_HOME", std::nullopt},   {"XDG_STATE_HOME", std::nullopt},
                                        {"XDG_CONFIG_HOME", std::nullopt}};
        env.insert(env.end(), extra.begin(), extra.end());
        std::vector<std::string> args{"--port", std::to_string(freePort())};
        daemon.insert(daemon.end(), {"--data", (run.path / "data").string()});
        for (const std::string& arg : daemon) args.insert(args.end(), {"--zov-arg", arg});
        auto program = korvel::testing::DaemonProcess::start_from(KORVEL_APP_PATH, args, env);
        if (!program) return {};
        const fs::path appLog = run.path / ".local/state/korvel/app.log";
        const std::string prefix = "korvel: " + window + " frame ";
        std::string text;
        // The parts of the panel on its plugins page are logged right after its frame.
        const bool parts = window == "panel-sound";
        auto logged = [&] {
            return loggedFrame(text, prefix) &&
                   (!parts || text.find("korvel: " + window + " parts ") != std::string::npos);
        };
        // Up to two minutes for the daemon, the window and its frame; the log read every 20 ms.
        for (int look = 0; look < 6000 && !logged(); ++look) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::ifstream in(appLog);
            text.assign(std::istreambuf_iterator<char>(in), {});
        }
        if (whileOpen && logged()) whileOpen(text);
        program->signal(SIGTERM);
        program->wait_ended(std::chrono::seconds(60));
        return text + program->stderr_text();
    }
};

// Every window korvel opens lies wholly inside the screen, title bar and edges included,
// and a window with no place of its own is centred on it: each opened by the running
// program on a screen of its own (the windows are cases side by side), its frame as the
// window system made it read from the program's log.
struct SmallScreenWindow {
    const char* window;
    bool centred;
};
struct WindowOnASmallScreen : OnASmallScreen, ::testing::WithParamInterface<SmallScreenWindow> {};

TEST_P(WindowOnASmallScreen, OpensWhollyInsideTheScreenAndCentredWithoutAPlaceOfItsOwn) {
    const SmallScreenWindow c = GetParam();
    const std::string log = opened(c.window);
    const auto frame = loggedFrame(log, std::string("korvel: ") + c.window + " frame ");
    ASSERT_TRUE(frame) << "no frame logged:\n" << log;
    EXPECT_TRUE(screen.contains(*frame)) << frame->x() << "," << frame->y() << " " << frame->width() << "x" << frame->height();
    if (c.centred) {
        EXPECT_NEAR(frame->center().x(), screen.center().x(), 2);
        EXPECT_NEAR(frame->center().y(), screen.center().y(), 2);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryWindow, WindowOnASmallScreen,
                         ::testing::Values(SmallScreenWindow{"settings", true}, SmallScreenWindow{"editor", true},
                                           SmallScreenWindow{"manage-presets", false}, SmallScreenWindow{"auto-presets", true},
                                           SmallScreenWindow{"measure-room", true}, SmallScreenWindow{"sweep-tune", false},
                                           SmallScreenWindow{"panel", false}),
                         [](const ::testing::TestParamInfo<SmallScreenWindow>& info) {
                             std::string name = info.param.window;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// The panel with its plugins page open on the small screen, its daemon playing to a
// world of apps. The window takes the room below the top of the screen and no more, and
// the whole face shows inside it: the header, the graph and the footer; the page's cards
// scroll inside the page area, the bottom stack giving them its room (nothing of the face
// scrolls out of the window).
TEST_F(OnASmallScreen, ThePanelWithThePluginsPageOpenShowsItsWholeFaceInsideTheScreen) {
    const std::string log = opened("panel-sound", {{"KORVEL_AUDIO_WORLD", std::string(KORVEL_TEST_FIXTURES) + "/panel/world.json"},
                                                   {"KORVEL_AUDIO", std::nullopt}},
                                   {});
    const auto frame = loggedFrame(log, "korvel: panel-sound frame ");
    ASSERT_TRUE(frame) << "no frame logged:\n" << log;
    EXPECT_TRUE(screen.contains(*frame)) << frame->x() << "," << frame->y() << " " << frame->width() << "x" << frame->height();
    EXPECT_NE(log.find("whole face scrolls no"), std::string::npos) << log;
    for (const char* part : {"header", "graph", "footer"}) {
        SCOPED_TRACE(part);
        const auto at = loggedFrame(log, std::string(" ") + part + " ");
        ASSERT_TRUE(at) << "no place logged:\n" << log;
        EXPECT_TRUE(frame->contains(*at)) << at->x() << "," << at->y() << " " << at->width() << "x" << at->height()
                                          << " outside the frame " << frame->x() << "," << frame->y() << " "
                                          << frame->width() << "x" << frame->height() << "\n" << log;
    }
    // The volume row gave its room to the cards, or shows inside the frame.
    if (const auto volume = loggedFrame(log, " volume ")) {
        EXPECT_TRUE(frame->contains(*volume)) << log;
    }
}

// The add sheet opened over the Auto Presets window by the running program, under openbox
// with no compositor: the screen shows it drawn at once (its light face with its words),
// not a black window waiting for a key or a move. Read from the root's pixels, below the
// frame's title bar.
TEST_F(OnASmallScreen, TheAddSheetShowsOnTheScreenDrawnWithoutACompositor) {
    std::optional<QRect> frame;
    int black = 0, light = 0, all = 0;
    const std::string log = opened("auto-presets-add", {}, {"--no-audio"}, [&](const std::string& text) {
        frame = loggedFrame(text, "korvel: auto-presets-add frame ");
        xcb_connection_t* c = xcb_connect(x.display().c_str(), nullptr);
        const QImage shown = testing::screenPixels(frame->adjusted(4, 30, -4, -4), c);
        xcb_disconnect(c);
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                const int lightness = shown.pixelColor(x, y).lightness();
                ++all;
                if (lightness < 20) ++black;
                if (lightness > 200) ++light;
            }
    });
    ASSERT_TRUE(frame) << "no sheet logged:\n" << log;
    ASSERT_GT(all, 200 * 150) << "the sheet is smaller than its content, or not on the screen: its frame "
                              << frame->x() << "," << frame->y() << " " << frame->width() << "x" << frame->height()
                              << " on a screen of " << screen.width() << "x" << screen.height() << "\n" << log;
    EXPECT_LT(black, all / 20) << black << " of " << all << " pixels black";
    EXPECT_GT(light, all * 4 / 5) << light << " of " << all << " pixels light";
}

// A Settings snapshot is drawn with the daemon's data: the Sound tab of a daemon that
// matches levels shows its switch on, so that the picture differs from the one of the
// same daemon with it off.
TEST_F(KorvelProgram, ASettingsSnapshotShowsTheDaemonsOwnSettings) {
    korvel::testing::TempFolder data;
    auto daemon = korvel::testing::DaemonProcess::start_listening(data.path() / "data");
    ASSERT_TRUE(daemon);
    auto drawn = [&](bool matched) {
        korvel::testing::HttpConnection asking(daemon->port());
        const auto set = asking.exchange("POST", "/advanced", {{"Content-Type", "application/json"}},
                                         std::string(R"({"level_match": )") + (matched ? "true" : "false") + "}");
        EXPECT_TRUE(set && set->status == 200) << (set ? set->body : "no answer");
        auto status = runSnapshot(daemon->port(), {{"KORVEL_SNAPSHOT_SETTINGS", "sound"}, {"KORVEL_APPEARANCE", "light"}});
        EXPECT_EQ(status, 0) << log;
        QImage image(QString::fromStdString(shot.string()));
        std::ifstream in(home.path / ".local/state/korvel/app.log");
        EXPECT_FALSE(image.isNull()) << "no snapshot:\n" << std::string(std::istreambuf_iterator<char>(in), {}) << log;
        return image.convertToFormat(QImage::Format_ARGB32);
    };
    const QImage off = drawn(false), on = drawn(true);
    ASSERT_FALSE(off.isNull());
    ASSERT_EQ(on.size(), off.size());
    // The switch's knob and track: a few hundred pixels, nothing like the whole tab.
    const auto difference = ui::testing::compareImages(on, off);
    EXPECT_GT(difference.differing, 80) << "the snapshot does not show the daemon's level matching";
    EXPECT_LT(difference.differing, difference.total / 20);
}

TEST_F(KorvelProgram, AdoptsADaemonOfItsBuildAndLeavesItRunning) {
    korvel::testing::TempFolder data;
    auto daemon = korvel::testing::DaemonProcess::start_listening(data.path() / "data");
    ASSERT_TRUE(daemon);
    auto status = runSnapshot(daemon->port());
    ASSERT_EQ(status, 0) << log;
    EXPECT_TRUE(fs::exists(shot));
    EXPECT_TRUE(listening(daemon->port()));
    EXPECT_EQ(::kill(daemon->pid(), 0), 0);
}

TEST_F(KorvelProgram, DrawsTheHeadphoneCorrectionPageInsteadOfThePagesWhenAsked) {
    auto status = runSnapshot(freePort(),
                              {{"KORVEL_AUDIO_WORLD", std::string(KORVEL_TEST_FIXTURES) + "/panel/world.json"},
                               {"KORVEL_AUDIO", std::nullopt},
                               {"KORVEL_APPEARANCE", "light"},
                               {"KORVEL_SNAPSHOT_HEADPHONES", "1"}},
                              true);
    ASSERT_EQ(status, 0) << log;
    // Its level line drawn once the level held still.
    EXPECT_NE(appLogText().find(", its sound held still"), std::string::npos) << appLogText();
    ui::testing::expectMatchesReference(panelShot(), "korvel-snapshot-headphones", "panel");
}

// Snapshot mode with a preset, a band and its solo asked for: the sound page shows that
// preset's curve with the band picked and, under it, the band's inspector with its isolate
// pill on.
TEST_F(KorvelProgram, DrawsThePresetAskedForWithItsBandPickedAndIsolated) {
    auto status = runSnapshot(freePort(),
                              {{"KORVEL_AUDIO_WORLD", std::string(KORVEL_TEST_FIXTURES) + "/panel/world.json"},
                               {"KORVEL_AUDIO", std::nullopt},
                               {"KORVEL_APPEARANCE", "light"},
                               {"KORVEL_SNAPSHOT_PRESET", "parametric-bass-boost"},
                               {"KORVEL_SNAPSHOT_BAND", "0"},
                               {"KORVEL_SNAPSHOT_SOLO", "1"}},
                              true);
    ASSERT_EQ(status, 0) << log;
    // Drawn once the soloed band's level had settled.
    EXPECT_NE(appLogText().find("korvel: the snapshot shows the sound page, picked band 0, soloed band 0, its sound "
                                "held still"),
              std::string::npos)
        << appLogText();
    ui::testing::expectMatchesReference(panelShot(), "korvel-snapshot-band-solo", "panel");
}

}  // namespace korvel_program_test
}  // namespace
}  // namespace korvel::app
