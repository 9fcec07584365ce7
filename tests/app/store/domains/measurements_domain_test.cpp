// The measurements domain alone, over the domains of the draft (see `DraftDomains`) and the
// sound, plugin and remote domains it reads: the measurements are made once, on first use,
// the phone's over the room's; the Sweep Tune tone's stages are those on and not held off on
// the output, and each turns off alone; an AutoEq correction playing as the taste is offered
// only while the output has none; and the views answer nothing once the store is gone.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/json/coding.h"
#include "app/store/domains/measurements_domain.h"
#include "app/store/domains/sweep_tune_session.h"
#include "tests/app/store/domains/draft_domains.h"
#include "tests/app/store/domains/sound_domains.h"
#include "tests/app/store/preset_values.h"

using namespace korvel::app;
using korvel::app::testing::DraftDomains;
using korvel::app::testing::FakeStoreShared;
using korvel::app::testing::preset;
using korvel::app::testing::SoundDomains;

namespace {

struct Room : RoomMeasurement {
    bool runs = false;
    bool running() const override { return runs; }
};

// The domains the measurements read, over one fake of what they share.
struct Reads : DraftDomains {
    SoundDomains wired{shared, [] {}};
    SoundDomain& sound = wired.sound;
    PluginsDomain& chain = wired.chain;
    std::optional<std::int64_t> revision;
    int trials = 0;
    std::function<Task<void>(Executor::Duration)> finish;
    std::shared_ptr<Defaults> defaults;
    MeasurementsDomain::Around around() {
        return {sound, chain, presets, wired.remotes, [this] { return revision; }, [this] { ++trials; }, finish, defaults};
    }

    // A state's plugin settings, merged and shown as the merge does.
    void pluginsCame(const Plugins& daemon, std::int64_t at) {
        chain.showSettings(chain.settingsCame(daemon, at, [](SyncField) { return false; }));
    }
    void outputCame(OutputProfile profile) {
        sound.outputCame(std::move(profile), ++outputs);
        main.runUntilIdle();
        fake.shared->parked.clear();  // the curves the new output asks for are not the test's
        fake.shared->sent.clear();
    }
    std::int64_t outputs = 0;
};

struct MeasurementsAlone : ::testing::Test, Reads {
    MeasurementsDomain measurements{shared, around()};

    std::vector<std::string> stageIDs() {
        std::vector<std::string> ids;
        for (const SweepTuneStage& s : measurements.sweepTuneStages()) ids.push_back(s.id);
        return ids;
    }
};

Plugins everyStageOn() {
    Plugins p;
    p.crossfeed = CrossfeedSettings{Crossfeed::medium};
    p.limiter = Toggled{.enabled = true};  // not a stage the tone passes through
    p.loudness = Toggled{.enabled = true};
    p.widener = WidenerSettings{.enabled = true};
    p.convolver = ConvolverSettings{.enabled = true};
    p.tone = ToneSettings{.enabled = true};
    return p;
}

}  // namespace

TEST_F(MeasurementsAlone, TheMeasurementsAreMadeOnceOnFirstUseThePhonesOverTheRooms) {
    int rooms = 0, phones = 0;
    Room* made = nullptr;
    RoomMeasurement* phoneOver = nullptr;
    measurements.makers.room = [&](const ZovClient&, Executor::Duration) {
        ++rooms;
        auto room = std::make_unique<Room>();
        made = room.get();
        return room;
    };
    measurements.makers.phone = [&](const ZovClient&, RoomMeasurement& room, std::shared_ptr<Defaults>) {
        ++phones;
        phoneOver = &room;
        return std::make_unique<PhoneMeasurement>();
    };
    EXPECT_FALSE(measurements.measuring());  // asked before any is made: none is made to answer
    EXPECT_FALSE(measurements.sweepTuneActive());
    EXPECT_EQ(rooms, 0);

    PhoneMeasurement& phone = measurements.phone();
    EXPECT_EQ(&measurements.phone(), &phone);
    EXPECT_EQ(&measurements.room(), made);
    EXPECT_EQ(rooms, 1);
    EXPECT_EQ(phones, 1);
    EXPECT_EQ(phoneOver, made);
    made->runs = true;
    EXPECT_TRUE(measurements.measuring());

    // The room's trial tone reaches the store.
    ASSERT_TRUE(made->trialPlays);
    made->trialPlays();
    EXPECT_EQ(trials, 1);
}

TEST_F(MeasurementsAlone, ASweepTuneStateIsTakenAndOneThatDoesNotReadIsPassedOver) {
    measurements.sweepTuneCame(R"({"status":)");
    measurements.sweepTuneCame(R"({"status":"sideways"})");
    EXPECT_FALSE(measurements.sweepTuneActive());
    SweepTuneState state;
    state.status = SweepTuneState::Status::active;
    state.run = "run-1";
    state.version = 1;
    measurements.sweepTuneCame(json::write(state).dump());
    EXPECT_TRUE(measurements.sweepTuneActive());
    measurements.sweepTuneCame("[]");  // not a state: the session keeps its own
    EXPECT_TRUE(measurements.sweepTuneActive());
    state.status = SweepTuneState::Status::idle;
    ++state.version;
    measurements.sweepTuneCame(json::write(state).dump());
    EXPECT_FALSE(measurements.sweepTuneActive());
}

TEST_F(MeasurementsAlone, TheTonesStagesAreThoseOnAndNotHeldOffOnTheOutputAndEachTurnsOffAlone) {
    EXPECT_TRUE(measurements.sweepTuneStages().empty());  // no settings read yet
    pluginsCame(everyStageOn(), 1);
    EXPECT_EQ(measurements.sweepTuneStages(),
              (std::vector<SweepTuneStage>{{"crossfeed", "Crossfeed"},
                                           {"loudness", "Loudness compensation"},
                                           {"widener", "Speaker widener"},
                                           {"convolver", "Impulse response"},
                                           {"tone", "Tone"}}));
    OutputProfile speakers{.uid = "hdmi-1"};
    speakers.gated = {"crossfeed", "convolver"};  // held off on this kind of output
    outputCame(speakers);
    EXPECT_EQ(stageIDs(), (std::vector<std::string>{"loudness", "widener", "tone"}));

    outputCame(OutputProfile{.uid = "usb-1"});
    std::vector<std::string> left = {"crossfeed", "loudness", "widener", "convolver", "tone"};
    for (const std::string stage : {"widener", "crossfeed", "tone", "convolver", "loudness"}) {
        SCOPED_TRACE(stage);
        fake.shared->sent.clear();
        measurements.turnOffSweepTuneStage(stage);
        std::erase(left, stage);
        EXPECT_EQ(stageIDs(), left);  // shown off at once, the others kept
        main.runUntilIdle();
        EXPECT_FALSE(fake.shared->sent.empty()) << "the change is written to the daemon";
        fake.shared->parked.clear();
    }
    fake.shared->sent.clear();
    measurements.turnOffSweepTuneStage("limiter");  // never a stage: untouched
    main.runUntilIdle();
    EXPECT_TRUE(fake.shared->sent.empty());
    EXPECT_EQ(chain.plugins().peek()->limiter, (Toggled{.enabled = true}));
}

TEST_F(MeasurementsAlone, AnAutoEqCorrectionPlayingIsOfferedOnlyWhileTheOutputHasNone) {
    auto described = [](std::string id, std::optional<std::string> description) {
        Preset p = preset(std::move(id));
        p.description = std::move(description);
        return p;
    };
    presets.addListed(described("auto", "AutoEq correction for Studio 7"));
    presets.addListed(described("mine", "My own for Studio 7"));
    presets.addListed(described("bare", std::nullopt));
    struct Case {
        const char* what;
        const char* playing;
        std::optional<std::string> correction;
        bool offered;
    };
    const std::vector<Case> cases = {
        {"an AutoEq correction, none on the output", "auto", std::nullopt, true},
        {"the output has its own", "auto", "other", false},
        {"another description", "mine", std::nullopt, false},
        {"no description", "bare", std::nullopt, false},
    };
    EXPECT_FALSE(measurements.sweepTuneMigration());  // no output read yet
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        presets.choose(c.playing);
        ASSERT_EQ(presets.draft().peek()->id, c.playing);
        OutputProfile out{.uid = "usb-1"};
        out.correction = c.correction;
        outputCame(out);
        const std::optional<Preset> offered = measurements.sweepTuneMigration();
        EXPECT_EQ(offered.has_value(), c.offered);
        if (offered) {
            EXPECT_EQ(offered->id, "auto");
        }
    }

    // Taking it makes the playing preset the output's correction.
    presets.choose("auto");
    outputCame(OutputProfile{.uid = "usb-1"});
    SweepTuneSource source = measurements.sweepTuneSource();
    source.migrate();
    main.runUntilIdle();
    ASSERT_EQ(fake.shared->sent.size(), 1u);
    EXPECT_EQ(fake.shared->sent[0].method + " " + fake.shared->sent[0].url.path().toStdString(), "POST /outputs/usb-1");
    ASSERT_TRUE(fake.shared->sent[0].body);
    EXPECT_NE(fake.shared->sent[0].body->find(R"("correction":"auto")"), std::string::npos) << *fake.shared->sent[0].body;
}

TEST(MeasurementsGone, TheViewsAnswerNothingAndDoNothingOnceTheStoreIsGone) {
    auto reads = std::make_unique<Reads>();
    auto shared = std::make_unique<FakeStoreShared>(reads->main);
    auto measurements = std::make_unique<MeasurementsDomain>(*shared, reads->around());
    measurements->playingApps = [] { return std::vector<std::string>{"mpv"}; };
    reads->pluginsCame(everyStageOn(), 1);
    reads->outputCame(OutputProfile{.uid = "usb-1"});
    reads->presets.addListed(preset("a"));
    SweepTuneSource tune = measurements->sweepTuneSource();
    MeasureRoomSource room = measurements->measureRoomSource();
    EXPECT_FALSE(room.session);  // the stand-ins make none
    ASSERT_TRUE(tune.output());
    EXPECT_EQ(tune.stages().size(), 5u);
    EXPECT_TRUE(tune.session());
    EXPECT_EQ(room.output()->uid, "usb-1");
    EXPECT_TRUE(room.listed("a"));
    EXPECT_FALSE(room.listed("gone"));
    EXPECT_EQ(room.playing(), std::vector<std::string>{"mpv"});

    measurements.reset();
    shared.reset();  // the store ends
    reads->fake.shared->sent.clear();
    EXPECT_FALSE(tune.output());
    EXPECT_TRUE(tune.stages().empty());
    EXPECT_FALSE(tune.session());
    EXPECT_FALSE(room.output());
    EXPECT_TRUE(room.listed("gone"));  // a window that outlives the store closes nothing
    EXPECT_TRUE(room.playing().empty());
    tune.turnOffStage("tone");
    tune.migrate();
    reads->main.runUntilIdle();
    EXPECT_TRUE(reads->fake.shared->sent.empty());
    EXPECT_EQ(reads->chain.plugins().peek()->tone->enabled, true);
}
