// The equaliser-off reminder over a scripted centre: the wall clock and the gate's
// continuous clock move together, as they do while the computer is awake.
#include <gtest/gtest.h>

#include "app/store/domains/reminder_notifier.h"
#include "tests/app/gated_notices.h"

using namespace korvel::app;

namespace {

constexpr double kDay = 86400;
constexpr double kWallOrigin = 1766000000.5;  // the wall clock when the manual clock reads 0

struct Reminding : korvel::app::testing::GatedNotices {
    bool enabled = false;
    bool playing = true;
    int turnedOn = 0;
    int panelOpened = 0;
    std::unique_ptr<LiveReminderNotifier> notifier;

    void SetUp() override { make(); }
    void make() {
        ReminderNotifier::Inputs in;
        in.gate = &gate;
        in.defaults = defaults;
        in.clock = [this] { return wall(clock.now()); };
        in.enabled = [this] { return enabled; };
        in.playing = [this] { return playing; };
        notifier = std::make_unique<LiveReminderNotifier>(in);
        notifier->turnOn = [this] { ++turnedOn; };
        notifier->openPanel = [this] { ++panelOpened; };
    }
    static ReminderNotifier::Date wall(double at) {
        return ReminderNotifier::Date(std::chrono::duration_cast<ReminderNotifier::Date::duration>(
            std::chrono::duration<double>(kWallOrigin + at)));
    }
    double wallNow() const { return kWallOrigin + clock.now(); }
    std::size_t reminders() const { return centre->added.size(); }
    // The store switches the reminders as the user does.
    void switchReminders(bool on) {
        service->set(NotificationKind::reminder, on);
        if (!on) gate.switchedOff(NotificationKind::reminder);
        notifier->switched(on);
    }
};

}  // namespace

TEST_F(Reminding, ADayOffWithMusicPlayingRemindsOnceWithThePeriodItBelongsTo) {
    const double off = wallNow();
    notifier->followEnabled();
    EXPECT_EQ(defaults->value("eqOffSince"), off);
    clock.advance(kDay - 1);
    EXPECT_EQ(reminders(), 0u);
    clock.advance(1);
    ASSERT_EQ(reminders(), 1u);
    const NotificationRequest& sent = centre->added[0];
    EXPECT_EQ(sent.identifier, "reminder");
    EXPECT_EQ(sent.category, "reminder");
    EXPECT_EQ(sent.title, "korvel is off");
    EXPECT_EQ(sent.body, "Your music is playing without your EQ.");
    EXPECT_EQ(sent.info.at("offSince"), "1766001000.5");
    EXPECT_TRUE(sent.info.count("question"));
    EXPECT_EQ(defaults->boolean("eqOffReminded"), true);

    // The same off period reminds no more, whatever happens.
    notifier->check();
    notifier->followEnabled();
    clock.advance(2 * kDay);
    notifier->check();
    EXPECT_EQ(reminders(), 1u);
}

TEST_F(Reminding, TheOffTimeTextIsTheShortestDecimalThatReadsBackWithAFraction) {
    const std::vector<std::pair<double, std::string>> cases = {
        {1766000000.0, "1766000000.0"},  // a whole number keeps ".0", never an exponent
        {1700000000.0, "1700000000.0"},
        {1766000000.5, "1766000000.5"},
        {1766012345.678, "1766012345.678"},
        {0.1, "0.1"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(LiveReminderNotifier::periodText(seconds), text);
        EXPECT_EQ(std::stod(text), seconds) << text;
    }
}

TEST_F(Reminding, ADayThatEndsInSilenceIsRemindedOfWhenMusicStarts) {
    playing = false;
    notifier->followEnabled();
    clock.advance(kDay + 60);
    EXPECT_EQ(reminders(), 0u);
    EXPECT_EQ(clock.timers(), 0u);  // nothing scheduled for a reminder that waits for music
    panel = true;  // nobody is reminded of what they are looking at
    playing = true;
    notifier->check();
    EXPECT_EQ(reminders(), 0u);
    panel = false;
    notifier->check();  // the store's check on a change of what plays
    EXPECT_EQ(reminders(), 1u);
}

TEST_F(Reminding, ACheckDueWithinASecondWaitsASecond) {
    defaults->set("eqOffSince", wallNow() - kDay + 0.25);
    notifier->check();
    clock.advance(0.99);
    EXPECT_EQ(reminders(), 0u);
    clock.advance(0.01);
    EXPECT_EQ(reminders(), 1u);
}

TEST_F(Reminding, SwitchingTheEqualiserOnEndsThePeriodAndVoidsItsCheck) {
    notifier->followEnabled();
    clock.advance(kDay);
    ASSERT_EQ(reminders(), 1u);
    enabled = true;
    notifier->followEnabled();
    EXPECT_FALSE(notifier->offSince());
    EXPECT_FALSE(defaults->boolean("eqOffReminded"));
    EXPECT_EQ(centre->removed, std::vector<std::string>{"reminder"});

    // A new period half a day later: the day counts from then.
    clock.advance(kDay / 2);
    enabled = false;
    notifier->followEnabled();
    clock.advance(kDay - 1);
    EXPECT_EQ(reminders(), 1u);
    clock.advance(1);
    EXPECT_EQ(reminders(), 2u);
}

TEST_F(Reminding, TurningRemindersOffAndOnAgainRestartsTheDay) {
    notifier->followEnabled();
    clock.advance(kDay / 2);
    switchReminders(false);
    EXPECT_EQ(gate.pending(NotificationKind::reminder), 0u);
    clock.advance(kDay / 4);
    switchReminders(true);
    EXPECT_EQ(defaults->value("eqOffSince"), wallNow());
    clock.advance(kDay - 1);
    EXPECT_EQ(reminders(), 0u);
    clock.advance(1);
    EXPECT_EQ(reminders(), 1u);
}

TEST_F(Reminding, APeriodStartedBeforeARestartKeepsItsStart) {
    defaults->set("eqOffSince", wallNow() - kDay + 10);
    make();  // the application started again
    notifier->followEnabled();
    EXPECT_EQ(defaults->value("eqOffSince"), wallNow() - kDay + 10);
    clock.advance(10);
    ASSERT_EQ(reminders(), 1u);
    EXPECT_EQ(centre->added[0].info.at("offSince"), "1765914610.5");
    // A value that is not a number is no start: the next off state starts a new one.
    defaults->set("eqOffSince", "yesterday");
    notifier->followEnabled();
    EXPECT_EQ(defaults->value("eqOffSince"), wallNow());
}

TEST_F(Reminding, AHandOverTheDesktopDropsIsTriedAgainAtTheNextCheck) {
    centre->holdAdds = true;
    notifier->followEnabled();
    clock.advance(kDay);
    ASSERT_EQ(reminders(), 1u);
    notifier->check();  // one hand-over at a time
    EXPECT_EQ(reminders(), 1u);
    panel = true;  // the panel opened meanwhile: the notice is taken back
    centre->heldAdds[0]();
    EXPECT_EQ(centre->removed, std::vector<std::string>{"reminder"});
    EXPECT_FALSE(defaults->boolean("eqOffReminded"));
    panel = false;
    centre->holdAdds = false;
    notifier->check();
    EXPECT_EQ(reminders(), 2u);
}

TEST_F(Reminding, AnswersActOnlyForTheCurrentPeriodExceptOffAndTheClick) {
    notifier->followEnabled();
    const std::string current = LiveReminderNotifier::periodText(wallNow());
    const std::string earlier = LiveReminderNotifier::periodText(wallNow() - kDay);
    struct Case {
        std::string action;
        std::optional<std::string> period;
        int turnedOn;
        bool reminded;
        int panelOpened;
        bool remindersOn;
    };
    const std::vector<Case> cases = {
        {"turnOn", current, 1, false, 0, true},
        {"turnOn", earlier, 0, false, 0, true},
        {"turnOn", std::nullopt, 0, false, 0, true},
        {"keepOff", current, 0, true, 0, true},
        {"keepOff", earlier, 0, false, 0, true},
        {"default", earlier, 0, false, 1, true},
        {"notAnAction", current, 0, false, 0, true},
        {"off", earlier, 0, false, 0, false},
    };
    for (const Case& c : cases) {
        turnedOn = 0;
        panelOpened = 0;
        defaults->set("eqOffReminded", nullptr);
        service->set(NotificationKind::reminder, true);
        notifier->answered(c.action, c.period);
        const std::string label = c.action + " " + c.period.value_or("none");
        EXPECT_EQ(turnedOn, c.turnedOn) << label;
        EXPECT_EQ(defaults->boolean("eqOffReminded").value_or(false), c.reminded) << label;
        EXPECT_EQ(panelOpened, c.panelOpened) << label;
        EXPECT_EQ(service->on(NotificationKind::reminder), c.remindersOn) << label;
    }
    // With the equaliser on, no answer switches it on.
    service->set(NotificationKind::reminder, true);
    notifier->answered("turnOn", current);
    EXPECT_EQ(turnedOn, 1);
    turnedOn = 0;
    enabled = true;
    notifier->answered("turnOn", current);
    EXPECT_EQ(turnedOn, 0);
}
