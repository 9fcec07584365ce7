// The notifications service, its gate and the clipping notifier, over a scripted centre
// and a clock that stands for the boot-time clock; and the gate's minute's wait over the
// executors' steady clock, with a suspend that only the boot-time clock counts.
#include <gtest/gtest.h>

#include "app/runtime/virtual_executor.h"
#include "app/store/domains/clipping_notifier.h"
#include "app/store/domains/notification_gate.h"
#include "tests/app/gated_notices.h"
#include "tests/app/virtual_boot_clock.h"

using namespace korvel::app;
using korvel::app::testing::ManualClock;
using korvel::app::testing::ScriptedCentre;

namespace {

struct Gated : korvel::app::testing::GatedNotices {

    NotificationRequest device(const std::string& title = "New output") {
        return NotificationGate::request("device", "device", title, "body", {{"uid", "usb-1"}});
    }
};

}  // namespace

TEST_F(Gated, SwitchesLiveInTheDefaultsAndTellOnlyRealChanges) {
    for (NotificationKind kind : {NotificationKind::problem, NotificationKind::device, NotificationKind::reminder})
        EXPECT_TRUE(service->on(kind)) << kindName(kind);  // a fresh installation has every kind on
    std::vector<std::pair<NotificationKind, bool>> told;
    service->switched = [&](NotificationKind kind, bool on) { told.emplace_back(kind, on); };
    service->set(NotificationKind::device, true);  // unchanged: written, not told
    service->set(NotificationKind::device, false);
    EXPECT_EQ(defaults->boolean("notificationsDevices"), false);
    EXPECT_EQ(told, (std::vector<std::pair<NotificationKind, bool>>{{NotificationKind::device, false}}));
    defaults->set("notificationsReminders", "no");  // not a flag: on
    EXPECT_TRUE(service->on(NotificationKind::reminder));
}

TEST_F(Gated, OnlyTheNewestPermissionReadSetsWhatIsKnownAndAllowAsksOnce) {
    centre->holdReads = true;
    service->status(nullptr);
    service->status(nullptr);
    ASSERT_EQ(centre->heldReads.size(), 2u);
    centre->heldReads[1](NotificationPermission::denied);
    centre->heldReads[0](NotificationPermission::authorized);  // overtaken: ignored
    EXPECT_EQ(service->known(), NotificationPermission::denied);

    centre->holdReads = false;
    centre->permission = NotificationPermission::notDetermined;
    defaults->set("notificationsPostponed", true);
    service->allow();
    EXPECT_EQ(centre->authorizationRequests, 1);
    EXPECT_EQ(service->known(), NotificationPermission::authorized);
    EXPECT_FALSE(defaults->boolean("notificationsPostponed"));
    service->allow();  // decided: only read again
    EXPECT_EQ(centre->authorizationRequests, 1);
    EXPECT_FALSE(service->asking());
}

TEST_F(Gated, NothingShowsWhileThePanelOrAWindowIsOpenOrTheKindIsOff) {
    struct Case {
        const char* what;
        bool panel, window, kindOn;
        NotificationPermission permission;
        bool posted;
    };
    const Case cases[] = {
        {"allowed", false, false, true, NotificationPermission::authorized, true},
        {"panel open", true, false, true, NotificationPermission::authorized, false},
        {"window open", false, true, true, NotificationPermission::authorized, false},
        {"kind off", false, false, false, NotificationPermission::authorized, false},
        {"denied", false, false, true, NotificationPermission::denied, false},
    };
    for (const Case& c : cases) {
        centre->added.clear();
        panel = c.panel;
        gate.windowOpen = [&c] { return c.window; };
        service->set(NotificationKind::device, c.kindOn);
        centre->permission = c.permission;
        int made = 0, dropped = 0;
        gate.send(NotificationKind::device, nullptr, [&] { ++dropped; }, [&]() -> std::optional<NotificationRequest> {
            ++made;
            return device();
        });
        EXPECT_EQ(centre->added.size(), c.posted ? 1u : 0u) << c.what;
        EXPECT_EQ(made, c.posted ? 1 : 0) << c.what;  // nothing is built for a notice that can't show
        EXPECT_EQ(dropped, 0) << c.what;
    }
}

TEST_F(Gated, ANoticeThatStoppedApplyingDuringItsHandOverIsWithdrawnAndDropped) {
    centre->holdAdds = true;
    int dropped = 0;
    gate.send(NotificationKind::device, nullptr, [&] { ++dropped; }, [&] { return std::optional(device()); });
    ASSERT_EQ(centre->heldAdds.size(), 1u);
    panel = true;  // the user opened the panel meanwhile
    centre->heldAdds[0]();
    EXPECT_EQ(centre->removed, std::vector<std::string>{"device"});
    EXPECT_EQ(dropped, 1);
}

TEST_F(Gated, AHungHandOverHoldsTheNextOneUpForAMinuteOnTheClockThatCountsSuspend) {
    centre->holdAdds = true;  // the first hand-over never ends
    std::vector<bool> results;
    gate.post(NotificationKind::device, device("first"), nullptr, [&](bool ok) { results.push_back(ok); });
    centre->holdAdds = false;
    gate.post(NotificationKind::device, device("second"), nullptr, [&](bool ok) { results.push_back(ok); });
    ASSERT_EQ(centre->added.size(), 1u);
    clock.advance(59);
    EXPECT_EQ(centre->added.size(), 1u);
    // The computer sleeps: the boot-time clock moves on a whole minute, the steady clock
    // hardly at all. The wait is over when it wakes.
    clock.advance(1);
    ASSERT_EQ(centre->added.size(), 2u);
    EXPECT_EQ(centre->added[1].title, "second");
    EXPECT_EQ(results, std::vector<bool>{true});
    EXPECT_EQ(clock.timers(), 0u);
}

// The same minute's wait on the executors' steady clock and a boot-time clock over it: a
// time asleep counts towards the minute, before or after time awake, so a gate waiting on
// the steady clock alone would still be holding the second notice when the computer wakes.
TEST(GateOverASuspend, TheMinutesWaitForAHungHandOverCountsTheTimeAsleep) {
    struct Case {
        const char* what;
        int awake;   // seconds passing on the steady clock
        int asleep;  // seconds the computer sleeps, counted only by the boot-time clock
        bool sleepsFirst;
        bool handedOver;
    };
    const Case cases[] = {
        {"a suspend of a minute", 0, 60, true, true},
        {"half awake, then half asleep", 30, 30, false, true},
        {"half asleep, then half awake", 30, 30, true, true},
        {"a suspend a second short", 0, 59, true, false},
        {"asleep, then awake a second short", 29, 30, true, false},
        {"awake a second short", 59, 0, false, false},
        {"a minute awake", 60, 0, false, true},
    };
    for (const Case& c : cases) {
        VirtualExecutor main;
        korvel::app::testing::VirtualBootClock clock{main};
        auto defaults = std::make_shared<MemoryDefaults>();
        auto centre = std::make_shared<ScriptedCentre>();
        auto service =
            std::make_shared<Notifications>(defaults, [centre] { return std::shared_ptr<NotificationCentre>(centre); });
        NotificationGate gate{[service] { return service; }, [] { return false; }, clock};
        centre->holdAdds = true;  // the first hand-over never ends
        gate.post(NotificationKind::device, NotificationGate::request("device", "device", "first", "body"), nullptr,
                  nullptr);
        centre->holdAdds = false;
        gate.post(NotificationKind::device, NotificationGate::request("device", "device", "second", "body"), nullptr,
                  nullptr);
        main.runUntilIdle();
        ASSERT_EQ(centre->added.size(), 1u) << c.what;
        const auto steady = main.now();
        if (c.sleepsFirst) clock.suspend(c.asleep);
        main.advance(std::chrono::seconds(c.awake));
        if (!c.sleepsFirst) clock.suspend(c.asleep);
        main.runUntilIdle();
        EXPECT_EQ(main.now() - steady, std::chrono::seconds(c.awake)) << c.what;
        ASSERT_EQ(centre->added.size(), c.handedOver ? 2u : 1u) << c.what;
        EXPECT_EQ(centre->added.back().title, c.handedOver ? "second" : "first") << c.what;
        EXPECT_EQ(clock.timers(), c.handedOver ? 0u : 1u) << c.what;
    }
}

TEST_F(Gated, ASecondPostBeforeTheFirstHandOverEndsReplacesItAndOnlyTheLatestReaches) {
    centre->holdAdds = true;
    gate.post(NotificationKind::device, device("first"), nullptr, nullptr);
    bool firstEnded = false;
    // Posted while the first waits: a third post takes the identifier over before the
    // second's turn comes, so the second hands nothing over.
    gate.post(NotificationKind::device, device("second"), nullptr, [&](bool) { firstEnded = true; });
    gate.post(NotificationKind::device, device("third"), nullptr, nullptr);
    centre->holdAdds = false;
    centre->heldAdds[0]();
    ASSERT_EQ(centre->added.size(), 2u);
    EXPECT_EQ(centre->added[1].title, "third");
    EXPECT_TRUE(firstEnded);
    EXPECT_TRUE(centre->removed.empty());  // the newer post holds the identifier
}

TEST_F(Gated, AnAnswerCountsOnceAndOnlyForTheLatestNoticeOfItsKind) {
    const auto first = device();
    gate.post(NotificationKind::device, first, nullptr, nullptr);
    const auto second = device();
    gate.post(NotificationKind::device, second, nullptr, nullptr);
    EXPECT_EQ(second.info.at("question").size(), 36u);
    EXPECT_EQ(second.info.at("question"), QString::fromStdString(second.info.at("question")).toUpper().toStdString());
    EXPECT_FALSE(gate.answer(NotificationKind::device, first.info));
    EXPECT_FALSE(gate.answer(NotificationKind::device, {}));
    EXPECT_FALSE(gate.answer(NotificationKind::reminder, second.info));
    EXPECT_TRUE(gate.answer(NotificationKind::device, second.info));
    EXPECT_FALSE(gate.answer(NotificationKind::device, second.info));
    EXPECT_EQ(NotificationGate::request("x", "c", "t", "b", {{"question", "mine"}}).info.at("question"), "mine");
}

TEST_F(Gated, DelayedChecksRunOnlyWhileTheirKindIsOn) {
    int ran = 0;
    service->set(NotificationKind::device, false);
    gate.after(NotificationKind::device, 3, [&] { ++ran; });
    EXPECT_EQ(gate.pending(NotificationKind::device), 0u);
    service->set(NotificationKind::device, true);
    gate.after(NotificationKind::device, 3, [&] { ++ran; });
    gate.switchedOff(NotificationKind::device);
    gate.after(NotificationKind::device, 3, [&] { ++ran; });
    clock.advance(3);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(gate.pending(NotificationKind::device), 0u);
}

namespace {

struct Clipped : Gated {
    std::optional<ClippingNotifier::Output> output = ClippingNotifier::Output{"usb-1", "USB DAC", OutputKind::headphones};
    double awakeOffset = 0;  // the awake clock stops while the computer sleeps
    std::unique_ptr<LiveClippingNotifier> notifier;
    void SetUp() override {
        ClippingNotifier::Inputs in;
        in.notifications = [this] { return service; };
        in.defaults = defaults;
        in.uptime = [this] { return clock.now(); };
        in.awake = [this] { return clock.now() - awakeOffset; };
        in.output = [this] { return output; };
        in.panelOpen = [this] { return panel; };
        in.running = [] { return true; };
        in.clock = &clock;
        defaults->set("clippingNotifiedAt", 1.7e9);  // an older build's record
        notifier = std::make_unique<LiveClippingNotifier>(in);
    }
    void clipAt(const std::vector<double>& offsets) {
        double at = 0;
        for (double t : offsets) {
            clock.advance(t - at);
            at = t;
            notifier->saw(Clipping{.active = true});
        }
    }
};

}  // namespace

TEST_F(Clipped, ThreeReportsASecondApartWithinTenSecondsPostOneNotice) {
    struct Case {
        std::vector<double> reports;
        bool posted;
    };
    const Case cases[] = {
        {{0, 0.5, 1.2}, false},       // 0.5 s is not recorded
        {{0, 0.5, 1.2, 2.2}, true},
        {{0, 5, 10.5}, false},        // the first has aged out
        {{0, 5, 10}, true},
    };
    for (const Case& c : cases) {
        SetUp();
        centre->added.clear();
        clipAt(c.reports);
        ASSERT_EQ(centre->added.size(), c.posted ? 1u : 0u) << c.reports.size();
        if (!c.posted) continue;
        EXPECT_EQ(centre->added[0].identifier, "clipping.usb-1");
        EXPECT_EQ(centre->added[0].category, "problem");
        EXPECT_EQ(centre->added[0].title, "Sound is clipping on USB DAC");
        EXPECT_EQ(centre->added[0].body, "Open korvel to turn it down a little.");
    }
    notifier->saw(Clipping{.active = true});  // the same episode: nothing more
    EXPECT_EQ(centre->added.size(), 1u);
    EXPECT_EQ(LiveClippingNotifier::title(std::nullopt, OutputKind::headphones), "Sound is clipping on your headphones");
    EXPECT_EQ(LiveClippingNotifier::title(std::nullopt, std::nullopt), "Sound is clipping on your speakers");
}

TEST_F(Clipped, SomeoneLookingEndsTheEpisodeWithoutANoticeUntilTenAwakeMinutesPass) {
    panel = true;
    clipAt({0, 1, 2});
    panel = false;
    clock.advance(1);
    clipAt({0, 1, 2});
    EXPECT_TRUE(centre->added.empty());
    // A sleep of twenty minutes does not count towards the ten awake minutes.
    clock.advance(1200);
    awakeOffset += 1200;
    clipAt({0, 1, 2});
    EXPECT_TRUE(centre->added.empty());
    clock.advance(600);
    clipAt({0, 1, 2});
    EXPECT_EQ(centre->added.size(), 1u);
}

TEST_F(Clipped, TheNoticeGoesAfterFiveQuietMinutesOrWhenTheOutputStaysAway) {
    clipAt({0, 1, 2});
    ASSERT_EQ(centre->added.size(), 1u);
    clock.advance(200);
    notifier->saw(Clipping{.active = true});  // moves the quiet time on
    clock.advance(250);
    EXPECT_TRUE(centre->removed.empty());
    clock.advance(50);
    EXPECT_EQ(centre->removed, std::vector<std::string>{"clipping.usb-1"});

    // Back within two seconds keeps it; away for two takes it.
    notifier->acted();
    clipAt({0, 1, 2});
    ASSERT_EQ(centre->added.size(), 2u);
    output = ClippingNotifier::Output{"speakers", "", OutputKind::speakers};
    notifier->follow();
    clock.advance(1);
    output = ClippingNotifier::Output{"usb-1", "USB DAC", OutputKind::headphones};
    notifier->follow();
    clock.advance(5);
    EXPECT_EQ(centre->removed.size(), 1u);
    output = std::nullopt;
    notifier->follow();
    clock.advance(2);
    EXPECT_EQ(centre->removed.size(), 2u);
}

TEST_F(Clipped, TheOlderBuildsRecordOfItsLastNoticeIsRemovedFromTheDefaults) {
    EXPECT_EQ(defaults->value("clippingNotifiedAt"), std::nullopt);
}

TEST_F(Clipped, ClearTakesAwayClippingNoticesLeftFromAnEarlierRun) {
    centre->shown = {"clipping.old-dac", "device"};
    notifier->clear();
    EXPECT_EQ(centre->removed, std::vector<std::string>{"clipping.old-dac"});
}
