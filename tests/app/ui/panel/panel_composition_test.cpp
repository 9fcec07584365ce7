// How the panel is drawn on a screen with no compositing manager (this X server's own
// state: nothing owns _NET_WM_CM_S0) and with one (a stand-in that takes the selection, as
// every compositing manager does, and announces the desktop's blur behind windows), and the
// panel kept open following its icon when the screens change.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <deque>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainterPath>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "app/ui/panel/menu_bar_panel.h"
#include "platform/trace/signposts.h"
#include "tests/app/screen_pixels.h"
#include "tests/app/screen_size.h"
#include "tests/app/ui/kit/reference_image.h"
#include "tests/app/virtual_display.h"

namespace korvel::app {
namespace {
namespace panel_composition_test {

struct PlacedItem final : StatusItem {
    std::optional<QRect> place;
    void setIcon(const QImage&) override {}
    std::optional<QRect> iconFrame() const override { return place; }
    bool inTray() const override { return true; }
};

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}

// A compositing manager as the screen sees one: a client owning _NET_WM_CM_S0 for as long
// as it runs, and, when it blurs, _KDE_NET_WM_BLUR_BEHIND_REGION among the root's
// _NET_SUPPORTED. It composes nothing: what this tells is only how korvel asks.
class CompositorStandIn {
public:
    explicit CompositorStandIn(bool blurs) : c_(xcb_connect(nullptr, nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        owner_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, owner_, root_, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(c_, owner_, atom(c_, "_NET_WM_CM_S0"), XCB_CURRENT_TIME);
        if (blurs) {
            const xcb_atom_t supported[] = {atom(c_, "_NET_WM_STATE"), atom(c_, "_KDE_NET_WM_BLUR_BEHIND_REGION")};
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, atom(c_, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 32, 2,
                                supported);
        }
        sync();
    }
    ~CompositorStandIn() { stop(); }
    // It quits: the selection goes with its window, the announcement with it.
    void stop() {
        if (!c_) return;
        xcb_delete_property(c_, root_, atom(c_, "_NET_SUPPORTED"));
        xcb_destroy_window(c_, owner_);
        sync();
        xcb_disconnect(c_);
        c_ = nullptr;
    }
    // The blur region asked for on `window`: x, y, width, height per rectangle.
    std::vector<std::uint32_t> blurAsked(xcb_window_t window) {
        auto* reply = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, window, atom(c_, "_KDE_NET_WM_BLUR_BEHIND_REGION"), XCB_ATOM_CARDINAL, 0, 4096),
            nullptr);
        std::vector<std::uint32_t> values;
        if (reply && reply->format == 32) {
            const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
            values.assign(v, v + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return values;
    }

private:
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
    xcb_connection_t* c_;
    xcb_window_t root_ = 0, owner_ = 0;
};

struct PanelComposition : ::testing::Test {
    PlacedItem* item = nullptr;
    std::unique_ptr<MenuBarPanel> panel;
    std::deque<std::function<void()>> looks;  // the panel's looks for its icon, run by hand

    PanelComposition() {
        auto made = std::make_unique<PlacedItem>();
        item = made.get();
        item->place = QRect(600, 0, 24, 24);
        panel = std::make_unique<MenuBarPanel>(std::move(made), QImage());
        panel->iconLater = [this](std::function<void()> step) { looks.push_back(std::move(step)); };
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        auto* filler = new QWidget(content);
        filler->setFixedHeight(300);
        column->addWidget(filler);
        panel->setContent(content);
    }
    PanelWindow& window() { return panel->panel(); }
    QRegion facePixels() { return ui::WindowComposition::pixelsOf(window().facePath()); }
    // The window's own drawing, as a grab shows it.
    QImage drawn() { return window().grab().toImage().convertToFormat(QImage::Format_ARGB32); }
    void open() {
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window(), 30000))
            << (panel->isOpen() ? "open, never shown" : "it closed itself (it lost the focus?)");
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel->settled(); }));
    }
};

// No compositor: the window is cut to the rounded face, and every pixel it keeps is the
// face, opaque (none of the shadow's see-through black, none of the edge's blend); drawn
// by its first frame. Without a window manager, and under one (openbox, which frames it).
void expectCutToItsOpaqueFace(PanelComposition& t) {
    ASSERT_NO_FATAL_FAILURE(t.open());
    PanelWindow& window = t.window();
    EXPECT_FALSE(window.composition().translucent);
    const QRegion face = t.facePixels();
    ASSERT_FALSE(face.isEmpty());
    EXPECT_EQ(window.windowHandle()->mask(), face);
    // The corners are cut: the window's corner pixels are not in the face.
    const QRect f = window.face();
    EXPECT_FALSE(face.contains(f.topLeft()));
    EXPECT_FALSE(face.contains(QPoint(f.right(), f.bottom())));
    EXPECT_TRUE(face.contains(f.center()));
    const QImage image = t.drawn();
    int seeThrough = 0, dark = 0;
    for (const QRect& r : face)
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QColor c = QColor::fromRgba(image.pixel(x, y));
                if (c.alpha() != 255) ++seeThrough;
                if (c.lightness() < 60) ++dark;
            }
    EXPECT_EQ(seeThrough, 0) << "pixels of the face the server would show black";
    EXPECT_EQ(dark, 0);
    // The face follows the content's height: the cut with it.
    auto* taller = new QWidget;
    taller->setFixedHeight(400);
    window.content()->layout()->addWidget(taller);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.targetHeight() >= 700; }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.windowHandle()->mask() == t.facePixels(); }));
}

TEST_F(PanelComposition, WithoutACompositorTheWindowIsCutToItsOpaqueFace) { expectCutToItsOpaqueFace(*this); }

TEST_F(PanelComposition, UnderOpenboxWithoutACompositorTheWindowIsCutToItsOpaqueFace) {
    testing::WindowManager openbox(std::getenv("DISPLAY"));
    ASSERT_TRUE(openbox.running()) << "openbox did not start (scripts/setup installs it)";
    expectCutToItsOpaqueFace(*this);
}

// What the screen shows of the cut window, over a desktop of a colour of its own: the
// desktop round the face (its corners and the shadow's room, no black band) and the
// face as the window draws it.
TEST_F(PanelComposition, UnderOpenboxWithoutACompositorTheScreenShowsTheDesktopRoundTheFace) {
    testing::WindowManager openbox(std::getenv("DISPLAY"));
    ASSERT_TRUE(openbox.running()) << "openbox did not start (scripts/setup installs it)";
    const QColor desktop(40, 110, 190);
    testing::paintRoot(desktop);
    ASSERT_NO_FATAL_FAILURE(open());
    const QRegion face = facePixels();
    const QImage image = drawn();
    auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) <= 8 && std::abs(a.green() - b.green()) <= 8 &&
               std::abs(a.blue() - b.blue()) <= 8;
    };
    QImage shown;
    int wrong = 0, black = 0;
    std::string first;
    auto look = [&] {
        shown = testing::screenPixels(QRect(window().mapToGlobal(QPoint(0, 0)), window().size()));
        if (shown.size() != window().size()) return false;
        wrong = black = 0;
        first.clear();
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                const QColor seen = shown.pixelColor(x, y);
                const QColor meant = face.contains(QPoint(x, y)) ? QColor::fromRgb(image.pixel(x, y)) : desktop;
                if (seen.lightness() < 20) ++black;
                if (near(seen, meant)) continue;
                if (first.empty()) first = std::to_string(x) + "," + std::to_string(y) + " " + seen.name().toStdString();
                ++wrong;
            }
        return wrong == 0;
    };
    EXPECT_TRUE(QTest::qWaitFor(look, 5000)) << wrong << " pixels unlike the face or the desktop, the first at " << first;
    EXPECT_EQ(black, 0);
    // The corners are the desktop's; the middle the face's.
    const QRect f = window().face();
    EXPECT_EQ(shown.pixelColor(f.topLeft()), desktop);
    EXPECT_EQ(shown.pixelColor(f.left(), f.bottom()), desktop);
    EXPECT_NE(shown.pixelColor(f.center()), desktop);
}

// A compositor running: the margin shows again with the shadow; one that blurs gets the
// face's pixels as the region to blur and the face turns to the material; when it quits
// the open panel goes back to the opaque face within its next look (once a second).
TEST_F(PanelComposition, WithACompositorTheMarginShowsAndWhereItBlursTheFaceIsAMaterial) {
    {
        CompositorStandIn compositor(false);
        open();
        EXPECT_TRUE(window().composition().translucent);
        EXPECT_FALSE(window().composition().blurs);
        EXPECT_TRUE(window().windowHandle()->mask().isEmpty());
        EXPECT_TRUE(compositor.blurAsked(window().winId()).empty());
        // The shadow's room is see-through: the grab's margin beside the face is not opaque.
        EXPECT_LT(QColor::fromRgba(drawn().pixel(2, 100)).alpha(), 255);
    }
    panel->close();
    CompositorStandIn blurring(true);
    open();
    EXPECT_TRUE(window().composition().blurs);
    const std::vector<std::uint32_t> asked = blurring.blurAsked(window().winId());
    ASSERT_FALSE(asked.empty());
    ASSERT_EQ(asked.size() % 4, 0u);
    QRegion region;
    for (std::size_t i = 0; i < asked.size(); i += 4)
        region += QRect(static_cast<int>(asked[i]), static_cast<int>(asked[i + 1]), static_cast<int>(asked[i + 2]),
                        static_cast<int>(asked[i + 3]));
    EXPECT_EQ(region, facePixels());
    // The material lets the blurred desktop through.
    const QColor middle = QColor::fromRgba(drawn().pixel(window().face().center()));
    EXPECT_GT(middle.alpha(), 150);
    EXPECT_LT(middle.alpha(), 255);
    blurring.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window().composition().translucent; }, 5000));
    EXPECT_EQ(window().windowHandle()->mask(), facePixels());
    EXPECT_EQ(QColor::fromRgba(drawn().pixel(window().face().center())).alpha(), 255);
}

// Under a compositing manager (picom), the panel says that it draws its own shadow in the
// margin round its face and wants none cast for it; the screen, read from the frame buffer,
// shows the desktop 2 and 20 px outside the window's rectangle (no second, rectangular
// shadow), while the panel's own soft shadow darkens the desktop inside the window, below
// the face. Under the configuration picom ships as its sample (which excludes windows that
// name their frame extents) and under picom's own defaults with shadows on and no rules.
struct PanelUnderPicom : PanelComposition {
    void expectOnlyItsOwnShadow(const std::string& config);
};

TEST_F(PanelUnderPicom, WithItsSampleConfigurationThePanelCastsOnlyItsOwnShadow) {
    expectOnlyItsOwnShadow(std::string(KORVEL_TEST_FIXTURES) + "/picom/picom.conf");
}

TEST_F(PanelUnderPicom, WithShadowsOnEveryWindowThePanelCastsOnlyItsOwnShadow) {
    expectOnlyItsOwnShadow(std::string(KORVEL_TEST_FIXTURES) + "/picom/shadow-on-every-window.conf");
}

void PanelUnderPicom::expectOnlyItsOwnShadow(const std::string& config) {
    testing::WindowManager openbox(std::getenv("DISPLAY"));
    ASSERT_TRUE(openbox.running()) << "openbox did not start (scripts/setup installs it)";
    testing::Compositor picom(config);
    ASSERT_TRUE(picom.running()) << "picom did not start (scripts/setup installs it)";
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window().composition().translucent; }, 5000));
    // The rule: the window names the margin it draws its shadow in.
    xcb_connection_t* c = testing::qtConnection();
    auto* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window().winId(), atom(c, "_GTK_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 0, 4), nullptr);
    ASSERT_TRUE(reply && xcb_get_property_value_length(reply) == 16) << "no _GTK_FRAME_EXTENTS";
    const auto* said = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    const std::vector<std::uint32_t> extents(said, said + 4);
    std::free(reply);
    const QRect f = window().face(), whole = window().rect();
    EXPECT_EQ(extents, (std::vector<std::uint32_t>{static_cast<std::uint32_t>(f.left()),
                                                   static_cast<std::uint32_t>(whole.right() - f.right()), 0,
                                                   static_cast<std::uint32_t>(whole.bottom() - f.bottom())}));
    ASSERT_GT(extents[3], 10u) << "no room below the face for its shadow";
    // And that it wants no shadow of the compositor's.
    reply = xcb_get_property_reply(c, xcb_get_property(c, 0, window().winId(), atom(c, "_COMPTON_SHADOW"), XCB_ATOM_CARDINAL, 0, 1),
                                   nullptr);
    ASSERT_TRUE(reply && xcb_get_property_value_length(reply) == 4) << "no _COMPTON_SHADOW";
    EXPECT_EQ(*static_cast<const std::uint32_t*>(xcb_get_property_value(reply)), 0u);
    std::free(reply);
    // On the frame openbox put it in too, the window picom draws and reads it on.
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window().winId()), nullptr);
    ASSERT_TRUE(tree && tree->parent != tree->root) << "openbox did not frame the panel";
    const xcb_window_t frame = tree->parent;
    std::free(tree);
    auto frameSays = [&] {
        auto* said = xcb_get_property_reply(c, xcb_get_property(c, 0, frame, atom(c, "_COMPTON_SHADOW"), XCB_ATOM_CARDINAL, 0, 1),
                                            nullptr);
        const bool off = said && xcb_get_property_value_length(said) == 4 &&
                         *static_cast<const std::uint32_t*>(xcb_get_property_value(said)) == 0;
        std::free(said);
        return off;
    };
    EXPECT_TRUE(QTest::qWaitFor(frameSays, 5000)) << "the frame does not say _COMPTON_SHADOW 0";

    // Where the panel was put, by the server's word and Qt's alike: a busy window manager
    // may map it in the screen's top left corner first, and the panel puts it back.
    ASSERT_TRUE(panel->placement());
    const QPoint placed = panel->placement()->topLeft();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return testing::serverPlace(window().winId()) == placed && window().mapToGlobal(QPoint(0, 0)) == placed; }, 10000))
        << "the panel is at " << testing::serverPlace(window().winId()).x() << "," << testing::serverPlace(window().winId()).y()
        << " (Qt: " << window().mapToGlobal(QPoint(0, 0)).x() << "," << window().mapToGlobal(QPoint(0, 0)).y()
        << "), put at " << placed.x() << "," << placed.y();
    const QRect outer(placed, window().size());
    // The screen round and in the window, once picom's fading has settled (two reads alike).
    // Each read starts ffmpeg, which takes seconds on a busy two-core machine: up to 30 s.
    const QRect area = outer.adjusted(-24, -24, 24, 24) & window().screen()->geometry();
    QImage shown, before;
    int reads = 0, nothing = 0;
    QString unlike;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            before = shown;
            shown = testing::grabbedPixels(area);
            ++reads;
            if (shown.isNull()) ++nothing;
            else if (!before.isNull() && shown != before) {
                const ui::testing::ImageDifference d = ui::testing::compareImages(before, shown, 0);
                unlike = QStringLiteral("in %1 pixels within %2x%3 at %4,%5")
                             .arg(d.differing)
                             .arg(d.box.width())
                             .arg(d.box.height())
                             .arg(area.x() + d.box.x())
                             .arg(area.y() + d.box.y());
            }
            return !shown.isNull() && shown == before;
        },
        30000))
        << "ffmpeg's x11grab read nothing steady in " << reads << " reads (scripts/setup installs ffmpeg): "
        << nothing << " read nothing; the last two unlike " << unlike.toStdString() << "; the area " << area.x() << ","
        << area.y() << " " << area.width() << "x" << area.height() << ", the window now at "
        << window().mapToGlobal(QPoint(0, 0)).x() << "," << window().mapToGlobal(QPoint(0, 0)).y() << " (the server: "
        << testing::serverPlace(window().winId()).x() << "," << testing::serverPlace(window().winId()).y() << "), the screen "
        << window().screen()->geometry().width() << "x" << window().screen()->geometry().height();
    auto at = [&](int x, int y) { return shown.pixelColor(x - area.x(), y - area.y()); };
    // The desktop as picom draws it (its own ground where the root has no wallpaper), far
    // from every window.
    const QImage far = testing::grabbedPixels(QRect(20, outer.bottom() + 200, 1, 1));
    ASSERT_FALSE(far.isNull());
    const QColor desktop = far.pixelColor(0, 0);
    auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) <= 6 && std::abs(a.green() - b.green()) <= 6 && std::abs(a.blue() - b.blue()) <= 6;
    };
    for (int out : {2, 20}) {
        SCOPED_TRACE(out);
        const QPoint left(outer.left() - out, outer.center().y()), right(outer.right() + out, outer.center().y()),
            below(outer.center().x(), outer.bottom() + out), corner(outer.right() + out, outer.bottom() + out),
            above(outer.center().x(), outer.top() - out), leftAbove(outer.left() - out, outer.top() - out);
        for (const QPoint& p : {left, right, below, corner, above, leftAbove}) {
            if (!area.contains(p)) continue;
            EXPECT_TRUE(near(at(p.x(), p.y()), desktop))
                << p.x() << "," << p.y() << " is " << at(p.x(), p.y()).name().toStdString() << ", not the desktop";
        }
    }
    // Its own shadow: darker than the desktop just below the face, and fading out towards
    // the window's foot.
    const QPoint underFace = window().mapToGlobal(QPoint(f.center().x(), f.bottom() + 3));
    const QColor shadow = at(underFace.x(), underFace.y());
    EXPECT_LT(shadow.lightness(), desktop.lightness() - 4) << shadow.name().toStdString();
    const QPoint foot = window().mapToGlobal(QPoint(f.center().x(), whole.bottom()));
    EXPECT_GE(at(foot.x(), foot.y()).lightness(), shadow.lightness());

    // The control: a window of the same kind that does not say so gets picom's shadow just
    // outside it, where the test looks.
    QWidget plain;
    plain.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    plain.setAttribute(Qt::WA_TranslucentBackground);
    plain.setGeometry(100, 300, 120, 120);
    plain.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain, 30000));
    const QRect control(plain.mapToGlobal(QPoint(0, 0)), plain.size());
    QImage beside;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            beside = testing::grabbedPixels(QRect(control.left() - 2, control.center().y(), 1, 1));
            return !beside.isNull() && !near(beside.pixelColor(0, 0), desktop);
        },
        10000))
        << "picom casts no shadow here at all, so the test could not tell";
}

// The panel's performance signposts, as perf or bpftrace would see them: the probes are in
// the program's USDT notes (provider "korvel"), and each opening fires "press to first
// frame" (its begin and, by the first frame, its end) and "orderFront" once, and each
// close is followed by one "warm" of the hidden panel.
TEST_F(PanelComposition, EachOpeningFiresTheSignposts) {
    using platform::trace::Signpost;
    using platform::trace::fired;
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    FILE* notes = ::popen(("readelf --notes '" + std::string(self) + "' 2>/dev/null").c_str(), "r");
    ASSERT_TRUE(notes);
    std::string said;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, notes)) said += buffer;
    ::pclose(notes);
    for (const char* probe : {"panel_warm_begin", "panel_warm_end", "panel_press_to_first_frame_begin",
                              "panel_press_to_first_frame_end", "panel_order_front"})
        EXPECT_NE(said.find(std::string("Provider: korvel\n    Name: ") + probe), std::string::npos) << probe;
    // Kept open, so that nothing but the test closes it (this screen has no window manager
    // to give it the keyboard).
    panel->model.setKeepOpen(true);
    for (int opening = 0; opening < 3; ++opening) {
        SCOPED_TRACE(opening);
        ASSERT_TRUE(QTest::qWaitFor([&] { return fired(Signpost::warmEnd) > 0; })) << "the hidden panel is never warmed";
        const auto press = fired(Signpost::pressToFirstFrameBegin), front = fired(Signpost::orderFront),
                   framed = fired(Signpost::pressToFirstFrameEnd), warmed = fired(Signpost::warmEnd);
        ASSERT_NO_FATAL_FAILURE(open());
        ASSERT_TRUE(window().isVisible());
        EXPECT_EQ(fired(Signpost::pressToFirstFrameBegin), press + 1);
        EXPECT_EQ(fired(Signpost::orderFront), front + 1);
        EXPECT_EQ(fired(Signpost::pressToFirstFrameEnd), framed + 1) << "the first frame ends the interval";
        EXPECT_EQ(fired(Signpost::warmEnd), warmed) << "an open panel is not warmed";
        panel->close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return fired(Signpost::warmEnd) == warmed + 1; }));
        EXPECT_EQ(fired(Signpost::warmBegin), fired(Signpost::warmEnd));
    }
}

// Kept open while the screens change, the panel follows its icon: an icon that shows up
// again within 25 looks takes the panel under it; one still gone after the 25th closes it.
TEST_F(PanelComposition, KeptOpenItWaitsTwentyFiveLooksForItsIconThenCloses) {
    panel->model.setKeepOpen(true);
    open();
    auto runLooks = [&](int count) {
        for (int i = 0; i < count && !looks.empty(); ++i) {
            auto step = std::move(looks.front());
            looks.pop_front();
            step();
        }
    };
    item->place.reset();
    panel->follow();
    runLooks(10);
    EXPECT_TRUE(panel->isOpen());
    item->place = QRect(300, 0, 24, 24);
    runLooks(1);
    EXPECT_TRUE(looks.empty());
    EXPECT_TRUE(panel->isOpen());
    EXPECT_EQ(window().pos(), panel->placement()->topLeft());
    EXPECT_EQ(window().x() + window().width() / 2, item->place->center().x());

    item->place.reset();
    panel->follow();
    runLooks(24);
    EXPECT_TRUE(panel->isOpen()) << "closed before its 25th look";
    runLooks(1);
    EXPECT_TRUE(looks.empty());
    EXPECT_FALSE(panel->isOpen());
    EXPECT_EQ(panel->closings(), 1);
}

// The screen's size changed under a window manager (a display's resolution set anew, the
// tray's icon moving with the screen's edge): a panel kept open is under its icon within
// 200 ms; a hidden one is prepared again for the new room.
TEST_F(PanelComposition, UnderOpenboxAResizedScreenMovesAKeptOpenPanelAndWarmsAHiddenOne) {
    using platform::trace::Signpost;
    using platform::trace::fired;
    testing::ScreenSize size;
    const auto [width, height] = size.now();
    testing::WindowManager openbox(std::getenv("DISPLAY"));
    ASSERT_TRUE(openbox.running()) << "openbox did not start (scripts/setup installs it)";
    // The screen as it was for the cases after this one, while openbox still runs to give
    // back the whole of it as the free part, and the application told.
    struct SizeBack {
        testing::ScreenSize& size;
        int width, height;
        ~SizeBack() {
            size.set(width, height);
            EXPECT_TRUE(QTest::qWaitFor([&] {
                return QGuiApplication::primaryScreen()->availableGeometry().size() == QSize(width, height);
            })) << "the screen is not given back";
        }
    } back{size, width, height};
    using namespace std::chrono_literals;
    panel->iconLater = [this](std::function<void()> step) { QTimer::singleShot(20ms, &window(), std::move(step)); };
    // The icon 280 px from the screen's right edge, where a tray keeps it.
    item->place = QRect(width - 280, 0, 24, 24);
    panel->model.setKeepOpen(true);
    ASSERT_NO_FATAL_FAILURE(open());
    auto underIcon = [&] {
        return window().isVisible() && window().x() + window().width() / 2 == item->place->center().x() &&
               QRect(window().pos(), window().size()).right() < QGuiApplication::primaryScreen()->geometry().right() + 1;
    };
    ASSERT_TRUE(QTest::qWaitFor(underIcon));

    struct Step {
        int width, height;
    };
    for (const Step step : {Step{1024, 700}, Step{width, height}}) {
        SCOPED_TRACE(std::to_string(step.width) + "x" + std::to_string(step.height));
        std::string why;
        item->place = QRect(step.width - 280, 0, 24, 24);
        QElapsedTimer since;
        since.start();
        ASSERT_TRUE(size.set(step.width, step.height, &why)) << why;
        ASSERT_TRUE(QTest::qWaitFor(underIcon, 5000))
            << "the panel stays at " << window().x() << "," << window().y() << " with its icon at "
            << item->place->x();
        EXPECT_LT(since.elapsed(), 200) << "ms until the panel was under its icon";
        EXPECT_TRUE(panel->isOpen());
        EXPECT_EQ(QGuiApplication::primaryScreen()->availableGeometry().size(), QSize(step.width, step.height))
            << "the application does not see the screen's new size";
    }

    // Hidden, once its warming after the close is done: the next change prepares it again.
    const auto warmed = fired(Signpost::warmEnd);
    panel->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window().isVisible() && fired(Signpost::warmEnd) > warmed; }));
    const auto before = fired(Signpost::warmEnd);
    std::string why;
    QElapsedTimer since;
    since.start();
    ASSERT_TRUE(size.set(1024, 700, &why)) << why;
    ASSERT_TRUE(QTest::qWaitFor([&] { return fired(Signpost::warmEnd) > before; }, 5000))
        << "the hidden panel is not prepared for the new screen";
    EXPECT_LT(since.elapsed(), 200) << "ms until the hidden panel was warmed";
}

}  // namespace panel_composition_test
}  // namespace
}  // namespace korvel::app
