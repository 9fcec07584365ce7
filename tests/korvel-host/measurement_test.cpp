/*
 * Checks how a plugin's headroom is found, either from its own declaration or by measuring a
 * stage, and when that result is kept. A small in-process plugin counts stage builds, so a reused
 * record shows as a count that stands still. The library plugin declares nothing linear to be
 * limited, so its response is measured and compared with the gain it was configured with. Warnings
 * are read from captured stderr, which makes their exact text and their number part of what is
 * tested.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/json.h"
#include "korvel-host/load.h"
#include "korvel-host/plugin.h"
#include "korvel-plugin/adapter.h"
#include "tests/korvel-host/test_plugins.h"

namespace korvel_host {
namespace {
namespace measurement_test {

namespace json = korvel::json;
using korvel::eq::Revision;

// A declaring plugin that counts the stages built from it: one per measurement.
struct Counted {
    static constexpr const char* id = "counted";
    // Static, because the tests hold only the host's Plugin object and not the Counted instance
    // behind it. The count outlives an instance, so a test must reset it first.
    static inline int builds = 0;
    static inline bool no_stage = false;
    struct Stage {
        void tick(double*, std::uint32_t) {}
        void inherit(Stage&) {}
        std::uint32_t latency() const { return 0; }
        std::uint64_t history() const { return 0; }
    };
    korvel_plugin::Answer handle(std::string_view request) {
        // The search expects compact JSON: a space after the colon would miss.
        if (request.find(R"("type":"host")") != std::string_view::npos) {
            return korvel_plugin::Answer::reply(R"({"headroom":{"linear":false,"max_gain_db":4.5}})");
        }
        return korvel_plugin::Answer::reply("{}");
    }
    std::unique_ptr<Stage> stage(std::uint32_t, double) {
        // Counted before the null check, so a refused build counts too.
        ++builds;
        return no_stage ? nullptr : std::make_unique<Stage>();
    }
};
constexpr Api kCounted = korvel_plugin::table<Counted>();

TEST(Measurement, CachesOneRecordPerRevisionChannelsAndRate) {
    Counted::builds = 0;
    Counted::no_stage = false;
    auto plugin = Plugin::make(kCounted, "counted", "1", "", false);
    struct Step {
        double rate_hz;
        const char* configure;  // sent first, when set
        int builds;             // total after the step
    };
    // Going back to 48000 after 44100 builds again (2 to 3), so only the latest record is kept. A
    // configure raises the revision and forces the fourth build; the last step then reuses that
    // record.
    const Step steps[] = {
        {48000.0, nullptr, 1}, {48000.0, nullptr, 1}, {44100.0, nullptr, 2},
        {48000.0, nullptr, 3}, {48000.0, "{}", 4},    {48000.0, nullptr, 4},
    };
    for (const auto& step : steps) {
        if (step.configure) plugin->configure(json::parse(step.configure));
        auto [gain, stamp] = plugin->stage_gain_revised(2, step.rate_hz);
        EXPECT_EQ(Counted::builds, step.builds) << step.rate_hz;
        ASSERT_TRUE(gain);
        EXPECT_EQ(*gain, headroom::StageGain(headroom::Declared{4.5}));
        EXPECT_EQ(stamp, plugin->revision().value());
        EXPECT_EQ(plugin->stages_out(), 0u) << "the measuring stage is dropped at once";
    }
    EXPECT_FALSE(plugin->lti_gain(2, 48000.0)) << "a declared gain is no curve";
    EXPECT_FALSE(plugin->incomplete(2, 48000.0));

    Counted::no_stage = true;
    // Without this configure the cached record would answer and the missing stage would go
    // unnoticed. It is the second one after the "{}" step, hence revision 2 below.
    plugin->configure(json::parse("{}"));
    auto [gain, stamp] = plugin->stage_gain_revised(2, 48000.0);
    EXPECT_FALSE(gain) << "no stage, no gain";
    EXPECT_EQ(stamp, (Revision{plugin->serial(), 2}));
}

TEST(Measurement, MeasuresTheCurveOfAPluginThatDeclaresNothing) {
    auto opened = open(testing::plugin_path("good"), "good", "1", "");
    ASSERT_TRUE(opened);
    auto plugin = *opened.value;
    // 20 * log10(2) is 6.0206 dB, so the curve should read a factor of 2 at each frequency.
    plugin->configure(json::parse(R"({"gain_db":6.020599913279624})"));
    ::testing::internal::CaptureStderr();
    auto curve = plugin->lti_gain(2, 48000.0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "a linear stage that settles warns of nothing";
    ASSERT_TRUE(curve);
    for (double f : {20.0, 1000.0, 15000.0}) EXPECT_NEAR(curve->at(f), 2.0, 1e-9) << f;
    EXPECT_FALSE(plugin->incomplete(2, 48000.0));
    auto [gain, stamp] = plugin->stage_gain_revised(2, 48000.0);
    ASSERT_TRUE(gain && std::holds_alternative<korvel::eq::headroom::Gain>(*gain));
    // Both calls must give the same curve, here wrapped as the measured kind of gain.
    EXPECT_EQ(std::get<korvel::eq::headroom::Gain>(*gain), *curve);
}

TEST(Measurement, WarnsOfStagesItCannotTrust) {
    struct Row {
        const char* settings;
        bool lti;
        bool incomplete;
        std::string warning;
    };
    // Squaring leaves no usable curve. The echo is linear, so its curve is kept, but it arrives
    // 1.9 s after the input, too near the end of the 2 s window for the response to count as
    // ended.
    const Row rows[] = {
        {R"({"nonlinear":true})", false, false,
         "plugin good: not linear and time-invariant, yet declares no headroom: its measured gain may be off\n"},
        {R"({"echo_s":1.9})", true, true,
         "plugin good: its response didn't end within 2 s: the trim may not cover it\n"},
    };
    for (const auto& row : rows) {
        auto opened = open(testing::plugin_path("good"), "good", "1", "");
        ASSERT_TRUE(opened);
        auto plugin = *opened.value;
        plugin->configure(json::parse(row.settings));
        ::testing::internal::CaptureStderr();
        // The first question triggers the measurement and with it the warning, so it must stand
        // inside the capture.
        const bool incomplete = plugin->incomplete(2, 48000.0);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), row.warning) << row.settings;
        EXPECT_EQ(incomplete, row.incomplete) << row.settings;
        EXPECT_EQ(plugin->lti_gain(2, 48000.0).has_value(), row.lti) << row.settings;
        auto [gain, stamp] = plugin->stage_gain_revised(2, 48000.0);
        EXPECT_TRUE(gain) << "the record is kept all the same";
        // Measured again at another rate, and opened again: the log has it already.
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(plugin->incomplete(2, 44100.0), row.incomplete) << row.settings;
        auto again = open(testing::plugin_path("good"), "good", "1", "");
        ASSERT_TRUE(again);
        (*again.value)->configure(json::parse(row.settings));
        // A new object with another channel count stays silent as well, so what has been logged is
        // remembered outside a single Plugin object.
        EXPECT_EQ((*again.value)->incomplete(1, 48000.0), row.incomplete) << row.settings;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "said twice: " << row.settings;
    }
}

}  // namespace measurement_test
}  // namespace
}  // namespace korvel_host
