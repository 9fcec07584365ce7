// The korvel program as a user starts it, on Qt's offscreen platform and on a real X
// server (Xvfb, started by the test): it starts korveld as its child (or adopts one of its
// build), renders its panel, and on quit stops the daemon it started and leaves an adopted
// one running.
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
#include <set>

#include <QImage>

#include <QDir>

#include <gtest/gtest.h>

#include "app/ui/panel/menu_bar_panel.h"
#include "tests/app/ui/kit/reference_image.h"
#include "tests/app/daemon_fakes.h"
#include "tests/app/ui/kit/reference_image.h"
#include "tests/app/virtual_display.h"
#include "tests/zov/korveld/daemon_process.h"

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

using testing::VirtualDisplay;

struct KorvelProgram : ::testing::Test {
    testing::Scratch home{"program"};
    fs::path shot = home.path / "panel.png";

    // Runs korvel in snapshot mode until it quits by itself; its exit status.
    std::optional<int> runSnapshot(std::uint16_t port, korvel::testing::EnvChanges extra = {}, bool audio = false) {
        std::string portText = std::to_string(port);
        std::string data = (home.path / "data").string();
        std::vector<std::string> args{"--port", portText, "--zov-arg", "--data", "--zov-arg", data};
        if (!audio) args.insert(args.begin() + 2, {"--zov-arg", "--no-audio"});
        korvel::testing::EnvChanges env{{"HOME", home.path.string()},
                                        {"QT_QPA_PLATFORM", "offscreen"},
                                        {"KORVEL_SNAPSHOT", shot.string()},
                                        {"XDG_RUNTIME_DIR", std::nullopt},
                                        {"XDG_DATA_HOME", std::nullopt},
                                        {"XDG_STATE_HOME", std::nullopt}};
        env.insert(env.end(), extra.begin(), extra.end());
        auto program = korvel::testing::DaemonProcess::start_from(KORVEL_APP_PATH, args, env);
        auto ended = program->wait_ended(std::chrono::seconds(120));
        if (!ended) return std::nullopt;
        log = program->stderr_text();
        return ended->exited ? ended->status : -ended->status;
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
    ui::testing::expectMatchesReference(panelShot(), "korvel-snapshot", 0.01, "panel");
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

TEST_F(KorvelProgram, EachSettingsTabIsDrawnAsItsReference) {
    for (const char* tab : {"general", "account", "outputs", "sound", "plugins", "remote", "about"}) {
        SCOPED_TRACE(tab);
        // The Outputs tab is drawn for the simulated world's output; the others as a
        // daemon without sound shows them.
        const bool output = std::string(tab) == "outputs";
        korvel::testing::EnvChanges env{{"KORVEL_SNAPSHOT_SETTINGS", tab}, {"KORVEL_APPEARANCE", "light"}};
        if (output)
            env.insert(env.end(), {{"KORVEL_AUDIO_WORLD", std::string(KORVEL_TEST_FIXTURES) + "/panel/world.json"},
                                   {"KORVEL_AUDIO", std::nullopt}});
        auto status = runSnapshot(freePort(), env, output);
        ASSERT_EQ(status, 0) << log;
        QImage image(QString::fromStdString(shot.string()));
        ASSERT_FALSE(image.isNull());
        QString reference = QString(KORVEL_TEST_FIXTURES) + "/settings/" + tab + ".png";
        QImage expected(reference);
        if (expected.isNull() && std::getenv("KORVEL_WRITE_REFERENCES")) {
            QDir().mkpath(QString(KORVEL_TEST_FIXTURES) + "/settings");
            image.save(reference);
            continue;
        }
        ASSERT_FALSE(expected.isNull()) << "no reference " << reference.toStdString();
        image = image.convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), expected.size());
        // The About tab names the build, whose id changes with every commit.
        auto difference = ui::testing::compareImages(image, expected);
        int allowed = std::string(tab) == "about" ? difference.total / 40 : difference.total / 200;
        EXPECT_LE(difference.differing, allowed) << "render left in " << shot;
    }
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
    ui::testing::expectMatchesReference(panelShot(), "korvel-snapshot-headphones", 0.01, "panel");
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
    ui::testing::expectMatchesReference(panelShot(), "korvel-snapshot-band-solo", 0.01, "panel");
}

}  // namespace korvel_program_test
}  // namespace
}  // namespace korvel::app
