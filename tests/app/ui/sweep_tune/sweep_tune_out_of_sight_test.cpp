// The Sweep Tune tone while the window leaves the user's sight: unmapped, minimised,
// behind the screen saver, asleep, or moved about by a window manager.
#include "tests/app/ui/sweep_tune/sweep_tune_window_fixture.h"
#include <set>

#include <QTimer>

#include "tests/app/window_manager_state.h"
#include "tests/app/x_pointer.h"

// korveld's own word on the session: whether a tone plays.
static std::optional<bool> daemonTonePlays(std::uint16_t port) {
    kt::HttpConnection http(port);
    auto reply = http.exchange("GET", "/sweep-tune");
    if (!reply || reply->status != 200) return std::nullopt;
    const auto doc = korvel::json::parse(reply->body);
    return doc.contains("tone") && !doc["tone"].is_null();
}

// A tone plays only while the window is in front of the user: unmapped by another client,
// minimised, behind the screen saver or with the computer going to sleep, the window stops
// it at once, and korveld's session says no tone plays; back in sight, Play starts it again.
TEST_F(SweepTuneWindowTest, TheToneStopsTheMomentTheWindowIsOutOfSight) {
    auto bus = kt::PrivateBus::start();
    ASSERT_TRUE(bus) << "dbus-daemon did not start";
    DesktopSession desktop(bus->address());
    std::string why;
    auto presence = korvel::platform::notify::SessionPresence::connect(
        [this](std::function<void()> job) { main.post(std::move(job)); }, {bus->address(), bus->address()}, &why);
    ASSERT_TRUE(presence) << why;
    presence->changed = [](bool seen) { SessionSeen::set(seen); };
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    const auto xid = static_cast<xcb_window_t>(window->winId());

    startAndApprove(-48);
    pickSegment("toneMode", 1);  // Hold
    setFrequency(1000);
    struct Case {
        const char* how;
        std::function<void()> hide, back;
    };
    const Case cases[] = {
        {"unmapped by another client", [&] { xcb_unmap_window(other, xid); xcb_flush(other); },
         [&] { xcb_map_window(other, xid); xcb_flush(other); }},
        {"minimised", [&] { window->showMinimized(); }, [&] { window->showNormal(); }},
        {"the screen saver shows", [&] { desktop.saver(true); }, [&] { desktop.saver(false); }},
        {"the computer goes to sleep", [&] { desktop.sleeping(true); }, [&] { desktop.sleeping(false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        ASSERT_TRUE(until([&] { return session().eligible(); }));
        ASSERT_TRUE(press("Play"));
        ASSERT_TRUE(until([&] { return tonePlays() && daemonTonePlays(daemon->port()) == true; }))
            << flow().message().value_or("");
        c.hide();
        ASSERT_TRUE(until([&] { return !session().eligible(); }, 5000)) << "the window still counts as seen";
        EXPECT_TRUE(until([&] { return daemonTonePlays(daemon->port()) == false; }, 5000)) << "korveld still plays";
        EXPECT_TRUE(until([&] { return !tonePlays(); }, 5000));
        EXPECT_TRUE(session().active()) << "only the tone goes: the session stays";
        c.back();
    }
    ASSERT_TRUE(until([&] { return session().eligible(); }));
    xcb_disconnect(other);
}

// korveld's own word on the session: whether it is active, and its fixes' ids.
static std::optional<std::pair<bool, std::vector<std::int64_t>>> daemonSession(std::uint16_t port) {
    kt::HttpConnection http(port);
    auto reply = http.exchange("GET", "/sweep-tune");
    if (!reply || reply->status != 200) return std::nullopt;
    const auto doc = korvel::json::parse(reply->body);
    std::vector<std::int64_t> ids;
    if (doc.contains("draft") && doc["draft"].is_object() && doc["draft"].contains("bells"))
        for (const auto& bell : doc["draft"]["bells"]) ids.push_back(bell["id"].get<std::int64_t>());
    return std::pair{doc["status"] == "active", ids};
}

// What a title bar or a pager asks of the window manager, sent over a connection of the
// test's own as client messages to the root window.
struct WindowManagerAsk {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ~WindowManagerAsk() { xcb_disconnect(c); }
    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    }
    void ask(xcb_window_t w, const char* type, std::uint32_t d0, std::uint32_t d1 = 0) {
        xcb_client_message_event_t e{};
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = w;
        e.type = atom(type);
        e.data.data32[0] = d0;
        e.data.data32[1] = d1;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&e));
        xcb_flush(c);
    }
    void minimise(xcb_window_t w) { ask(w, "WM_CHANGE_STATE", 3); }  // IconicState
    void activate(xcb_window_t w) { ask(w, "_NET_ACTIVE_WINDOW", 2); }  // as a pager asks
    void desktop(std::uint32_t n) { ask(xcb_setup_roots_iterator(xcb_get_setup(c)).data->root, "_NET_CURRENT_DESKTOP", n); }
};

struct SweepTuneUnderOpenbox : SweepTuneWindowTest {
    SweepTuneUnderOpenbox() { managed = true; }

    // The settings window on its Sound tab and, opened from its button, the Sweep Tune
    // sheet over it (the window the helpers drive), in place of the fixture's window.
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
    std::unique_ptr<settings::SettingsWindow> settings;
    QWidget* sheet = nullptr;
    void openSheetOverSettings() {
        window.reset();
        ASSERT_TRUE(until([&] { return !store->measurements.sweepTuneSource().session()->active(); }));
        settings = std::make_unique<settings::SettingsWindow>(store->settingsSource(), SettingsTab::sound, defaults, main);
        settings->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(settings.get(), 20000)) << settings->geometry().y() << "+" << settings->height();
        ASSERT_TRUE(click("sound.sweepTune", settings.get()));
        ASSERT_TRUE(until([&] { return (sheet = shown("sweepTune", settings.get())) != nullptr; }));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet, 20000));
        tuned = dynamic_cast<SweepTuneWindow*>(sheet);
        ASSERT_TRUE(tuned);
    }
    void TearDown() override {
        tuned = nullptr;
        settings.reset();
        SweepTuneWindowTest::TearDown();
    }

    // Two fixes marked in the window being tuned, and then a held tone at 1 kHz.
    std::vector<std::int64_t> markTwoFixes() {
        pickSegment("toneMode", 1);  // Hold
        for (double hz : {800.0, 1000.0, 1250.0, 2500.0, 3150.0, 4000.0}) {
            setFrequency(hz);
            const std::int64_t revision = session().state()->draftRevision;
            EXPECT_TRUE(click("mark"));
            EXPECT_TRUE(until([&] { return session().state()->draftRevision > revision; })) << flow().message().value_or("");
        }
        std::vector<std::int64_t> ids;
        for (const SweepTuneBell& bell : session().state()->draft->bells) ids.push_back(bell.id);
        EXPECT_EQ(ids.size(), 2u);
        return ids;
    }
    // Takes the window away as `hide` does: the tone stops at once (the figure is printed),
    // the window no longer counts as seen, and korveld's session stays active with `fixes`;
    // back through `back`, the session is as it was and a tone plays again.
    void leaveAndComeBack(const char* how, const std::vector<std::int64_t>& fixes, const std::function<void()>& hide,
                          const std::function<void()>& back) {
        SCOPED_TRACE(how);
        ASSERT_TRUE(until([&] { return session().eligible(); }));
        setFrequency(1000);
        ASSERT_TRUE(press("Play"));
        ASSERT_TRUE(until([&] { return tonePlays() && daemonTonePlays(daemon->port()) == true; }))
            << flow().message().value_or("");
        const auto asked = std::chrono::steady_clock::now();
        hide();
        ASSERT_TRUE(until([&] { return daemonTonePlays(daemon->port()) == false; }, 5000)) << "korveld still plays";
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
        std::printf("%s: the tone stopped %lld ms after the window left the screen\n", how, static_cast<long long>(ms.count()));
        EXPECT_FALSE(session().eligible()) << "the window still counts as seen";
        const auto kept = daemonSession(daemon->port());
        ASSERT_TRUE(kept);
        EXPECT_TRUE(kept->first) << "korveld's session ended";
        EXPECT_EQ(kept->second, fixes) << "the fixes were lost";
        EXPECT_TRUE(session().active());
        back();
        ASSERT_TRUE(until([&] { return session().eligible(); })) << "back on screen, the window does not count as seen";
        EXPECT_TRUE(tuned->isVisible());
        EXPECT_EQ(daemonSession(daemon->port()), kept);
        ASSERT_TRUE(press("Play"));
        EXPECT_TRUE(until([&] { return daemonTonePlays(daemon->port()) == true; })) << flow().message().value_or("");
        ASSERT_TRUE(press("Stop"));
        ASSERT_TRUE(until([&] { return daemonTonePlays(daemon->port()) == false; }));
    }
};

// Minimised from the window manager, unmapped by another client or left on another
// desktop, the window stops the tone at once and keeps the session with its fixes; back
// on screen it goes on where it was.
TEST_F(SweepTuneUnderOpenbox, TheSessionAndItsFixesOutliveTheWindowLeavingTheScreen) {
    WindowManagerAsk wm;
    ASSERT_FALSE(xcb_connection_has_error(wm.c));
    const auto xid = static_cast<xcb_window_t>(window->winId());
    startAndApprove(-48);
    const std::vector<std::int64_t> fixes = markTwoFixes();
    ASSERT_EQ(daemonSession(daemon->port())->second, fixes);
    leaveAndComeBack("minimised", fixes, [&] { wm.minimise(xid); }, [&] { wm.activate(xid); });
    leaveAndComeBack("minimised by korvel", fixes, [&] { window->showMinimized(); }, [&] { window->showNormal(); });
    leaveAndComeBack("on another desktop", fixes, [&] { wm.desktop(1); }, [&] { wm.desktop(0); });
    leaveAndComeBack("unmapped by another client", fixes, [&] { xcb_unmap_window(wm.c, xid); xcb_flush(wm.c); },
                     [&] { xcb_map_window(wm.c, xid); xcb_flush(wm.c); });
    // Cancel still ends it.
    ASSERT_TRUE(click("markCancel"));
    EXPECT_TRUE(until([&] { return daemonSession(daemon->port()) && !daemonSession(daemon->port())->first; }));
}

// The sheet over the settings window: the settings window minimised takes the sheet with
// it off the screen; the tone stops, the sheet stays, and so do the session and its fixes.
TEST_F(SweepTuneUnderOpenbox, TheSheetKeepsItsSessionWhileTheSettingsWindowIsMinimised) {
    ASSERT_NO_FATAL_FAILURE(openSheetOverSettings());
    QPointer<QWidget> alive(sheet);
    startAndApprove(-48);
    const std::vector<std::int64_t> fixes = markTwoFixes();
    WindowManagerAsk wm;
    const auto xid = static_cast<xcb_window_t>(settings->winId());
    leaveAndComeBack("the settings window minimised", fixes, [&] { wm.minimise(xid); }, [&] { wm.activate(xid); });
    EXPECT_TRUE(alive) << "the sheet was destroyed";
    leaveAndComeBack("the settings window minimised by korvel", fixes, [&] { settings->showMinimized(); },
                     [&] { settings->showNormal(); });
    EXPECT_TRUE(alive) << "the sheet was destroyed";
    // Closing the settings window still takes the sheet and its session.
    settings->close();
    EXPECT_TRUE(until([&] { return !alive && daemonSession(daemon->port()) && !daemonSession(daemon->port())->first; }));
    tuned = nullptr;
}

// Minimised while its tone plays, by the title-bar button of the sheet or of the settings
// window, or as a pager or xdotool asks: openbox minimises both, the tone stops, and the
// sheet and the settings window are still iconic a second later, every time. Then, while
// they are minimised, korveld turns dynamic bass on for another client: the settings
// window's Sound tab grows a row, and both still stay iconic; back, the window has grown.
TEST_F(SweepTuneUnderOpenbox, MinimisedWhileItsTonePlaysTheSheetAndSettingsStayMinimised) {
    ASSERT_NO_FATAL_FAILURE(openSheetOverSettings());
    startAndApprove(-48);
    pickSegment("toneMode", 1);  // Hold
    setFrequency(1000);
    WindowManagerAsk wm;
    korvel::app::testing::XPointer hand;
    ASSERT_TRUE(hand.ready()) << "the X server has no XTEST";
    const auto sheetId = static_cast<xcb_window_t>(sheet->winId());
    const auto settingsId = static_cast<xcb_window_t>(settings->winId());
    auto state = [&](xcb_window_t w) { return korvel::app::testing::wmState(wm.c, w).value_or(0); };
    auto both = [&](std::uint32_t wanted) { return state(sheetId) == wanted && state(settingsId) == wanted; };
    auto pressIconify = [&](xcb_window_t w) {
        ASSERT_TRUE(until([&] { return korvel::app::testing::frameAtRest(wm.c, w); })) << "openbox's frame never came to rest";
        const auto button = korvel::app::testing::openboxIconifyButton(wm.c, w);
        ASSERT_TRUE(button) << "no iconify button in the frame's title bar";
        hand.clickAt(*button, 1);
    };
    struct Case {
        const char* how;
        std::function<void()> minimise;
    };
    const Case cases[] = {
        {"the sheet's title-bar button", [&] { pressIconify(sheetId); }},
        {"the settings window's title-bar button", [&] { pressIconify(settingsId); }},
        {"asked as xdotool or a pager does", [&] { wm.minimise(sheetId); }},
    };
    // A second on, neither has come back.
    auto stayIconic = [&] {
        const bool back = until([&] { return !both(korvel::app::testing::kIconicState); }, 1000);
        EXPECT_FALSE(back) << "the sheet (WM_STATE " << state(sheetId) << ") or Settings (" << state(settingsId) << ") came back";
        return !back;
    };
    constexpr int kTimes = 10;
    int stayed = 0;
    for (int time = 0; time < kTimes; ++time) {
        const Case& c = cases[time % std::size(cases)];
        SCOPED_TRACE(std::string(c.how) + ", time " + std::to_string(time + 1));
        ASSERT_TRUE(until([&] { return session().eligible() && both(korvel::app::testing::kNormalState); }));
        ASSERT_TRUE(press("Play"));
        ASSERT_TRUE(until([&] { return tonePlays() && daemonTonePlays(daemon->port()) == true; })) << flow().message().value_or("");
        c.minimise();
        ASSERT_TRUE(until([&] { return both(korvel::app::testing::kIconicState); }, 5000)) << "openbox did not minimise both";
        ASSERT_TRUE(until([&] { return daemonTonePlays(daemon->port()) == false && !tonePlays(); }, 5000));
        stayed += stayIconic();
        wm.activate(sheetId);
    }
    EXPECT_EQ(stayed, kTimes);

    SCOPED_TRACE("the settings window's content grows while it is minimised");
    ASSERT_TRUE(until([&] { return session().eligible() && both(korvel::app::testing::kNormalState); }));
    ASSERT_TRUE(until([&] { return !settings->gliding(); }));
    const int before = settings->height();
    ASSERT_FALSE(shown("eq-option.dynamic-bass", settings.get()));
    pressIconify(sheetId);
    ASSERT_TRUE(until([&] { return both(korvel::app::testing::kIconicState); }, 5000));
    kt::HttpConnection http(daemon->port());
    const auto turned = http.exchange("POST", "/plugins/limiter", {{"Content-Type", "application/json"}}, R"({"dynamic_bass":true})");
    ASSERT_TRUE(turned && turned->status == 200) << (turned ? turned->body : "no answer");
    ASSERT_TRUE(until([&] { return settings->findChild<QWidget*>("eq-option.dynamic-bass") != nullptr; })) << "the row never came";
    EXPECT_TRUE(stayIconic());
    wm.activate(sheetId);
    ASSERT_TRUE(until([&] { return both(korvel::app::testing::kNormalState); }));
    EXPECT_TRUE(until([&] { return !settings->gliding() && settings->height() > before; }))
        << "back, the window keeps its old height " << settings->height();
    settings->close();
}

// The sheet opens as a sheet hangs from the settings window: centred across it, its frame's
// top at the top of the settings window's content, and it keeps that place through every
// step (the start, the level with and without the tone question, marking, the result) as
// its height follows each page, inside the screen. Read from the frames openbox drew, on a
// large screen and on a small one, each in a program of its own.
struct SweepTuneSheetPlace : SweepTuneUnderOpenbox {
    void expectTheSheetKeepsItsPlace(const char* size) {
        if (kt::ranInAFreshProcess({std::string("KORVEL_TEST_SCREEN=") + size})) return;
        const QSize screenSize = QGuiApplication::primaryScreen()->geometry().size();
        ASSERT_EQ(QString("%1x%2x24").arg(screenSize.width()).arg(screenSize.height()).toStdString(), size);
        ASSERT_NO_FATAL_FAILURE(openSheetOverSettings());
        WindowManagerAsk wm;
        const auto sheetId = static_cast<xcb_window_t>(sheet->winId());
        const auto settingsId = static_cast<xcb_window_t>(settings->winId());
        ASSERT_TRUE(until([&] { return korvel::app::testing::frameAtRest(wm.c, sheetId); }));
        const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
        const QRect over = *korvel::app::testing::frameRect(wm.c, settingsId);
        const QRect opened = *korvel::app::testing::frameRect(wm.c, sheetId);
        EXPECT_LE(std::abs(opened.center().x() - over.center().x()), 1) << "not centred across Settings";
        EXPECT_EQ(opened.top(), settings->geometry().top()) << "not at the top of Settings' content";
        // Every frame openbox shows from now on, read at each turn of the event loop.
        std::vector<QRect> frames;
        QTimer reader;
        QObject::connect(&reader, &QTimer::timeout, [&] {
            if (!korvel::app::testing::frameAtRest(wm.c, sheetId)) return;
            if (const auto now = korvel::app::testing::frameRect(wm.c, sheetId); now && (frames.empty() || frames.back() != *now))
                frames.push_back(*now);
        });
        reader.start(0);
        std::vector<std::pair<std::string, int>> steps;
        // The client's height as the X server has it.
        auto xHeight = [&] {
            auto* geometry = xcb_get_geometry_reply(wm.c, xcb_get_geometry(wm.c, sheetId), nullptr);
            const int h = geometry ? geometry->height : -1;
            std::free(geometry);
            return h;
        };
        auto step = [&](const char* name) {
            // The page's height taken by the X server, and openbox's frame around it read.
            ASSERT_TRUE(until([&] {
                const auto now = korvel::app::testing::frameRect(wm.c, sheetId);
                return xHeight() == tuned->height() && korvel::app::testing::frameAtRest(wm.c, sheetId) && now &&
                       !frames.empty() && frames.back() == *now;
            })) << name;
            steps.emplace_back(name, frames.back().height());
        };
        ASSERT_NO_FATAL_FAILURE(step("start"));
        beforeLowering = [&] { step("level"); };
        whileAsked = [&] { step("the tone question"); };
        startAndApprove(-48);
        ASSERT_NO_FATAL_FAILURE(step("mark"));
        pickSegment("markKind", 1);
        markAt({800.0, 1000.0, 1250.0});
        ASSERT_NO_FATAL_FAILURE(step("a fix marked"));
        ASSERT_TRUE(click("markNext"));
        ASSERT_TRUE(until([&] { return flow().step() == SweepTuneStep::result; }));
        ASSERT_NO_FATAL_FAILURE(step("result"));
        reader.stop();
        std::set<int> heights;
        for (const auto& [name, height] : steps) heights.insert(height);
        EXPECT_GE(heights.size(), 3u) << "the steps should differ in height";
        for (const QRect& frame : frames) {
            EXPECT_TRUE(free.contains(frame)) << "past the screen's edge: " << frame.x() << "," << frame.y() << " "
                                              << frame.width() << "x" << frame.height();
            // The place it opened at, unless a taller page would pass the screen's foot.
            const int top = std::min(opened.top(), free.bottom() + 1 - frame.height());
            EXPECT_EQ(frame.topLeft(), QPoint(opened.left(), top))
                << "moved to " << frame.x() << "," << frame.y() << " from " << opened.x() << "," << opened.y() << " at height "
                << frame.height();
        }
        std::printf("%s: Settings' frame at %d,%d; the sheet's at %d,%d through", size, over.x(), over.y(), opened.x(), opened.y());
        for (const auto& [name, height] : steps) std::printf(" %s (%d px)", name.c_str(), height);
        std::printf("\n");
        settings->close();
    }
};

TEST_F(SweepTuneSheetPlace, OnALargeScreen) { expectTheSheetKeepsItsPlace("1600x1000x24"); }
TEST_F(SweepTuneSheetPlace, OnASmallScreen) { expectTheSheetKeepsItsPlace("1366x768x24"); }
