// The panel's Apps list against the real korveld on a private PipeWire: real players of
// every kind, pw-play started before korveld and mpv (through pipewire-pulse), paplay and
// aplay after it, each get their own row under the name the desktop gives them, and a
// row's slider levels that player; a player that takes the output for itself is named in
// the header for as long as it holds it.
#include <cmath>
#include <fstream>

#include <QPointer>

#include "app/ui/panel/app_volumes.h"
#include "app/ui/panel/panel_header.h"
#include "tests/app/ui/kit/sentence_on_screen.h"
#include "tests/app/ui/panel/panel_on_korveld.h"
#include "tests/app/virtual_display.h"
#include "tests/platform/pipewire/player_program.h"
#include "tests/platform/pipewire/private_pipewire.h"
#include "app/store/domains/apps_domain.h"
#include "tests/support/fresh_process.h"

namespace korvel::app::testing {
namespace {

struct AppsOnPipeWire : PanelOnKorveld {
    kt::PrivatePipeWire pw;
    std::optional<kt::PlayerProgram> pwPlay;

    void startDaemon() override {
        if (pw.unavailable()) GTEST_SKIP() << pw.why();
        if (auto missing = kt::PlayerProgram::missing()) GTEST_SKIP() << *missing;
        ASSERT_TRUE(pw.ready()) << pw.why();
        const auto applications = dir.path() / "share" / "applications";
        std::filesystem::create_directories(applications);
        std::ofstream(applications / "mpv.desktop")
            << "[Desktop Entry]\nType=Application\nName=Player of Tests\nExec=mpv -- %U\n";
        kt::write_tone(dir.path() / "low.wav", 300, -20, 120);
        kt::write_tone(dir.path() / "high.wav", 2000, -20, 60);
        pwPlay.emplace(kt::PlayerProgram::pw_play(dir.path() / "low.wav"));
        std::filesystem::create_directories(dir.path() / "data");
        std::ofstream(dir.path() / "data" / "zov.json") << R"({"enabled": true, "selected": "flat",
            "presets": [{"id": "flat", "name": "Flat", "auto_preamp": false, "global": 0.0, "bands": []}]})";
        daemon = kt::DaemonProcess::start({"--port", "0", "--data", (dir.path() / "data").string()},
                                          {{"KORVEL_AUDIO", "pipewire"},
                                           {"KORVEL_AUDIO_WORLD", std::nullopt},
                                           {"XDG_DATA_DIRS", (dir.path() / "share").string()},
                                           {"XDG_DATA_HOME", (dir.path() / "home-share").string()}});
        ASSERT_TRUE(daemon);
    }
    double daemonLevel(const std::string& id) {
        const json::Value listed = get("/apps");
        for (const auto& app : listed["apps"])
            if (app["id"].get<std::string>() == id) return app["db"].get<double>();
        return 0.0;
    }
};

// The session manager restarts, and the one on this server (WirePlumber 0.4) connects no
// player to an output again until PipeWire itself restarts: the panel's header names the
// silent player and says what to do, whole, on the screen of a window manager (openbox) on
// a large and on a small screen, each in a program of its own; once PipeWire restarted,
// the note goes.
struct PlayersLeftUnconnected : AppsOnPipeWire {
    void expectTheNoteOnScreen(const char* size) {
        if (korvel::testing::ranInAFreshProcess({std::string("KORVEL_TEST_SCREEN=") + size})) return;
        const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
        ASSERT_EQ(QString("%1x%2x24").arg(screen.width()).arg(screen.height()).toStdString(), size);
        WindowManager openbox(std::getenv("DISPLAY"));
        ASSERT_TRUE(openbox.running()) << "openbox did not start (scripts/setup installs it)";
        ASSERT_TRUE(pwPlay->started());
        open();
        Header& header = face().header();
        ASSERT_TRUE(until([&] { return face().apps() && face().apps()->row("pw-play"); })) << get("/apps").dump();
        settleAll();
        EXPECT_FALSE(header.warning()) << header.warning()->text;

        const int starts = pw.session_manager_starts();
        ASSERT_TRUE(pw.restart_session_manager());
        ASSERT_TRUE(kt::comes_true([&] { return pw.session_manager_starts() > starts; }));
        const std::string note =
            "pw-play can't be heard: PipeWire's session manager restarted and has connected no player to an output "
            "since. Restart PipeWire to hear it (systemctl --user restart pipewire).";
        ASSERT_TRUE(until([&] { return header.warning() && header.warning()->text == note; }))
            << (header.warning() ? header.warning()->text : "no warning") << "\n"
            << get("/state")["status"].dump();
        settleAll();
        EXPECT_EQ(header.warning()->severity, ui::Severity::error);
        EXPECT_TRUE(ui::testing::sentenceOnScreen(header.warningLine(), panel->panel()));
        EXPECT_NE(daemon->stderr_text().find("korvel audio: " + note), std::string::npos) << "the log does not say it";

        // PipeWire restarted: its players go with it, and the note with them.
        ASSERT_TRUE(pw.restart_server());
        EXPECT_TRUE(until([&] {
            settleAll();
            return !header.warning() || header.warning()->text != note;
        }));
    }
};

TEST_F(PlayersLeftUnconnected, ThePanelSaysWhatToDoOnA1600By1000Screen) { expectTheNoteOnScreen("1600x1000x24"); }
TEST_F(PlayersLeftUnconnected, ThePanelSaysWhatToDoOnA1366By768Screen) { expectTheNoteOnScreen("1366x768x24"); }

TEST_F(AppsOnPipeWire, RealPlayersHaveTheirRowsUnderTheirNamesAndARowsSliderLevelsItsPlayer) {
    kt::PlayerProgram mpv = kt::PlayerProgram::mpv(dir.path() / "high.wav", {}, "pulse");
    kt::PlayerProgram paplay = kt::PlayerProgram::paplay(dir.path() / "low.wav");
    kt::PlayerProgram aplay = kt::PlayerProgram::aplay(dir.path() / "low.wav");
    ASSERT_TRUE(pwPlay->started() && mpv.started() && paplay.started() && aplay.started());
    open();
    AppsSection* apps = face().apps();
    ASSERT_TRUE(apps && !apps->isHidden());
    ASSERT_TRUE(until([&] { return apps->row("pw-play") && apps->row("mpv") && apps->row("pacat") && apps->row("aplay"); }))
        << get("/apps").dump();
    EXPECT_EQ(apps->row("pw-play")->name(), "pw-play");
    EXPECT_EQ(apps->row("mpv")->name(), "Player of Tests");
    EXPECT_EQ(apps->row("pacat")->name(), "paplay");
    EXPECT_EQ(apps->row("aplay")->name(), "aplay");

    AppRow* player = apps->row("pw-play");
    clickAt(player->slider(), 0.5);
    clock.settle();
    main.runUntilIdle();
    const double level = player->slider().value();
    EXPECT_LT(level, 0);
    EXPECT_TRUE(kt::eventually([&] { return std::abs(daemonLevel("pw-play") - level) < 0.01; }))
        << level << "\n" << get("/apps").dump();
    EXPECT_EQ(daemonLevel("mpv"), 0.0);
}

TEST_F(AppsOnPipeWire, AGonePlayersRowDraggedBackToFullVolumeStaysUntilLetGo) {
    ASSERT_TRUE(pwPlay->started());
    open();
    AppsSection* apps = face().apps();
    ASSERT_TRUE(until([&] { return apps->row("pw-play") != nullptr; })) << get("/apps").dump();
    clickAt(apps->row("pw-play")->slider(), 0.5);
    ASSERT_TRUE(kt::eventually([&] { return daemonLevel("pw-play") < 0; })) << get("/apps").dump();
    // The player ends: its row stays for the level it keeps.
    pwPlay.reset();
    auto playing = [&] {
        const json::Value listed = get("/apps");
        for (const auto& app : listed["apps"])
            if (app["id"].get<std::string>() == "pw-play") return app["playing"].get<bool>() ? 1 : 0;
        return -1;
    };
    ASSERT_TRUE(kt::eventually([&] { return playing() == 0; })) << get("/apps").dump();
    ASSERT_TRUE(until([&] {
        settleAll();
        return apps->row("pw-play") != nullptr;
    }));
    QPointer<AppRow> row = apps->row("pw-play");
    ui::DetentSlider& slider = row->slider();
    const QPoint knob = slider.knobRect().center().toPoint();
    QTest::mousePress(&slider, Qt::LeftButton, {}, knob);
    QTest::mouseMove(&slider, QPoint(slider.width() + 40, knob.y()));
    // Back at full volume the daemon forgets it; the row stays under the pointer.
    ASSERT_TRUE(kt::eventually([&] { return playing() == -1; })) << get("/apps").dump();
    ASSERT_TRUE(until([&] {
        settleAll();
        return !store->apps.appsSending().peek();
    }));
    settleAll();
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->isVisible());
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(slider.width() - 1, knob.y()));
    EXPECT_TRUE(until([&] {
        settleAll();
        return apps->row("pw-play") == nullptr;
    }));
}

// pw-play -P '{ node.exclusive = true }' plays on the speakers alone: the line under the
// output's name says which program holds them, as the daemon's status words it, and goes
// once the player lets them go; nothing is said while the output is shared.
TEST_F(AppsOnPipeWire, TheHeaderNamesAPlayerThatHoldsTheOutputForItselfWhileItHoldsIt) {
    ASSERT_TRUE(pwPlay->started());
    open();
    Header& header = face().header();
    QWidget* line = header.findChild<QWidget*>("header.rate-note");
    ASSERT_TRUE(line);
    const auto held = [&] {
        const json::Value status = get("/state")["status"];
        return status.value("output_held", json::Value()).is_string() ? status["output_held"].get<std::string>()
                                                                       : std::string();
    };
    ASSERT_TRUE(until([&] { return !header.outputName().isEmpty() && header.outputName() != "Starting…"; }));
    EXPECT_EQ(held(), "");
    EXPECT_TRUE(header.rateNote().isEmpty()) << header.rateNote().toStdString();
    EXPECT_FALSE(line->isVisible());
    {
        kt::PlayerProgram exclusive =
            kt::PlayerProgram::pw_play(dir.path() / "high.wav", {}, {"-P", "{ node.exclusive = true }"});
        ASSERT_TRUE(exclusive.started());
        const std::string named = "pw-play (pid " + std::to_string(exclusive.pid()) + ") holds ";
        // A player the session manager gives no output ends at once: nothing is left to name.
        ASSERT_TRUE(kt::eventually([&] { return held().rfind(named, 0) == 0 || exclusive.ended(); }));
        ASSERT_EQ(held().rfind(named, 0), 0u)
            << get("/state")["status"].dump() << "\n"
            << (exclusive.ended() ? "the exclusive pw-play ended unnamed" : "the exclusive pw-play plays") << "\n"
            << pw.wires();
        const std::string sentence = held();
        EXPECT_NE(sentence.find("node.exclusive"), std::string::npos) << sentence;
        // The header says it in the daemon's words, on a line the user sees.
        ASSERT_TRUE(until([&] { return header.rateNote().toStdString() == sentence; }))
            << header.rateNote().toStdString() << "\n" << sentence;
        EXPECT_TRUE(line->isVisible());
    }
    ASSERT_TRUE(kt::eventually([&] { return held().empty(); })) << get("/state")["status"].dump();
    EXPECT_TRUE(until([&] { return header.rateNote().isEmpty(); })) << header.rateNote().toStdString();
    EXPECT_FALSE(line->isVisible());
}

}  // namespace
}  // namespace korvel::app::testing
