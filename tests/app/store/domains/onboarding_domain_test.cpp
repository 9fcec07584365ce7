// The first run's side of the store, the onboarding domain alone with the domains of the
// draft (see `DraftDomains`) and the output's: a kind given before the engine reported its
// output kept, the newest one, and saved with the first output that comes unless it is that
// output's kind already; a kind given once an output is there saved at once; a starter
// preset chosen only from the list; the install succeeding only with a preset made; and the
// capture check told of a failed tap only by the engine's error.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/store/domains/onboarding_domain.h"
#include "tests/app/run_task.h"
#include "tests/app/store/domains/draft_domains.h"
#include "tests/app/store/domains/sound_domains.h"
#include "tests/app/store/preset_values.h"

using namespace korvel::app;
using korvel::app::testing::band;
using korvel::app::testing::preset;

namespace {

struct OnboardingAlone : ::testing::Test, korvel::app::testing::DraftDomains {
    // What the install of a headphone's correction makes: a preset, or none.
    std::optional<Preset> installed;
    std::vector<std::string> asked;
    korvel::app::testing::SoundDomains outputs{shared, [] {}};
    Observed<DeviceStatus>& status = outputs.status;
    SoundDomain& sound = outputs.sound;
    WindowsDomain& windows = outputs.windows;
    OnboardingDomain onboarding{
        shared, presets, choices, sound, windows,
        OnboardingDomain::Around{[this](std::string query) -> Task<std::vector<Headphone>> {
                                     asked.push_back("search " + query);
                                     co_return std::vector<Headphone>{Headphone{.name = query, .path = "lab/" + query}};
                                 },
                                 [this](Headphone headphone) -> Task<std::optional<Preset>> {
                                     asked.push_back("install " + headphone.path);
                                     co_return installed;
                                 },
                                 {}, status}};

    // The engine reports its output, as the daemon's state carries it.
    void outputCame(std::optional<OutputProfile> profile, std::int64_t revision) {
        sound.outputCame(profile, revision);
        main.runUntilIdle();
    }
    // The output changes the user asked for, as sent.
    std::vector<std::string> kindsSent() {
        std::vector<std::string> out;
        for (const std::string& line : sent())
            if (line.starts_with("POST /outputs/")) out.push_back(line);
        return out;
    }
};

}  // namespace

TEST_F(OnboardingAlone, AKindGivenBeforeTheOutputWaitsAndTheNewestIsSavedWithTheFirstOutput) {
    onboarding.setKind(OutputKind::speakers);
    onboarding.setKind(OutputKind::headphones);  // the user changed their mind
    EXPECT_EQ(onboarding.kindWaiting(), OutputKind::headphones);
    EXPECT_FALSE(onboarding.output());
    EXPECT_EQ(shared.logged,
              std::vector<std::string>{"onboarding: the output's kind waits for the engine to report its output"});
    EXPECT_TRUE(kindsSent().empty());

    outputCame(OutputProfile{.uid = "usb-1"}, 1);
    EXPECT_EQ(kindsSent(), std::vector<std::string>{R"(POST /outputs/usb-1 {"kind":"headphones"})"});
    EXPECT_FALSE(onboarding.kindWaiting());
    ASSERT_TRUE(onboarding.output());
    EXPECT_EQ(onboarding.output()->uid, "usb-1");

    // The output goes and another comes already of the kind waiting: nothing to save.
    outputCame(std::nullopt, 2);
    onboarding.setKind(OutputKind::speakers);
    outputCame(OutputProfile{.uid = "hdmi-2", .kind = OutputKind::speakers}, 3);
    EXPECT_FALSE(onboarding.kindWaiting());
    EXPECT_EQ(kindsSent().size(), 1u);
    outputCame(OutputProfile{.uid = "usb-1"}, 4);  // nothing waits: an output coming saves nothing
    EXPECT_EQ(kindsSent().size(), 1u);
}

TEST_F(OnboardingAlone, AKindGivenWithAnOutputThereIsSavedAtOnce) {
    outputCame(OutputProfile{.uid = "usb-1", .kind = OutputKind::headphones}, 1);
    onboarding.setKind(OutputKind::speakers);
    EXPECT_FALSE(onboarding.kindWaiting());
    EXPECT_TRUE(shared.logged.empty());
    EXPECT_EQ(kindsSent(), std::vector<std::string>{R"(POST /outputs/usb-1 {"kind":"speakers"})"});
}

TEST_F(OnboardingAlone, AStarterIsChosenOnlyFromTheListAndCountsAsTheUsersChoice) {
    presets.addListed(preset("warm", {band(100, 3)}));
    presets.addListed(preset("bright", {band(8000, 2)}));
    onboarding.select("missing");
    EXPECT_EQ(onboarding.chosen(), 0);
    EXPECT_FALSE(onboarding.selected());
    onboarding.select("bright");
    EXPECT_EQ(onboarding.chosen(), 1);
    EXPECT_EQ(onboarding.selected(), preset("bright", {band(8000, 2)}));
    EXPECT_EQ(onboarding.presets().size(), 2u);
    EXPECT_EQ(sent(), std::vector<std::string>{R"(POST /presets/select {"id":"bright"})"});
}

TEST_F(OnboardingAlone, TheInstallSucceedsOnlyWithAPresetMadeAndATapFailureIsTheEnginesOwn) {
    using korvel::app::testing::run;
    const auto hits = run(main, onboarding.search("HD 600"));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_FALSE(run(main, onboarding.install(hits[0])));
    installed = preset("hd600", {band(100, -2)});
    EXPECT_TRUE(run(main, onboarding.install(hits[0])));
    EXPECT_EQ(asked, (std::vector<std::string>{"search HD 600", "install lab/HD 600", "install lab/HD 600"}));

    struct Case {
        std::optional<std::string> error;
        bool tapFailed;
    };
    for (const Case& c : std::vector<Case>{{std::nullopt, false},
                                           {"the output device is gone", false},
                                           {"the audio tap could not be created", true}}) {
        SCOPED_TRACE(c.error.value_or("no error"));
        DeviceStatus s;
        s.error = c.error;
        status.set(s);
        EXPECT_EQ(onboarding.tapFailed(), c.tapFailed);
    }
    // Without the output's levels the capture check reads nothing.
    EXPECT_FALSE(onboarding.levels().next);
}
