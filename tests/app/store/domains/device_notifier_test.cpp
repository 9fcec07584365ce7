// The new-device question over a scripted centre: which outputs are asked about, how the
// answers lead on to the Outputs settings or the headphone picker.
#include <gtest/gtest.h>

#include "app/runtime/virtual_executor.h"
#include "app/store/domains/device_notifier.h"
#include "tests/app/gated_notices.h"

using namespace korvel::app;
using Device = DeviceNotifier::Device;

namespace {

// `found` is taken by value, so the coroutine keeps its own copy and a later change of the
// fixture's flag cannot alter a search already begun.
Task<bool> answer(bool found) { co_return found; }

struct Asking : korvel::app::testing::GatedNotices {
    VirtualExecutor main;
    std::optional<Device> device;
    bool onboarding = false;
    bool offered = false;
    bool found = true;
    std::vector<std::string> did;  // what the answers opened or switched
    std::vector<std::string> searched;
    // Declared last, so it is destroyed first, while the device, the flags and the lists its
    // callbacks reach through `this` still exist.
    std::unique_ptr<LiveDeviceNotifier> notifier;

    void SetUp() override {
        defaults->set("devicesAsked", std::vector<std::string>{"BuiltInSpeakerDevice"});  // not the first run
        DeviceNotifier::Inputs in;
        in.gate = &gate;
        in.defaults = defaults;
        // Read through a callback, so a test changes the output by setting `device` and then
        // calling `follow()`, as `plug` does.
        in.device = [this] { return device; };
        in.main = &main;
        notifier = std::make_unique<LiveDeviceNotifier>(in);
        notifier->onboarding = [this] { return onboarding; };
        notifier->dacSyncOffered = [this] { return offered; };
        notifier->turnOnDacSync = [this] { did.push_back("dacSync"); };
        notifier->finds = [this](std::string name) {
            searched.push_back(name);
            return answer(found);
        };
        notifier->openOutputs = [this] { did.push_back("outputs"); };
        // "-" records that no search text was passed, which tells an unfiltered picker from one
        // opened on a device's name.
        notifier->openHeadphones = [this](std::optional<std::string> search) {
            did.push_back("headphones " + search.value_or("-"));
        };
    }
    // Sets the device before `follow()`, which reads it back through the callback. The clock is
    // not moved, so the caller decides whether the output stays long enough to be asked about.
    void plug(std::optional<Device> d) {
        device = std::move(d);
        notifier->follow();
    }
    // The output goes and comes back, and stays.
    void replug(const Device& d) {
        // Passing through no output makes this a new arrival even when `d` is the current device
        // already.
        plug(std::nullopt);
        plug(d);
        clock.advance(LiveDeviceNotifier::settle);
    }
    std::vector<std::string> asked() const { return defaults->texts("devicesAsked").value_or(std::vector<std::string>{}); }
    // Answers the newest request with the uid it carries, so one must have been added before.
    // Running `main` afterwards lets the name search finish before a test looks at `did`.
    void answerWith(const std::string& action) {
        notifier->answered(action, centre->added.back().info.at("uid"));
        main.runUntilIdle();
    }
};

// No kind, not corrected and not a DAC: the plain case that gets the general question.
const Device kUnknown{"usb-7", "Studio Out", std::nullopt, false, false};

}  // namespace

TEST_F(Asking, TheFirstRunAndTheOnboardingRecordTheOutputWithoutAsking) {
    // Removing the list `SetUp` stored is what makes this a first run.
    defaults->set("devicesAsked", nullptr);
    plug(kUnknown);
    EXPECT_EQ(asked(), std::vector<std::string>{"usb-7"});
    onboarding = true;
    // The list exists again by now, so only `onboarding` keeps this DAC from being asked about.
    plug(Device{"usb-8", "Desk DAC", std::nullopt, false, true});
    EXPECT_EQ(asked(), (std::vector<std::string>{"usb-7", "usb-8"}));
    // Far past the three seconds, so a question that was merely delayed would show here.
    clock.advance(10);
    EXPECT_TRUE(centre->added.empty());
    EXPECT_EQ(clock.timers(), 0u);
}

TEST_F(Asking, OnlyTheOutputThatStaysThreeSecondsIsAskedAbout) {
    plug(Device{"usb-1", "One", std::nullopt, false, false});
    clock.advance(1);
    plug(Device{"usb-2", "Two", std::nullopt, false, false});
    clock.advance(1);
    plug(kUnknown);
    // Each change starts the wait over. The outputs come at 0, 1 and 2 seconds, so at 4.9 the last
    // has stayed only 2.9 and nothing is asked; at 5.0 it is. "One" and "Two" are not recorded
    // either, as the list below shows.
    clock.advance(2.9);
    EXPECT_TRUE(centre->added.empty());
    clock.advance(0.1);
    ASSERT_EQ(centre->added.size(), 1u);
    EXPECT_EQ(centre->added[0].info.at("uid"), "usb-7");
    EXPECT_EQ(asked(), (std::vector<std::string>{"BuiltInSpeakerDevice", "usb-7"}));
    // Asked once: it coming back asks nothing.
    plug(std::nullopt);
    plug(kUnknown);
    clock.advance(10);
    EXPECT_EQ(centre->added.size(), 1u);
}

TEST_F(Asking, WhichOutputsAreAskedAboutAndHow) {
    struct Case {
        Device device;
        bool offered;
        std::string category;  // empty: recorded without a question
        std::string title;
        std::string body;
    };
    const std::string unknownBody = "Say whether it is headphones or speakers, and korvel can correct its sound.";
    const std::string dacBody = "Tell korvel what you listen on.";
    // The rows share one notifier and one growing list of asked devices, so each needs its own
    // uid. `offered` is what turns a DAC's category from "device.dac" into "device.dacSync"; the
    // title and body stay the same.
    const std::vector<Case> cases = {
        {{"usb-a", "Studio Out", std::nullopt, false, false}, false, "device", "Set up Studio Out?", unknownBody},
        {{"usb-b", "Desk DAC", OutputKind::headphones, false, true}, false, "device.dac", "New DAC: Desk DAC", dacBody},
        {{"usb-c", "Desk DAC", OutputKind::speakers, false, true}, true, "device.dacSync", "New DAC: Desk DAC", dacBody},
        {{"usb-d", "Desk DAC", std::nullopt, true, true}, true, "", "", ""},           // corrected
        {{"usb-e", "Cans", OutputKind::headphones, false, false}, false, "", "", ""},  // its kind is known
        {{"BuiltInHeadphones", "Jack", std::nullopt, false, true}, false, "", "", ""},
        {{"usb-f", "", std::nullopt, false, false}, false, "", "", ""},  // nameless
    };
    for (const Case& c : cases) {
        const std::size_t before = centre->added.size();
        offered = c.offered;
        plug(c.device);
        clock.advance(LiveDeviceNotifier::settle);
        const auto list = asked();
        // Checked before the category, because a device is recorded whether or not it leads to a
        // question.
        EXPECT_NE(std::find(list.begin(), list.end(), c.device.uid), list.end()) << c.device.uid;
        if (c.category.empty()) {
            EXPECT_EQ(centre->added.size(), before) << c.device.uid;
            // Nothing was added for this row, so `added.back()` would be an earlier row's request.
            continue;
        }
        ASSERT_EQ(centre->added.size(), before + 1) << c.device.uid;
        const NotificationRequest& sent = centre->added.back();
        EXPECT_EQ(sent.identifier, "device");
        EXPECT_EQ(sent.category, c.category) << c.device.uid;
        EXPECT_EQ(sent.title, c.title) << c.device.uid;
        EXPECT_EQ(sent.body, c.body) << c.device.uid;
        EXPECT_EQ(sent.info.at("uid"), c.device.uid);
    }
}

TEST_F(Asking, AnOutputNotAskedAboutIsConsideredAgainNextTime) {
    // Device questions switched off: nothing waits and nothing is recorded.
    service->set(NotificationKind::device, false);
    plug(kUnknown);
    EXPECT_EQ(clock.timers(), 0u);
    service->set(NotificationKind::device, true);
    // The panel open when it settles: not recorded either.
    plug(std::nullopt);
    plug(kUnknown);
    // Set after the output came but before the wait ends, so it is the state at the end of the
    // wait that counts.
    panel = true;
    clock.advance(LiveDeviceNotifier::settle);
    EXPECT_TRUE(centre->added.empty());
    // The panel opens while the question is handed over: it is taken back and forgotten.
    panel = false;
    centre->holdAdds = true;
    replug(kUnknown);
    ASSERT_EQ(centre->added.size(), 1u);
    panel = true;
    // Completes the held add with the panel now open. The request already counts in `added`, so
    // taking it back shows in `removed` instead, and the uid leaves the list.
    centre->heldAdds[0]();
    EXPECT_EQ(centre->removed, std::vector<std::string>{"device"});
    EXPECT_EQ(asked(), std::vector<std::string>{"BuiltInSpeakerDevice"});
    // The next time it comes, it is asked about.
    panel = false;
    centre->holdAdds = false;
    replug(kUnknown);
    // `added` keeps the withdrawn request, so two means exactly one new question.
    EXPECT_EQ(centre->added.size(), 2u);
}

TEST_F(Asking, SetUpLeadsToThePickerForHeadphonesAndToTheOutputsSettingsOtherwise) {
    // Headphones with a known kind are asked about only as a DAC.
    const Device cans{"usb-h", "Desk Cans", OutputKind::headphones, false, true};
    struct Case {
        bool found;
        std::string opened;
    };
    for (const Case& c : std::vector<Case>{{true, "headphones Desk Cans"}, {false, "headphones -"}}) {
        did.clear();
        found = c.found;
        plug(cans);
        clock.advance(LiveDeviceNotifier::settle);
        answerWith("setUp");
        EXPECT_EQ(did, std::vector<std::string>{c.opened});
        EXPECT_EQ(notifier->picking, "usb-h");
        // The first pass recorded "usb-h"; without this reset the second would ask nothing and
        // `answerWith` would answer the old request.
        defaults->set("devicesAsked", std::vector<std::string>{"BuiltInSpeakerDevice"});
        plug(std::nullopt);
    }
    // The name is searched in both passes; only the result decides whether the picker opens with
    // it.
    EXPECT_EQ(searched, (std::vector<std::string>{"Desk Cans", "Desk Cans"}));

    // A device of no kind: the Outputs settings, and once it is marked as headphones
    // there, the picker.
    did.clear();
    found = true;
    plug(kUnknown);
    clock.advance(LiveDeviceNotifier::settle);
    answerWith(kDefaultNotificationAction);
    EXPECT_EQ(did, std::vector<std::string>{"outputs"});
    Device marked = kUnknown;
    marked.kind = OutputKind::headphones;
    // The same uid with a new kind and no unplugging between: the change of kind alone leads on to
    // the picker.
    plug(marked);
    main.runUntilIdle();
    EXPECT_EQ(did, (std::vector<std::string>{"outputs", "headphones Studio Out"}));
}

TEST_F(Asking, TheOtherAnswers) {
    const Device dac{"usb-d", "Desk DAC", std::nullopt, false, true};
    struct Case {
        std::string action;
        bool offered;
        bool current;  // the answered device is still the output
        std::vector<std::string> did;
        bool devicesOn;
    };
    const std::vector<Case> cases = {
        {"dacSync", true, true, {"dacSync"}, true},
        {"dacSync", false, true, {}, true},  // sync is on already
        {"dacSync", true, false, {}, true},
        {"setUp", false, false, {"outputs"}, true},
        {"notNow", false, true, {}, true},
        {"off", false, true, {}, false},
    };
    for (const Case& c : cases) {
        did.clear();
        defaults->set("devicesAsked", std::vector<std::string>{"BuiltInSpeakerDevice"});
        service->set(NotificationKind::device, true);
        // Sync is on offer while the question is asked and takes the row's value only afterwards.
        // The second row therefore shows that the offer is looked at again when the answer comes.
        offered = true;
        replug(dac);
        ASSERT_FALSE(centre->added.empty());
        offered = c.offered;
        // The clock does not move after this, so no question about the new output is added and
        // `answerWith` still answers for "usb-d".
        if (!c.current) plug(kUnknown);
        answerWith(c.action);
        EXPECT_EQ(did, c.did) << c.action;
        EXPECT_EQ(service->on(NotificationKind::device), c.devicesOn) << c.action;
        const auto list = asked();
        EXPECT_NE(std::find(list.begin(), list.end(), "usb-d"), list.end()) << c.action;  // never asked again
    }
}
