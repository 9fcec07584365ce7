// The volume keys and their display on the tests' own X server: while korvel's volume is
// its own, the three keys are taken from the whole display (a key pressed through the
// server's test extension reaches korvel whatever window has the focus, Shift+Alt giving
// the fine step), all three or none when another program holds one, and let go when the
// volume stops being korvel's. The display shows the level and fades out one second after
// the last press, on its window's frame clock.
#include <sys/uio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <gtest/gtest.h>

#include "app/store/store_services.h"
#include "app/support/log.h"
#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/motion/frame_source.h"
#include "app/ui/volume_hud/volume_display.h"
#include "app/ui/volume_hud/volume_hud.h"
#include "platform/keys/x11_volume_keys.h"

namespace korvel::app {
namespace {
namespace volume_keys_test {

using platform::X11VolumeKeys;

// A client of the test's X server of its own: fakes key presses as if typed (the XTEST
// extension) and tries grabs of its own.
class OtherClient {
public:
    OtherClient() : c_(xcb_connect(nullptr, nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        auto cookie = xcb_query_extension(c_, 5, "XTEST");
        if (auto* reply = xcb_query_extension_reply(c_, cookie, nullptr)) {
            if (reply->present) xtest_ = reply->major_opcode;
            std::free(reply);
        }
    }
    ~OtherClient() { xcb_disconnect(c_); }
    bool ready() const { return !xcb_connection_has_error(c_) && xtest_ != 0; }

    // The key code of a keysym, mapping it onto a free key code when the keyboard lacks it.
    xcb_keycode_t code(std::uint32_t keysym) {
        auto codes = X11VolumeKeys::keycodes(c_, keysym);
        if (!codes.empty()) return codes.front();
        const xcb_setup_t* setup = xcb_get_setup(c_);
        for (int k = setup->max_keycode; k > setup->min_keycode; --k) {
            auto cookie = xcb_get_keyboard_mapping(c_, static_cast<xcb_keycode_t>(k), 1);
            auto* map = xcb_get_keyboard_mapping_reply(c_, cookie, nullptr);
            bool free = true;
            for (int i = 0; map && i < xcb_get_keyboard_mapping_keysyms_length(map); ++i)
                free = free && xcb_get_keyboard_mapping_keysyms(map)[i] == 0;
            std::free(map);
            if (!free) continue;
            xcb_keysym_t sym = keysym;
            xcb_change_keyboard_mapping(c_, 1, static_cast<xcb_keycode_t>(k), 1, &sym);
            xcb_aux_sync();
            return static_cast<xcb_keycode_t>(k);
        }
        return 0;
    }
    // A key going down (true) or up, as from the keyboard.
    void fake(xcb_keycode_t code, bool down) {
        std::uint8_t request[36] = {};
        request[1] = 2;  // FakeInput
        request[4] = down ? XCB_KEY_PRESS : XCB_KEY_RELEASE;
        request[5] = code;
        std::memcpy(request + 12, &root_, 4);
        iovec parts[3];
        parts[2].iov_base = request;
        parts[2].iov_len = sizeof request;
        xcb_protocol_request_t header{1, nullptr, xtest_, 1};
        xcb_send_request(c_, 0, &parts[2], &header);
        xcb_aux_sync();
    }
    void type(xcb_keycode_t code, std::initializer_list<xcb_keycode_t> held = {}) {
        for (auto h : held) fake(h, true);
        fake(code, true);
        fake(code, false);
        for (auto h : held) fake(h, false);
    }
    // Whether this client may grab the key (it lets it go at once).
    bool mayGrab(xcb_keycode_t code) {
        auto cookie = xcb_grab_key_checked(c_, 1, root_, XCB_MOD_MASK_ANY, code, XCB_GRAB_MODE_ASYNC,
                                           XCB_GRAB_MODE_ASYNC);
        if (auto* error = xcb_request_check(c_, cookie)) {
            std::free(error);
            return false;
        }
        xcb_ungrab_key(c_, code, root_, XCB_MOD_MASK_ANY);
        xcb_aux_sync();
        return true;
    }
    void hold(xcb_keycode_t code) {
        xcb_grab_key(c_, 1, root_, XCB_MOD_MASK_ANY, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        xcb_aux_sync();
    }

private:
    void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
    std::uint8_t xtest_ = 0;
};

struct Pressed {
    VolumeKey key;
    bool fine;
    bool operator==(const Pressed&) const = default;
};

TEST(VolumeKeys, KorvelTakesTheThreeKeysFromTheWholeDisplayWhileItsVolumeIsItsOwn) {
    OtherClient other;
    ASSERT_TRUE(other.ready()) << "no XTEST on the test's X server";
    const xcb_keycode_t up = other.code(X11VolumeKeys::raiseSym), down = other.code(X11VolumeKeys::lowerSym),
                        mute = other.code(X11VolumeKeys::muteSym);
    const xcb_keycode_t shift = other.code(0xffe1), alt = other.code(0xffe9);
    ASSERT_TRUE(up && down && mute && shift && alt);

    auto keys = desktopVolumeKeys();
    std::vector<Pressed> pressed;
    keys->onPress = [&](VolumeKey key, bool fine) { pressed.push_back({key, fine}); };
    // Not korvel's volume: nothing taken, the keys stay the desktop's.
    other.type(up);
    QCoreApplication::processEvents();
    EXPECT_TRUE(other.mayGrab(up));
    keys->update(true);
    // Taken once the desktop portal, asked off the main thread, has answered that it
    // offers none.
    EXPECT_TRUE(QTest::qWaitFor([&] { return keys->trusted(); }, 10000));
    EXPECT_FALSE(other.mayGrab(up));
    EXPECT_FALSE(other.mayGrab(mute));
    // No korvel window has the focus; the presses come all the same.
    other.type(up);
    other.type(down, {shift, alt});
    other.type(mute, {shift});
    const std::vector<Pressed> wanted = {{VolumeKey::up, false}, {VolumeKey::down, true}, {VolumeKey::mute, false}};
    EXPECT_TRUE(QTest::qWaitFor([&] { return pressed.size() >= wanted.size(); }, 10000));
    EXPECT_EQ(pressed, wanted);
    // Korvel's volume no longer: the keys are let go.
    keys->update(false);
    EXPECT_TRUE(other.mayGrab(up));
    EXPECT_TRUE(other.mayGrab(down));
    EXPECT_TRUE(other.mayGrab(mute));
}

// While another program holds one key korvel takes none of them, and tries again every
// two seconds while they are wanted: once that program lets the key go, all three are
// korvel's, without a word from the user.
TEST(VolumeKeys, WhenAnotherProgramHoldsOneKeyKorvelTakesNoneUntilItLetsGo) {
    OtherClient other;
    auto holder = std::make_unique<OtherClient>();
    ASSERT_TRUE(other.ready() && holder->ready());
    const xcb_keycode_t up = other.code(X11VolumeKeys::raiseSym), down = other.code(X11VolumeKeys::lowerSym),
                        mute = other.code(X11VolumeKeys::muteSym);
    holder->hold(mute);
    std::vector<std::string> lines;
    const LogSink previous = setLogSink([&](std::string_view line) { lines.emplace_back(line); });
    auto keys = desktopVolumeKeys();
    keys->update(true);
    EXPECT_TRUE(keys->capturing());
    // Tried once the desktop portal has answered that it offers none.
    const auto said = [&] {
        return std::any_of(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.find("another program holds the volume keys") != std::string::npos; });
    };
    EXPECT_TRUE(QTest::qWaitFor(said, 10000));
    EXPECT_FALSE(keys->trusted());  // they reach korvel only through its own windows
    EXPECT_TRUE(other.mayGrab(up));
    EXPECT_TRUE(other.mayGrab(down));

    // The holder quits: its grab goes with its connection, and the next try takes the keys.
    const int before = keys->changes.peek();
    holder.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return keys->trusted(); }, 30000)) << "the keys were not tried again";
    EXPECT_GT(keys->changes.peek(), before) << "views showing the keys were not told";
    EXPECT_FALSE(other.mayGrab(up));
    EXPECT_FALSE(other.mayGrab(mute));
    // The failed tries said nothing more than the first.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("another program holds the volume keys") != std::string::npos; }),
              1);
    setLogSink(previous);
    // No longer wanted: let go, and not taken again.
    keys->update(false);
    EXPECT_TRUE(other.mayGrab(up));
    EXPECT_TRUE(other.mayGrab(mute));
}

TEST(VolumeDisplay, ShowsTheLevelItsSymbolAndBar) {
    auto volume = [](double db, bool mute, double min = -60, double max = 0) {
        Volume v;
        v.db = db;
        v.mute = mute;
        v.minDb = min;
        v.maxDb = max;
        return v;
    };
    struct Case {
        std::optional<Volume> volume;
        ui::Icon icon;
        double bar;
        QString readout;
        QString spoken;
    };
    const Case cases[] = {
        {std::nullopt, ui::Icon::levelOff, 0, "", "Volume"},
        {volume(-30, true), ui::Icon::levelOff, 0, "Muted", "Volume muted"},
        {volume(-60, false), ui::Icon::levelOff, 0, "-60.0 dB", "Volume -60.0 dB"},
        {volume(-50, false), ui::Icon::levelLow, 10.0 / 60, "-50.0 dB", "Volume -50.0 dB"},
        {volume(-30, false), ui::Icon::levelMid, 0.5, "-30.0 dB", "Volume -30.0 dB"},
        // 40/60 is the same number as 2/3: the loudest symbol.
        {volume(-20, false), ui::Icon::levelHigh, 40.0 / 60, "-20.0 dB", "Volume -20.0 dB"},
        // A range under 1 dB: the symbol reads the level above the minimum undivided.
        {volume(-0.6, false, -1, -0.5), ui::Icon::levelMid, 0.8, "-0.6 dB", "Volume -0.6 dB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VolumeDisplayView::icon(c.volume), c.icon) << c.readout.toStdString();
        EXPECT_NEAR(VolumeDisplayView::fraction(c.volume), c.bar, 1e-9) << c.readout.toStdString();
        EXPECT_EQ(VolumeDisplayView::readout(c.volume), c.readout);
        EXPECT_EQ(VolumeDisplayView::spoken(c.volume), c.spoken);
    }
}

TEST(VolumeDisplay, FadesInAtTheTopRightAndOutOneSecondAfterTheLastPress) {
    ui::ManualFrameSource clock;  // outlives the display that uses it
    VolumeDisplay display;
    ui::FrameSource::install(&display.window(), &clock);
    Volume v;
    v.db = -20;
    display.show(v);
    ASSERT_TRUE(display.window().isVisible());
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(display.window().geometry().topRight(), QPoint(area.right() - 12, area.top() + 12));
    EXPECT_LT(display.opacity(), 1);
    clock.advance(0.2);
    EXPECT_EQ(display.opacity(), 1);
    // Presses held down: it stays up.
    for (int i = 0; i < 8; ++i) {
        clock.advance(0.25);
        v.db += 1;
        display.show(v);
    }
    clock.advance(0.9);
    EXPECT_TRUE(display.window().isVisible());
    EXPECT_EQ(display.opacity(), 1);
    EXPECT_EQ(display.view().volume()->db, -12);
    // A second after the last press it fades out and goes.
    clock.advance(0.15);
    clock.advance(0.1);
    EXPECT_TRUE(display.window().isVisible());
    EXPECT_LT(display.opacity(), 1);
    ASSERT_TRUE(clock.settle());
    EXPECT_FALSE(display.window().isVisible());
    // Shown again from hidden.
    display.show(v);
    EXPECT_TRUE(display.window().isVisible());
}

TEST(VolumeDisplay, TheBarGlidesToItsLevelAndUnderReducedMotionNothingFades) {
    ui::ManualFrameSource clock;
    VolumeDisplay display;
    ui::FrameSource::install(&display.window(), &clock);
    Volume v;
    v.minDb = -60;
    v.maxDb = 0;
    v.db = -30;  // half way
    display.show(v);
    EXPECT_EQ(display.view().shownFraction(), 0);
    clock.advance(0.05);
    EXPECT_GT(display.view().shownFraction(), 0);
    EXPECT_LT(display.view().shownFraction(), 0.5);
    clock.advance(0.1);
    EXPECT_DOUBLE_EQ(display.view().shownFraction(), 0.5);
    ASSERT_TRUE(clock.settle());
    EXPECT_FALSE(display.window().isVisible());

    struct Reduced {
        Reduced() { ui::ControlEnvironment::setReduceMotion(true); }
        ~Reduced() { ui::ControlEnvironment::setReduceMotion(false); }
    } reduced;
    v.db = -15;
    display.show(v);
    // In at once, with the bar at its length.
    EXPECT_TRUE(display.window().isVisible());
    EXPECT_EQ(display.opacity(), 1);
    EXPECT_DOUBLE_EQ(display.view().shownFraction(), 0.75);
    // A second later it is gone at once.
    clock.advance(0.5);
    EXPECT_TRUE(display.window().isVisible());
    clock.advance(0.6);
    EXPECT_FALSE(display.window().isVisible());
}

}  // namespace volume_keys_test
}  // namespace
}  // namespace korvel::app
