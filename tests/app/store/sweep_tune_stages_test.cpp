// The sound stages that colour Sweep Tune's test tone: which of them count as audible on
// the current output, and that turning one off writes only that stage's switch and keeps
// the rest of its settings.
#include <gtest/gtest.h>

#include "app/store/eq_store.h"
#include "app/store/domains/measurements_domain.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/sound_domain.h"
#include "tests/app/scripted_store.h"

using namespace korvel::app;
using korvel::app::testing::ScriptedStore;

namespace {
namespace sweep_tune_stages_test {

// Feeds plugin settings and an output straight into a scripted store, then reads which stages
// Sweep Tune lists and what is posted when one is turned off. The first test derives the list from
// settings and output alone. The second starts from all five stages on and follows a switch-off
// through the settings shown, the request sent and the list again. Requests stay parked until
// answered, so every case has to answer its own before the next begins.
struct SweepTuneStages : ScriptedStore {
    // All five stages are audible with these settings. The strength, file names and tilt are there
    // to be found again after a switch-off, which would lose them if it wrote a blank record.
    static Plugins allOn() {
        Plugins p;
        p.crossfeed = CrossfeedSettings{Crossfeed::light};
        p.loudness = Toggled{true, std::nullopt, std::nullopt};
        p.widener = WidenerSettings{true, SpeakerSetup::desktop, WidenerStrength::strong};
        p.convolver = ConvolverSettings{true, "ab12.wav", "Hall.wav"};
        p.tone = ToneSettings{};
        p.tone->enabled = true;
        p.tone->tilt = -1.5;
        return p;
    }
    // The order is kept as the store lists the stages, so comparing with a list checks the order
    // too.
    std::vector<std::string> ids() {
        std::vector<std::string> out;
        for (const SweepTuneStage& stage : store->measurements.sweepTuneStages()) out.push_back(stage.id);
        return out;
    }
    // `gated` holds the ids of stages held off on this output; they do not count even when their
    // own switch is on.
    void onOutput(std::vector<std::string> gated) {
        OutputProfile output;
        output.uid = "spk";
        output.gated = std::move(gated);
        store->sound.outputCame(output, std::nullopt);
    }
};

TEST_F(SweepTuneStages, OnlyStagesSwitchedOnAndNotHeldOffOnTheOutputCount) {
    struct Case {
        const char* name;
        std::function<void(Plugins&)> change;
        std::vector<std::string> gated;
        std::vector<std::string> expected;
    };
    // Crossfeed has no separate switch: the level off and no level both mean off. For loudness a
    // missing switch counts as off as well.
    const Case cases[] = {
        {"all on, no output", [](Plugins&) {}, {}, {"crossfeed", "loudness", "widener", "convolver", "tone"}},
        {"crossfeed off is off", [](Plugins& p) { p.crossfeed->level = Crossfeed::off; }, {}, {"loudness", "widener", "convolver", "tone"}},
        {"crossfeed level unset is off", [](Plugins& p) { p.crossfeed->level.reset(); }, {}, {"loudness", "widener", "convolver", "tone"}},
        {"loudness without its switch", [](Plugins& p) { p.loudness->enabled.reset(); }, {}, {"crossfeed", "widener", "convolver", "tone"}},
        {"held off on the output", [](Plugins&) {}, {"loudness", "widener"}, {"crossfeed", "convolver", "tone"}},
        {"widener and tone off", [](Plugins& p) { p.widener->enabled = false; p.tone->enabled = false; }, {}, {"crossfeed", "loudness", "convolver"}},
    };
    for (const Case& c : cases) {
        Plugins p = allOn();
        c.change(p);
        store->plugins.showSettings(p);
        // A case without gated stages gets no output at all, which also clears the one before.
        // Otherwise the loudness held off in the fifth case would still be missing in the sixth,
        // where it is expected.
        if (!c.gated.empty()) onOutput(c.gated);
        else store->sound.outputCame(std::nullopt, std::nullopt);
        EXPECT_EQ(ids(), c.expected) << c.name;
    }
    // The names shown.
    store->plugins.showSettings(allOn());
    store->sound.outputCame(std::nullopt, std::nullopt);
    std::vector<std::string> titles;
    for (const SweepTuneStage& stage : store->measurements.sweepTuneStages()) titles.push_back(stage.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Crossfeed", "Loudness compensation", "Speaker widener",
                                                "Impulse response", "Tone"}));
}

TEST_F(SweepTuneStages, TurningAStageOffWritesItsSwitchAndKeepsItsOtherSettings) {
    struct Case {
        const char* id;
        const char* posted;  // the start of the write sent
        std::function<bool(const Plugins&)> kept;
    };
    // The widener and convolver posts repeat their other settings, while crossfeed and loudness
    // send one key. For tone just the path is compared, and its tilt is checked in the store.
    const Case cases[] = {
        {"crossfeed", R"(POST /plugins/crossfeed {"level":"off"})", [](const Plugins& p) { return p.crossfeed->level == Crossfeed::off; }},
        {"loudness", R"(POST /plugins/loudness {"enabled":false})", [](const Plugins& p) { return p.loudness->enabled == false; }},
        {"widener", R"(POST /plugins/widener {"enabled":false,"setup":"desktop","strength":"strong"})",
         [](const Plugins& p) { return p.widener->enabled == false && p.widener->strength == WidenerStrength::strong; }},
        {"convolver", R"(POST /plugins/convolver {"enabled":false,"file":"ab12.wav","name":"Hall.wav"})",
         [](const Plugins& p) { return p.convolver->enabled == false && p.convolver->file == "ab12.wav" && p.convolver->name == "Hall.wav"; }},
        {"tone", "POST /plugins/tone", [](const Plugins& p) { return p.tone->enabled == false && p.tone->tilt == -1.5; }},
    };
    for (const Case& c : cases) {
        store->plugins.showSettings(allOn());
        // Earlier requests are dropped so that the last one sent is certain to belong to this
        // case.
        fake.shared->sent.clear();
        store->measurements.turnOffSweepTuneStage(c.id);
        main.runUntilIdle();
        // The write has not been answered at this point, so the settings must already show the
        // stage off without waiting for the daemon.
        EXPECT_TRUE(c.kept(*store->plugins.plugins().peek())) << c.id;
        ASSERT_FALSE(sent().empty()) << c.id;
        // A reverse search limited to position 0 finds the text only at the very start, so this is
        // a prefix test.
        EXPECT_EQ(sent().back().rfind(c.posted, 0), 0u) << c.id << ": " << sent().back();
        std::vector<std::string> left = ids();
        EXPECT_EQ(std::find(left.begin(), left.end(), c.id), left.end()) << c.id;
        // Answer every write so the next case starts with nothing in flight.
        while (!fake.shared->parked.empty()) answer(200, "{}");
    }
    // An unknown stage changes nothing.
    store->plugins.showSettings(allOn());
    fake.shared->sent.clear();
    // The limiter is not one of the listed stages, so the call must neither send a request nor
    // touch the settings shown.
    store->measurements.turnOffSweepTuneStage("limiter");
    main.runUntilIdle();
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(*store->plugins.plugins().peek(), allOn());
}

}  // namespace sweep_tune_stages_test
}  // namespace
