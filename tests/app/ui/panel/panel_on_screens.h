#pragma once
// The panel on a real screen of 1366 × 768 and of 1600 × 1000 under a window manager
// (openbox), against the real korveld with six apps listed and the user's presets (3 unless
// a case asks for more). What the screen shows is read with ffmpeg's x11grab.
#include <filesystem>
#include <fstream>
#include <optional>

#include <QAbstractScrollArea>
#include <QScrollBar>

#include "app/ui/kit/popup/popup_list_host.h"
#include "app/ui/panel/context_eq_views.h"
#include "app/ui/panel/panel_footer.h"
#include "app/ui/panel/sound_card_view.h"
#include "app/ui/panel/sound_drawer.h"
#include "tests/app/screen_pixels.h"
#include "tests/app/ui/panel/editor_pages_fixture.h"

namespace korvel::app {
namespace {
namespace editor_pages_test {

struct Screen {
    int width, height;
};
std::string screenName(const Screen& s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

struct PanelOnScreens : EditorPages {
    // The user's own presets korveld starts with (the built-in ones come beside them).
    int presets = 3;
    // The auto presets' row (with its Assign Preset menu) comes with the bundled plugins.
    std::vector<std::string> daemonArguments() const override { return {"--plugins", KORVEL_BUNDLED_DIR}; }
    void startDaemon() override {
        std::filesystem::create_directories(dir.path() / "data");
        std::string list;
        for (int i = 0; i < presets; ++i)
            list += std::string(i ? ", " : "") + R"({"id": "mine-)" + std::to_string(i) + R"(", "name": "Mine )" +
                    std::to_string(i) +
                    R"(", "auto_preamp": false, "global": 0.0, "bands": [{"type": 0, "bypass": false, "frequency": 1000.0, "gain": -3.0, "bandwidth": 1.0, "q": 1.41}]})";
        std::ofstream(dir.path() / "data" / "zov.json") << R"({"enabled": true, "selected": "mine-0", "presets": [)" << list
                                                        << "]}";
        // The player and four more apps, each of its own bundle, and the system's sounds: six rows.
        std::string processes, bundles;
        const char* names[] = {"Player", "Browser", "Music", "Podcasts", "Video"};
        for (int i = 0; i < 5; ++i) {
            const std::string name = names[i], id = "com.example." + QString::fromStdString(name).toLower().toStdString();
            processes += std::string(i ? ", " : "") + R"({"pid": )" + std::to_string(501 + i) + R"(, "bundle_id": ")" + id +
                         R"(", "play": {"sine": )" + std::to_string(1000 - 100 * i) + R"(, "dbfs": -30}, "path": "/Applications/)" +
                         name + ".app/" + name + R"("})";
            bundles += std::string(i ? ", " : "") + R"({"path": "/Applications/)" + name + R"(.app", "id": ")" + id +
                       R"(", "name": ")" + name + R"(", "agent": false})";
        }
        std::ofstream(dir.path() / "world.json")
            << R"({"devices": [{"uid": "usb-dac", "name": "USB DAC", "transport": "usb", "rate": 48000, "channels": 2, "volume": "main", "db": -12, "default": true}], "processes": [)"
            << processes << R"(], "bundles": [)" << bundles << "]}";
        worldPlayer = "com.example.player";
        std::vector<std::string> arguments{"--port", "0", "--data", (dir.path() / "data").string()};
        for (const std::string& more : daemonArguments()) arguments.push_back(more);
        daemon = korvel::testing::DaemonProcess::start(arguments, audio());
        ASSERT_TRUE(daemon);
    }
    std::optional<testing::WindowManager> openbox;
    QRect screen;  // the screen's free part

    // The panel opened under openbox on the screen the case's process was given, its six
    // app rows shown.
    void openOnTheScreen(const Screen& size) {
        QScreen* s = QGuiApplication::primaryScreen();
        ASSERT_TRUE(s);
        ASSERT_EQ(s->geometry(), QRect(0, 0, size.width, size.height));
        openbox.emplace(std::getenv("DISPLAY"));
        ASSERT_TRUE(openbox->running()) << "openbox did not start (scripts/setup installs it)";
        screen = s->availableGeometry();
        open();
        ASSERT_TRUE(until([&] {
            settleAll();
            return face().apps() && face().apps()->rows().size() == 6 && get("/apps")["apps"].size() == 6;
        })) << (face().apps() ? face().apps()->rows().size() : 0) << " rows";
        settleAll();
    }
    QWidget& window() { return panel->panel(); }
    QRect onScreen(const QWidget& w) { return QRect(w.mapToGlobal(QPoint(0, 0)), w.size()); }
    // The widget shown whole: nothing that holds it cuts it.
    static bool whole(const QWidget& w) { return w.isVisible() && w.visibleRegion().boundingRect() == w.rect(); }
    // The face as laid out: no pass waiting, the window as tall as the face asks.
    void settled(const char* what) {
        ASSERT_TRUE(until([&] {
            settleAll();
            return face().layoutSettled() && window().windowHandle() && window().windowHandle()->isExposed() &&
                   window().geometry().topLeft() == window().windowHandle()->position();
        })) << what;
    }
    // What the screen shows where `w` is, read with x11grab, against what the window draws
    // there: the same but for a few smoothed pixels.
    void expectTheScreenShows(QWidget& w, const char* what) {
        SCOPED_TRACE(what);
        const QRect inWindow(w.mapTo(&window(), QPoint(0, 0)), w.size());
        const QImage meant = window().grab(inWindow).toImage().convertToFormat(QImage::Format_RGB32);
        QImage seen;
        int differing = 0;
        const bool alike = until([&] {
            seen = testing::grabbedPixels(onScreen(w));
            if (seen.size() != meant.size()) return false;
            differing = 0;
            for (int y = 0; y < seen.height(); ++y)
                for (int x = 0; x < seen.width(); ++x) {
                    const QColor a = seen.pixelColor(x, y), b = meant.pixelColor(x, y);
                    if (std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 24)
                        ++differing;
                }
            return differing * 50 < seen.width() * seen.height();
        });
        EXPECT_TRUE(alike) << differing << " of " << meant.width() * meant.height() << " pixels differ ("
                           << (seen.isNull() ? "nothing read: is ffmpeg there?" : "read") << ")";
    }
};

const Screen screens[] = {{1366, 768}, {1600, 1000}};

}  // namespace editor_pages_test
}  // namespace
}  // namespace korvel::app
