// The store's notifiers: built once on first use over closures that read the store, told
// of clipping, the output, the switch and the user's notification switches.
#include <filesystem>

#include <gtest/gtest.h>

#include "app/runtime/continuous_clock.h"
#include "tests/app/recording_notifiers.h"
#include "tests/app/scripted_centre.h"
#include "tests/app/scripted_store.h"
#include "app/store/domains/health_domain.h"
#include "app/store/domains/notices_domain.h"
#include "app/store/domains/playback_domain.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/enabled_switch.h"
#include "app/store/state_merge.h"

using namespace korvel::app;
using korvel::app::testing::NotifierRecord;
using korvel::app::testing::FakeTransport;
using korvel::app::testing::ScriptedStore;

namespace {
struct StoreNotifiers : ScriptedStore {
    std::shared_ptr<NotifierRecord> record = std::make_shared<NotifierRecord>();
    void SetUp() override {
        ScriptedStore::SetUp();
        store->notices.makers = korvel::app::testing::recordingNotifiers(record);
    }
};
}  // namespace

TEST_F(StoreNotifiers, TheNotifiersAreBuiltOnceOnFirstUseAndShareTheClippingNotifiersGate) {
    EXPECT_EQ(record->built, 0);
    ReminderNotifier& reminder = store->notices.reminderNotifier();  // the clipping notifier first
    EXPECT_EQ(record->built, 2);
    EXPECT_EQ(&store->notices.reminderNotifier(), &reminder);
    DeviceNotifier& device = store->notices.deviceNotifier();
    EXPECT_EQ(&store->notices.deviceNotifier(), &device);
    EXPECT_EQ(record->built, 3);
    EXPECT_EQ(record->deviceInputs->gate, &store->notices.clippingNotifier().gate());
    EXPECT_EQ(record->reminderInputs->gate, &store->notices.clippingNotifier().gate());
}

TEST_F(StoreNotifiers, SwitchesTellTheGateTheReminderAndTheClippingNotifierWhatTheyNeed) {
    struct Case {
        NotificationKind kind;
        bool on;
        std::vector<std::string> told;
    };
    const std::vector<Case> cases = {
        {NotificationKind::problem, false, {"gate.switchedOff problem"}},
        {NotificationKind::problem, true, {"clipping.forget"}},
        {NotificationKind::reminder, false, {"gate.switchedOff reminder", "reminder.switched off"}},
        {NotificationKind::reminder, true, {"reminder.switched on"}},
        {NotificationKind::device, false, {"gate.switchedOff device"}},
        {NotificationKind::device, true, {}},
    };
    for (const Case& c : cases) {
        record->calls.clear();
        store->notices.notifications().peek()->set(c.kind, c.on);
        EXPECT_EQ(record->calls, c.told) << static_cast<int>(c.kind) << " " << c.on;
    }
    // A new switches object is followed too; the old one is no longer heard.
    auto old = store->notices.notifications().peek();
    store->notices.install(store->outside.defaults);
    record->calls.clear();
    store->notices.notifications().peek()->set(NotificationKind::device, false);
    EXPECT_EQ(record->calls, (std::vector<std::string>{"gate.switchedOff device"}));
}

TEST_F(StoreNotifiers, TheClosuresNameTheOutputByTheDeviceStatusAndOfferRerOdudOnlyWhenItCanTurnOn) {
    store->notices.deviceNotifier();
    auto device = record->deviceInputs->device;
    auto output = record->clippingInputs->output;
    DeviceStatus status;
    status.outputName = "USB Audio";
    store->stateMerge.setStatus(status);
    EXPECT_FALSE(device());  // no output profile: nothing, whatever the status names
    EXPECT_FALSE(output());
    store->sound.outputCame(OutputProfile{.uid = "usb-1", .name = "Profile name", .kind = OutputKind::headphones,
                                    .correction = "c1"}, std::nullopt);
    EXPECT_EQ(output(), (ClippingNotifier::Output{"usb-1", "USB Audio", OutputKind::headphones}));
    EXPECT_EQ(device(), (DeviceNotifier::Device{"usb-1", "USB Audio", OutputKind::headphones, true, false}));
    status.outputName.reset();
    status.availableRates = std::vector<double>{44100, 48000};
    status.dac = true;
    store->stateMerge.setStatus(status);
    EXPECT_EQ(device(), (DeviceNotifier::Device{"usb-1", "Profile name", OutputKind::headphones, true, true}));

    DeviceNotifier& notifier = store->notices.deviceNotifier();
    Plugins plugins;
    plugins.dacSync = DacSyncSettings{};
    store->plugins.showSettings(plugins);
    EXPECT_TRUE(notifier.dacSyncOffered());
    plugins.dacSync->enabled = true;
    store->plugins.showSettings(plugins);
    EXPECT_FALSE(notifier.dacSyncOffered());  // already on
    plugins.dacSync->enabled = false;
    store->plugins.showSettings(plugins);
    store->plugins.received({PluginInfo{.id = "dac-sync", .bypass = true}});
    EXPECT_FALSE(notifier.dacSyncOffered());  // hosted but bypassed
}

TEST_F(StoreNotifiers, ClippingEventsReachTheNotifierAndTheSwitchTheReminder) {
    const EQStore::Date at = EQStore::Date{} + std::chrono::hours(100);
    store->outside.clock = [at] { return at; };
    store->stateMerge.follow("clipping", R"({"clipped":3,"active":true})", std::nullopt);
    EXPECT_EQ(store->sound.clippingEvents().peek(), 1);
    EXPECT_EQ(store->sound.clippingAt().peek(), at);
    store->stateMerge.follow("clipping", R"({"clipped":3,"active":true})", std::nullopt);
    EXPECT_EQ(record->calls, (std::vector<std::string>{"clipping.saw", "clipping.saw"}));
    record->calls.clear();
    store->stateMerge.apply(EQState{.enabled = true}, false);  // the same value still reaches the reminder
    fake.shared->replies.push_back(FakeTransport::reply(200, "{}"));
    store->enabledSwitch().set(false);
    main.runUntilIdle();
    EXPECT_EQ(record->calls,
              (std::vector<std::string>{"reminder.followEnabled", "reminder.followEnabled", "clipping.acted"}));

    // The reminder hears music only while the engine runs and the player plays.
    auto playing = record->reminderInputs->playing;
    store->playback.adoptNowPlaying(NowPlayingFormat{.playing = true});
    EXPECT_FALSE(playing());
    DeviceStatus running;
    running.running = true;
    store->stateMerge.setStatus(running);
    EXPECT_TRUE(playing());
}

namespace {
// The timer, event and other anonymous descriptors this process has open: what a notifier's
// timers could leak. Files, pipes and sockets are left out, since a thread another case left
// behind may open or close one while this case counts.
std::size_t openDescriptors() {
    std::size_t n = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.starts_with("anon_inode:")) ++n;
    }
    return n;
}
}  // namespace

TEST(StoreReminder, AThousandSwitchOffsLeaveTheDescriptorsAndTimersWhereTheyStarted) {
    // The live notifiers on the application's own boot-time clock, as the program runs them.
    VirtualExecutor main;
    FakeTransport fake;
    ZovClient client;
    client.transport = fake.transport();
    auto centre = std::make_shared<korvel::app::testing::ScriptedCentre>();
    EQStore store(client, main);
    store.outside.log = [](const std::string&) {};
    store.notices.makers = NotifierMakers::live();
    store.notices.makers.centre = [centre]() -> std::shared_ptr<NotificationCentre> { return centre; };
    store.notices.install(store.outside.defaults);
    ASSERT_TRUE(store.notices.notifications().peek()->on(NotificationKind::reminder));
    NotificationGate& gate = store.notices.clippingNotifier().gate();
    BootTimeClock& clock = BootTimeClock::shared();

    // The first switch-off arms the day-later check: its timer is the one that stays.
    store.health.enabledCame(true);
    store.health.enabledCame(false);
    ASSERT_EQ(gate.pending(NotificationKind::reminder), 1u);
    const std::size_t descriptors = openDescriptors();
    const std::size_t armed = clock.armed();
    for (int i = 0; i < 1000; ++i) {
        store.health.enabledCame(true);
        store.health.enabledCame(false);
    }
    EXPECT_EQ(openDescriptors(), descriptors);
    EXPECT_EQ(clock.armed(), armed);
    EXPECT_EQ(gate.pending(NotificationKind::reminder), 1u);

    // Switched on for good, nothing of the reminder's stays armed.
    store.health.enabledCame(true);
    EXPECT_EQ(gate.pending(NotificationKind::reminder), 0u);
    EXPECT_EQ(clock.armed(), armed - 1);
    EXPECT_LE(openDescriptors(), descriptors);
}
