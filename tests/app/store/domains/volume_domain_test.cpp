// The output's volume, the volume domain alone: the wait before the panel says the volume
// cannot be read, a raise soon after choosing a preset, the engine-gain readout and the
// rules that keep or drop it, and the volume keys' bursts, over a fake of what the domains
// share and a scripted transport.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/runtime/virtual_executor.h"
#include "app/store/domains/volume_domain.h"
#include "tests/app/fake_transport.h"
#include "tests/app/store/domains/fake_store_shared.h"

using namespace korvel::app;
using namespace std::chrono_literals;
using korvel::app::testing::FakeStoreShared;
using korvel::app::testing::FakeTransport;

namespace {

struct VolumeAlone : ::testing::Test {
    VirtualExecutor main;
    FakeTransport fake;
    FakeStoreShared shared{main};
    Observed<DeviceStatus> status;
    Observed<std::optional<OutputProfile>> output;
    bool plain = true;
    std::int64_t stateRevision = -1;
    VolumeDomain volumes{shared, VolumeDomain::Around{status, output, [this] { return plain; },
                                                      [this] { return stateRevision; }}};

    VolumeAlone() {
        shared.answerWith(fake.transport());
        OutputProfile dac;
        dac.uid = "usb-1";
        output.set(dac);
    }
    static Volume at(double db, std::string device = "dac", bool software = false) {
        return Volume{.db = db, .minDb = -60, .maxDb = 0, .software = software, .settable = true, .device = device};
    }
    // The daemon answers the engine-gain read with a preamp cutting `cutDb`, at `revision`.
    void readGain(double cutDb, std::int64_t revision) {
        fake.shared->replies.push_back(FakeTransport::reply(
            200, R"({"headroom":{"preamp_db":)" + std::to_string(-cutDb) + R"(,"trim_db":0}})",
            {{"Korvel-Revision", std::to_string(revision)}}));
        volumes.readEngineGain();
        main.runUntilIdle();
    }
};

EQState stateAt(std::int64_t revision, bool enabled) {
    EQState s;
    s.revision = revision;
    s.enabled = enabled;
    return s;
}

}  // namespace

TEST_F(VolumeAlone, AnUnreadVolumeIsToldAfterTheWaitAndAReadableOneEndsIt) {
    DeviceStatus unread;
    unread.volumeRead = VolumeRead::unread;
    status.set(unread);
    volumes.followUnread();
    main.advance(1900ms);
    EXPECT_FALSE(volumes.volumeUnreadShown().peek());
    main.advance(100ms);
    EXPECT_TRUE(volumes.volumeUnreadShown().peek());
    EXPECT_TRUE(volumes.volumeRowShown());  // the row shows, to say so
    volumes.pushed(at(-20, "dac", true));  // a software volume reads whatever the device says
    EXPECT_FALSE(volumes.volumeUnreadShown().peek());
    EXPECT_TRUE(volumes.volumeRowShown());
    volumes.lost();
    volumes.restartUnread();  // a new connection waits again from the start
    main.advance(1s);
    EXPECT_FALSE(volumes.volumeUnreadShown().peek());
    EXPECT_FALSE(volumes.volumeRowShown());
}

TEST_F(VolumeAlone, OnlyARaiseOnTheSameOutputSoonAfterAPresetCounts) {
    struct Case {
        const char* what;
        Volume next;
        std::chrono::seconds after;
        bool raised;
    };
    const std::vector<Case> cases = {
        {"up within 30 s", at(-10), 30s, true},
        {"up later", at(-10), 31s, false},
        {"down", at(-30), 0s, false},
        {"up on another device", at(-10, "hdmi"), 0s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        volumes.outputChanged();
        volumes.pushed(at(-20));
        volumes.presetChosen("usb-1");
        shared.date += c.after;
        volumes.pushed(c.next);
        EXPECT_EQ(volumes.raisedAfterPreset().peek(), c.raised);
        shared.date -= c.after;
    }
    // A raise reads the engine gain; another output forgets it.
    main.runUntilIdle();
    EXPECT_EQ(fake.sentLines(), std::vector<std::string>{"GET /state"});
    volumes.pushed(at(-20));
    volumes.presetChosen("usb-1");
    volumes.pushed(at(-10));
    ASSERT_TRUE(volumes.raisedAfterPreset().peek());
    volumes.outputChanged();
    EXPECT_FALSE(volumes.raisedAfterPreset().peek());
    EXPECT_FALSE(volumes.presetChanged());
}

TEST_F(VolumeAlone, TheEngineGainShowsOnlyWhatTheUserHearsAndSurvivesOnlyTheSwitchOff) {
    readGain(3, 7);
    ASSERT_TRUE(volumes.engineGain().peek());
    EXPECT_DOUBLE_EQ(volumes.engineGain().peek()->cutDb, 3);
    EXPECT_EQ(volumes.engineGain().peek()->revision, 7);
    stateRevision = 8;
    readGain(4, 7);  // older than the state shown: dropped
    EXPECT_FALSE(volumes.engineGain().peek());
    readGain(4, 8);
    plain = false;  // a solo or a compare plays
    readGain(5, 8);
    EXPECT_FALSE(volumes.engineGain().peek());
    plain = true;
    volumes.measuring = [] { return true; };
    readGain(5, 8);
    EXPECT_FALSE(volumes.engineGain().peek());
    volumes.measuring = {};

    // Switched off with a readout shown: carried over the state that follows, once.
    readGain(6, 8);
    volumes.enabledChanged(false);
    EXPECT_TRUE(volumes.offPending());
    volumes.stateCame(stateAt(9, false));
    ASSERT_TRUE(volumes.engineGain().peek());
    EXPECT_EQ(volumes.engineGain().peek()->revision, 9);
    EXPECT_FALSE(volumes.offPending());
    volumes.stateCame(stateAt(9, false));  // no newer: kept
    EXPECT_TRUE(volumes.engineGain().peek());
    volumes.stateCame(stateAt(10, false));
    EXPECT_FALSE(volumes.engineGain().peek());

    // An unreadable volume event changes nothing.
    volumes.pushed(at(-20));
    EXPECT_ANY_THROW(volumes.volumeCame(R"({"db":)"));
    EXPECT_EQ(volumes.volume().peek(), at(-20));
}

TEST_F(VolumeAlone, TheVolumeKeysMoveOnlyASoftwareVolumeAndEachBurstIsCountedOnce) {
    std::vector<AnalyticsEvent> captured;
    shared.usage().capture = [&](const AnalyticsEvent& e) { captured.push_back(e); };
    volumes.pushed(at(-20));
    volumes.pressVolumeKey(VolumeKey::up, false);  // the device's own volume: its own keys
    EXPECT_EQ(volumes.volume().peek(), at(-20));
    EXPECT_EQ(volumes.keyPresses().peek(), 0);

    volumes.pushed(at(-20, "dac", true));
    for (int i = 0; i < 3; ++i) {
        volumes.pressVolumeKey(VolumeKey::down, false);
        main.advance(1s);
    }
    EXPECT_LT(volumes.volume().peek()->db, -20);
    EXPECT_TRUE(volumes.volumePending().peek().db);  // the presses after the first wait for its write
    EXPECT_TRUE(volumes.volumeSender().peek());
    EXPECT_EQ(volumes.keyPresses().peek(), 3);
    EXPECT_TRUE(captured.empty());
    main.advance(2s);
    EXPECT_EQ(captured, (std::vector<AnalyticsEvent>{{"volume_keys_used", {{"presses", 3}}}}));
    EXPECT_EQ(volumes.keyPresses().peek(), 0);
}
