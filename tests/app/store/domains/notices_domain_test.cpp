// The desktop notices, the notices domain alone, over a fake of what the domains share, the
// few domains it reads and notifiers that only say what they heard: the notifiers made once,
// on first need, reading the store when they ask; an answer reaching its notifier only for
// the latest notice of its kind; the user's switches and the wake from sleep passed on; and
// a notice kept off the screen while the panel is open or its kind is switched off.
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/runtime/virtual_executor.h"
#include "app/store/domains/notices_domain.h"
#include "app/store/domains/playback_domain.h"
#include "app/support/defaults.h"
#include "tests/app/fake_transport.h"
#include "tests/app/manual_clock.h"
#include "tests/app/run_task.h"
#include "tests/app/scripted_centre.h"
#include "tests/app/store/domains/fake_store_shared.h"
#include "tests/app/store/domains/sound_domains.h"

using namespace korvel::app;
using korvel::app::testing::FakeStoreShared;
using korvel::app::testing::FakeTransport;
using korvel::app::testing::ManualClock;
using korvel::app::testing::ScriptedCentre;

namespace {

// A gate that also says when a kind was switched off.
struct HeardGate final : NotificationGate {
    // The base takes its clock by reference, so the inputs must carry a clock that is set. The
    // fixture sets its own before any notifier is made.
    HeardGate(const ClippingNotifier::Inputs& in, std::vector<std::string>& heard)
        : NotificationGate(in.notifications, in.panelOpen, *in.clock), heard(heard) {}
    void switchedOff(NotificationKind kind) override {
        heard.push_back(std::string("off ") + kindName(kind));
        // The call still goes on to the real gate, which drops the delayed checks waiting for that
        // kind; noting it alone would change how the gate behaves.
        NotificationGate::switchedOff(kind);
    }
    std::vector<std::string>& heard;
};

struct HeardClipping final : ClippingNotifier {
    HeardClipping(Inputs given, std::vector<std::string>& heard)
        : in(std::move(given)), gate_(in, heard), heard(heard) {
        // In this constructor the name means the parameter, itself a reference to the fixture's
        // list, so the callback stays valid after the constructor has returned.
        openPanel = [&heard] { heard.push_back("clipping panel"); };
    }
    NotificationGate& gate() override { return gate_; }
    // Stands in for the rule on which outputs' clipping notices may show: only the key usb-1
    // passes. For a notice named clipping.usb-1 the key is the part after the dot, so
    // clipping.hdmi-2 is refused.
    bool showable(const std::string& key) override { return key == "usb-1"; }
    void follow() override { heard.push_back("clipping follow"); }
    void saw(const Clipping&) override {}
    void clear() override {}
    void acted() override { heard.push_back("clipping acted"); }
    void forget() override { heard.push_back("clipping forget"); }
    void woke() override { heard.push_back("clipping woke"); }
    // Must stay declared above the gate. Members are built in declaration order, and the gate is
    // built from these inputs after they have been moved in here.
    Inputs in;
    HeardGate gate_;
    std::vector<std::string>& heard;
};

struct HeardDevice final : DeviceNotifier {
    HeardDevice(Inputs given, std::vector<std::string>& heard) : in(std::move(given)), heard(heard) {}
    void follow() override { heard.push_back("device follow"); }
    void answered(const std::string& action, const std::optional<std::string>& uid) override {
        // A missing uid is written as a dash, so an answer without one still gives a line that can
        // be compared.
        heard.push_back("device " + action + " " + uid.value_or("-"));
    }
    void record(const std::string&) override {}
    Inputs in;
    std::vector<std::string>& heard;
};

struct HeardReminder final : ReminderNotifier {
    HeardReminder(Inputs given, std::vector<std::string>& heard) : in(std::move(given)), heard(heard) {}
    void followEnabled() override { heard.push_back("reminder follow"); }
    void switched(bool on) override { heard.push_back(std::string("reminder switched ") + (on ? "on" : "off")); }
    void check() override { heard.push_back("reminder check"); }
    void answered(const std::string& action, const std::optional<std::string>& offSince) override {
        heard.push_back("reminder " + action + " " + offSince.value_or("-"));
    }
    Inputs in;
    std::vector<std::string>& heard;
};

// Members are built from top to bottom, so the shared fake, the sound domains and playback have to
// stand above the notices domain, which takes references to them.
struct NoticesAlone : ::testing::Test {
    VirtualExecutor main;
    FakeStoreShared shared{main};
    FakeTransport fake;
    Observed<bool> enabled{false};
    // The callback only notes what was asked for. It doesn't change the observed value above, so a
    // request to turn on leaves that value false.
    std::vector<bool> enabledAsked;
    // What the headphone search answers: the models found, or a failure.
    std::optional<std::vector<Headphone>> found = std::vector<Headphone>{};
    korvel::app::testing::SoundDomains outputs{shared, [] {}};
    // These four are references into the sound domains, not copies. Setting the status here is
    // therefore what the notices domain sees as well.
    Observed<DeviceStatus>& status = outputs.status;
    SoundDomain& sound = outputs.sound;
    WindowsDomain& windows = outputs.windows;
    PluginsDomain& chain = outputs.chain;
    PlaybackDomain playback;
    NoticesDomain notices{shared, sound, chain, windows, playback,
                          NoticesDomain::Around{status, enabled, [this](bool on) { enabledAsked.push_back(on); },
                                                [this](std::string query) { return search(std::move(query)); }}};
    ManualClock clock;
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
    std::shared_ptr<ScriptedCentre> centre = std::make_shared<ScriptedCentre>();
    std::vector<std::string> heard;
    // Counts the clipping, device and reminder notifiers as they are made. Handing out the centre
    // is not counted.
    int made = 0;
    // These three stay null until the matching maker has run, so a test checks them or asks for
    // the notifier first. The domain owns the notifiers; these only look at them.
    HeardClipping* clipping = nullptr;
    HeardDevice* device = nullptr;
    HeardReminder* reminder = nullptr;

    // The makers and the clock are in place before the install, so whatever asks for a notifier or
    // a centre from then on gets the test's own.
    void SetUp() override {
        shared.answerWith(fake.transport());
        notices.makers.clipping = [this](ClippingNotifier::Inputs in) {
            ++made;
            auto notifier = std::make_unique<HeardClipping>(std::move(in), heard);
            // The plain pointer is taken while the unique pointer still holds the notifier,
            // because the return hands ownership away.
            clipping = notifier.get();
            return notifier;
        };
        notices.makers.device = [this](DeviceNotifier::Inputs in) {
            ++made;
            auto notifier = std::make_unique<HeardDevice>(std::move(in), heard);
            device = notifier.get();
            return notifier;
        };
        notices.makers.reminder = [this](ReminderNotifier::Inputs in) {
            ++made;
            auto notifier = std::make_unique<HeardReminder>(std::move(in), heard);
            reminder = notifier.get();
            return notifier;
        };
        notices.makers.centre = [this] { return std::shared_ptr<NotificationCentre>(centre); };
        notices.clock = &clock;
        notices.install(defaults);
    }
    Task<std::vector<Headphone>> search(std::string query) {
        // Noted before the failure below, so a search that throws is heard too.
        heard.push_back("search " + query);
        if (!found) throw std::runtime_error("the index cannot be read");
        // Hands out a copy, so a test can replace the models between two searches.
        co_return *found;
    }
    // Posts a notice of the kind through the notifiers' gate, as a notifier does; its question.
    std::string posted(NotificationKind kind, const std::string& id) {
        // The id serves as both identifier and category. The request fills in its own question, a
        // fresh one each time, which an answer has to bring back to count.
        NotificationRequest request = NotificationGate::request(id, id, "title", "body");
        // Asking for the gate makes the clipping notifier if there is none yet. The check that
        // always says yes keeps the notice applying throughout its hand-over.
        notices.clippingNotifier().gate().post(kind, request, [] { return true; }, nullptr);
        main.runUntilIdle();
        return request.info.at("question");
    }
    void outputIs(const char* uid, const char* name) {
        sound.outputCame(OutputProfile{.uid = uid, .name = name, .kind = OutputKind::headphones}, 1);
        main.runUntilIdle();
    }
};

}  // namespace

TEST_F(NoticesAlone, TheNotifiersAreMadeOnceOnFirstNeedAndReadTheStoreWhenTheyAsk) {
    EXPECT_EQ(made, 0);  // installing makes none
    notices.followOutput();
    // A second call that needs the clipping notifier finds the one already made, so the count
    // below stays at one.
    notices.userActed();
    ASSERT_TRUE(clipping);
    EXPECT_EQ(made, 1);
    EXPECT_FALSE(clipping->in.output());  // no output yet
    EXPECT_FALSE(clipping->in.panelOpen());
    windows.setPanelOpen(true);
    EXPECT_TRUE(clipping->in.panelOpen());

    outputIs("usb-1", "USB Audio");
    EXPECT_EQ(&notices.deviceNotifier(), &notices.deviceNotifier());
    EXPECT_EQ(made, 2);  // the device notifier shares the clipping notifier's gate
    EXPECT_EQ(device->in.gate, &clipping->gate());
    EXPECT_EQ(device->in.device(),
              (DeviceNotifier::Device{"usb-1", "USB Audio", OutputKind::headphones, false, false}));
    // The daemon's name of the device wins over the profile's; a device is a DAC only with
    // rates to set.
    DeviceStatus s;
    s.running = true;
    s.outputName = "Desk DAC";
    s.dac = true;
    // The status is set while both notifiers already exist. They hold functions rather than
    // values, so the next question gets the new name without either being made again.
    status.set(s);
    EXPECT_EQ(device->in.device()->name, "Desk DAC");
    // The status says DAC but has no rates yet, so the answer is still no; with 44100 and 48000
    // given below it turns to yes.
    EXPECT_FALSE(device->in.device()->dac);
    s.availableRates = std::vector<double>{44100, 48000};
    status.set(s);
    EXPECT_TRUE(device->in.device()->dac);
    EXPECT_EQ(clipping->in.output(),
              (ClippingNotifier::Output{"usb-1", "Desk DAC", OutputKind::headphones}));
    EXPECT_TRUE(clipping->in.running());

    // The reminder hears music only while the engine runs and the player says it plays.
    notices.checkReminder();
    ASSERT_TRUE(reminder);
    EXPECT_EQ(made, 3);
    EXPECT_FALSE(reminder->in.playing());
    playback.nowPlayingCame(R"({"title":"Song A","playing":true})");
    EXPECT_TRUE(reminder->in.playing());
    // The player still says it plays, so the engine stopping is the only thing that can turn the
    // answer to no.
    s.running = false;
    status.set(s);
    EXPECT_FALSE(reminder->in.playing());
    reminder->turnOn();
    EXPECT_EQ(enabledAsked, std::vector<bool>{true});
    // Only the three explicit calls reached a notifier. The new output, the status changes and the
    // player's report made no calls of their own, since the notifiers read those when they need
    // them.
    EXPECT_EQ(heard, (std::vector<std::string>{"clipping follow", "clipping acted", "reminder check"}));
}

TEST_F(NoticesAlone, TheDeviceNotifierOffersDacSyncUntilItIsOnAndFindsAModelOnlyWhenTheSearchDoes) {
    DeviceNotifier& notifier = notices.deviceNotifier();
    EXPECT_TRUE(notifier.dacSyncOffered());
    notifier.turnOnDacSync();
    ASSERT_TRUE(chain.plugins().peek() && chain.plugins().peek()->dacSync);
    EXPECT_EQ(chain.plugins().peek()->dacSync->enabled, true);
    EXPECT_FALSE(notifier.dacSyncOffered());

    using korvel::app::testing::run;
    found = std::vector<Headphone>{Headphone{.name = "HD 600", .source = "lab", .path = "lab/HD 600"}};
    EXPECT_TRUE(run(main, notifier.finds("HD 600")));
    found = std::vector<Headphone>{};
    EXPECT_FALSE(run(main, notifier.finds("Unknown")));
    found.reset();  // a failed search finds nothing, and fails nothing
    EXPECT_FALSE(run(main, notifier.finds("HD 650")));
    EXPECT_EQ(heard, (std::vector<std::string>{"search HD 600", "search Unknown", "search HD 650"}));
}

TEST_F(NoticesAlone, AnAnswerReachesItsNotifierOnlyForTheLatestNoticeOfItsKindAndOnlyOnce) {
    const std::string first = posted(NotificationKind::device, "device");
    const std::string latest = posted(NotificationKind::device, "device");
    const std::string reminded = posted(NotificationKind::reminder, "reminder");
    heard.clear();
    // A refused answer does not use up the latest question: the same action with the latest one
    // still gets through next.
    notices.notificationAnswered("device", "setUp", {{"question", first}, {"uid", "usb-1"}});  // an older notice
    EXPECT_TRUE(heard.empty());
    notices.notificationAnswered("device", "setUp", {{"question", latest}, {"uid", "usb-1"}});
    notices.notificationAnswered("device", "setUp", {{"question", latest}, {"uid", "usb-1"}});  // once
    // No notifier goes by this id, so nothing is heard and the reminder's question stays open for
    // the next line.
    notices.notificationAnswered("other", "setUp", {{"question", reminded}});
    notices.notificationAnswered("reminder", "turnOn", {{"question", reminded}, {"offSince", "1766000000.5"}});
    EXPECT_EQ(heard, (std::vector<std::string>{"device setUp usb-1", "reminder turnOn 1766000000.5"}));

    // A clipping notice is named for its output; only such a name answers the problem kind.
    heard.clear();
    std::string problem = posted(NotificationKind::problem, "clipping.usb-1");
    // The question is right but the id names no output, so nothing happens and the question can
    // still be answered under the full name below.
    notices.notificationAnswered("problem", "open", {{"question", problem}});
    EXPECT_TRUE(heard.empty());
    notices.notificationAnswered("clipping.usb-1", "open", {{"question", problem}});
    EXPECT_EQ(heard, std::vector<std::string>{"clipping panel"});
    ASSERT_TRUE(notices.notifications().peek());
    EXPECT_TRUE(notices.notifications().peek()->on(NotificationKind::problem));
    // The open answer used up the earlier question, so switching off from a notice needs a new
    // one.
    problem = posted(NotificationKind::problem, "clipping.usb-1");
    notices.notificationAnswered("clipping.usb-1", "off", {{"question", problem}});
    EXPECT_FALSE(notices.notifications().peek()->on(NotificationKind::problem));
    EXPECT_EQ(defaults->boolean("notificationsOn"), false);  // kept in the user's defaults
}

TEST_F(NoticesAlone, TheSwitchesAndTheWakeArePassedToTheNotifiersThatKeepThem) {
    const std::shared_ptr<Notifications>& switches = notices.notifications().peek();
    ASSERT_TRUE(switches);
    switches->set(NotificationKind::reminder, false);
    switches->set(NotificationKind::reminder, true);
    switches->set(NotificationKind::device, false);
    switches->set(NotificationKind::problem, false);
    switches->set(NotificationKind::problem, true);  // on again: the clipping seen is forgotten
    notices.computerWoke();
    // Switching a kind off reaches the gate first and then, for reminders, the notifier. Switching
    // on never reaches the gate. The wake gives the last two entries, one for clipping and one for
    // the reminder.
    EXPECT_EQ(heard, (std::vector<std::string>{"off reminder", "reminder switched off", "reminder switched on",
                                               "off device", "off problem", "clipping forget", "clipping woke",
                                               "reminder check"}));
}

TEST_F(NoticesAlone, ANoticeMayShowOnlyWithItsKindOnAndThePanelClosed) {
    struct Case {
        const char* id;
        bool panel;
        bool devicesOn;
        bool shows;
    };
    const std::vector<Case> cases = {
        {"device", false, true, true},        {"device", true, true, false},
        {"device", false, false, false},      {"reminder", false, true, true},
        {"reminder", true, true, false},      {"clipping.usb-1", true, true, true},  // the clipping notifier's own
        {"clipping.hdmi-2", false, true, false}, {"problem", true, true, true},
        {"unknown", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id + std::string(c.panel ? " panel open" : "") + (c.devicesOn ? "" : " devices off"));
        // Both switches are set afresh for every row, because the fixture lives through the whole
        // loop and a value left from the row before would decide the next.
        windows.setPanelOpen(c.panel);
        notices.notifications().peek()->set(NotificationKind::device, c.devicesOn);
        EXPECT_EQ(notices.notificationMayShow(c.id), c.shows);
    }
    // With the panel closed and reminders never switched off in this test, the open window alone
    // is what refuses the notice.
    windows.setPanelOpen(false);
    notices.clippingNotifier().gate().windowOpen = [] { return true; };  // a window of ours is open
    EXPECT_FALSE(notices.notificationMayShow("reminder"));
}
