/*
 * Feeds small presets, corrections and plugin stages into the headroom planner and checks the gain
 * it decides on before playback. Most tests go through one helper that fixes the rate and channel
 * count, then look at the trim, the preamp, the loudest boosted region and the loudness change.
 * The later ones follow a finished plan into its JSON report, where the limiter state is put in
 * words and values that JSON can't hold are replaced. Expected numbers are chosen so that they can
 * be worked out by hand from band gains and stage levels.
 */
#include "base/json.h"
#include "korvel-host/headroom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "eq-core/headroom.h"

namespace korvel_host::headroom {
namespace {
namespace headroom_test {

namespace eq = korvel::eq;
namespace json = korvel::json;

constexpr double kRate = 48000.0;

eq::Band band(eq::BandType type, double freq_hz, double gain_db) {
    eq::Band b;
    b.type = type;
    b.frequency = freq_hz;
    b.gain = gain_db;
    b.q = 1.0;
    return b;
}

eq::Preset preset(std::vector<eq::Band> bands, double global_db = 0.0) {
    eq::Preset p;
    p.bands = std::move(bands);
    p.global = global_db;
    return p;
}

// Only peak and shelf bands, all at 0 dB.
eq::Preset flat() {
    return preset({band(eq::BandType::Peak, 1000, 0), band(eq::BandType::LowShelf, 100, 0),
                   band(eq::BandType::HighShelf, 8000, 0)});
}

// The defaults mean a manual preamp, no limiter, no stages and no correction, so a test names only
// what it changes. Rate and two channels are fixed here, and the curve stages below are sized to
// match the rate.
Plan plan_of(const eq::Preset& p, const StageList& stages = {}, bool limiter = false, double extra_db = 0.0,
             bool automatic = false, const std::optional<eq::Preset>& correction = std::nullopt) {
    return plan(p, correction, automatic, limiter, false, extra_db, kRate, 2, stages);
}

TEST(Trim, RoundsTheCutDownToATenthWithATolerance) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        double ceiling, total, trim;
    };
    // The cut is total minus ceiling, rounded up to the next tenth: 3.04 over 0 gives -3.1. An
    // excess of 0.00000005 is taken as rounding noise and stays at -3.0. A total at or under the
    // ceiling gives 0, never a boost, and so do NaN and minus infinity.
    const Row rows[] = {
        {0.0, 3.04, -3.1}, {0.0, 3.0, -3.0},     {0.0, 3.00000005, -3.0}, {0.0, 0.01, -0.1},
        {2.0, 2.0, 0.0},   {0.0, -5.0, 0.0},     {1.5, 4.0, -2.5},        {0.0, 30.0, -30.0},
        {0.0, nan, 0.0},   {0.0, -inf, 0.0},
    };
    for (const auto& row : rows) EXPECT_DOUBLE_EQ(trim_db(row.ceiling, row.total), row.trim) << row.total;
}

TEST(Plan, DeclaredStagesOverAFlatPresetAreTrimmedAtTheBoundary) {
    struct Row {
        double declared_db;
        double trim_db;
    };
    // With a flat preset the ceiling is 0 dB, so the declared level alone decides the trim. A
    // stage that lowers the level by 2 dB earns no gain back.
    for (const Row& row : {Row{3.04, -3.1}, Row{3.0, -3.0}, Row{0.0, 0.0}, Row{-2.0, 0.0}}) {
        const Plan p = plan_of(flat(), {{"dac-sync", Declared{row.declared_db}}});
        EXPECT_NEAR(p.trim_db, row.trim_db, 1e-12) << row.declared_db;
        // The declared level is kept as given; rounding to tenths touches the trim alone.
        EXPECT_EQ(p.plugins, (std::map<std::string, double>{{"dac-sync", row.declared_db}}));
        if (row.declared_db > 0) {
            ASSERT_TRUE(p.boost_region);
            EXPECT_EQ(p.boost_region->source, "dac-sync");
            EXPECT_NEAR(p.boost_region->peak_db, row.declared_db, 1e-9);
        } else {
            EXPECT_FALSE(p.boost_region);
        }
    }
}

TEST(Plan, FlatPresetIsTransparentSoARunningLimiterIsSkipped) {
    const Plan p = plan_of(flat(), {}, true);
    EXPECT_EQ(p.trim_db, 0.0);
    EXPECT_FALSE(p.boost_region);
    EXPECT_FALSE(p.limiter_active);
    // "skipped" means that the limiter was asked for but the chain changes nothing, "off" that it
    // was not asked for.
    EXPECT_EQ(report(p, 0)["limiter"], "skipped");
    EXPECT_EQ(report(plan_of(flat()), 0)["limiter"], "off");

    // A band that filters at 0 dB, a global gain or a stage all make it work.
    EXPECT_EQ(report(plan_of(preset({band(eq::BandType::LowPass, 5000, 0)}), {}, true), 0)["limiter"], "on");
    EXPECT_EQ(report(plan_of(preset({band(eq::BandType::Notch, 5000, 0)}), {}, true), 0)["limiter"], "on");
    EXPECT_EQ(report(plan_of(preset({}, -3.0), {}, true), 0)["limiter"], "on");
    // Any stage counts as work for the limiter, even one declared below 0 dB.
    EXPECT_EQ(report(plan_of(flat(), {{"x", Declared{-1}}}, true), 0)["limiter"], "on");
    // Either band would keep the limiter on by itself; bypassed, neither counts and the chain is
    // transparent again.
    eq::Preset bypassed = preset({band(eq::BandType::LowPass, 5000, 0), band(eq::BandType::Peak, 100, 6)});
    for (auto& b : bypassed.bands) b.bypass = true;
    EXPECT_EQ(report(plan_of(bypassed, {}, true), 0)["limiter"], "skipped");
}

TEST(Plan, AutomaticPreampIsBoundedButTheTrimIsNot) {
    // A peaking band reaches exactly its gain at its centre.
    const Plan p = plan_of(preset({band(eq::BandType::Peak, 1000, 30)}, 5.0), {}, false, 0.0, true);
    // The 30 dB peak asks for a preamp of -30, which stops at -24. The trim is worked out from the
    // whole peak, not from the 6 dB the preamp leaves, and so reaches -30.
    EXPECT_EQ(p.preset_preamp_db, -24.0);
    EXPECT_EQ(p.preamp_db, 0.0) << "the global gain is not played with an automatic preamp";
    EXPECT_NEAR(p.trim_db, -30.0, 1e-9);
    ASSERT_TRUE(p.boost_region);
    EXPECT_EQ(p.boost_region->source, "bands");
    EXPECT_NEAR(p.boost_region->peak_hz, 1000.0, 5.0);
    EXPECT_NEAR(p.boost_region->peak_db, 30.0, 0.01);
    EXPECT_LT(p.boost_region->lo_hz, 1000.0);
    EXPECT_GT(p.boost_region->hi_hz, 1000.0);

    const Plan small = plan_of(preset({band(eq::BandType::Peak, 1000, 4.25)}, 5.0), {}, false, 0.0, true);
    // A peak of 4.25 dB is within the preamp's bound, so preamp and trim agree, both rounded to
    // the larger cut of 4.3.
    EXPECT_NEAR(small.preset_preamp_db, -4.3, 1e-12);
    EXPECT_NEAR(small.trim_db, -4.3, 1e-12);
}

TEST(Plan, ManualPreampKeepsThePresetsOwnPeak) {
    // +6 dB band and -2 dB global: the preset itself peaks at +4 dB and is left so; only
    // what the stage adds on top is cut.
    const eq::Preset loud = preset({band(eq::BandType::Peak, 1000, 6)}, -2.0);
    const Plan alone = plan_of(loud);
    EXPECT_EQ(alone.preamp_db, -2.0);
    EXPECT_EQ(alone.preset_preamp_db, -2.0);
    EXPECT_NEAR(alone.trim_db, 0.0, 1e-12);
    const Plan with_stage = plan_of(loud, {{"tone", Declared{2.0}}});
    // The total is 6 - 2 + 2 = 6 dB against a ceiling of 4, the preset's own peak, which leaves 2
    // dB to cut.
    EXPECT_NEAR(with_stage.trim_db, -2.0, 1e-12);

    // The limiter's allowance raises the ceiling.
    EXPECT_NEAR(plan_of(flat(), {{"x", Declared{3.0}}}, true, 2.0).trim_db, -1.0, 1e-12);
    EXPECT_EQ(plan_of(flat(), {{"x", Declared{3.0}}}, true, 2.0).allowance_db, 2.0);
    // The allowance counts only while a limiter is on to catch the peaks, and a NaN or negative
    // allowance is taken as 0.
    EXPECT_EQ(plan_of(flat(), {{"x", Declared{3.0}}}, false, 2.0).allowance_db, 0.0);
    EXPECT_EQ(plan_of(flat(), {}, true, std::nan("")).allowance_db, 0.0);
    EXPECT_EQ(plan_of(flat(), {}, true, -1.0).allowance_db, 0.0);
}

TEST(Plan, BoostRegionSourceTiesKeepTheEarlierSource) {
    const eq::Preset bands = preset({band(eq::BandType::Peak, 1000, 6)});
    // The same bands serve as preset and correction, so both give 6 dB at the peak, 12 together,
    // and neither is louder.
    const Plan tie = plan_of(bands, {}, false, 0.0, false, bands);
    ASSERT_TRUE(tie.boost_region);
    EXPECT_EQ(tie.boost_region->source, "bands") << "correction and bands level at the peak";
    EXPECT_NEAR(tie.boost_region->peak_db, 12.0, 0.01);

    const Plan louder = plan_of(bands, {}, false, 0.0, false, preset({band(eq::BandType::Peak, 1000, 7)}));
    EXPECT_EQ(louder.boost_region->source, "correction");

    // A stage exactly at the bands' level does not take over; a hair above it does.
    const double freqs[] = {tie.boost_region->peak_hz};
    const double bands_db = eq::headroom::bands_curve(bands, freqs, 2, false, kRate)[0];
    EXPECT_EQ(plan_of(bands, {{"tone", Declared{bands_db}}}, false, 0.0, false, bands).boost_region->source,
              "bands");
    EXPECT_EQ(plan_of(bands, {{"tone", Declared{bands_db + 0.01}}}, false, 0.0, false, bands).boost_region->source,
              "tone");
}

TEST(Plan, CurveStagesCountWithTheirMeasuredGain) {
    // A stage that doubles every frequency adds 20 log10(2) dB, smoothed or not.
    eq::headroom::Gain doubling;
    // 241 points 100 Hz apart run from 0 to 24000 Hz, half the sample rate.
    doubling.step = 100.0;
    doubling.peak.assign(241, 2.0);
    doubling.typical = doubling.peak;
    // These two curves are power, not amplitude, so a gain of 2 is entered as 4.
    doubling.mid_power = doubling.side_power = std::vector<double>(241, 4.0);
    const double six_db = 20.0 * std::log10(2.0);
    for (bool limiter : {false, true}) {
        SCOPED_TRACE(limiter);
        const Plan p = plan_of(flat(), {{"widener", doubling}}, limiter);
        EXPECT_NEAR(p.plugins.at("widener"), six_db, 1e-9);
        ASSERT_TRUE(p.boost_region);
        EXPECT_EQ(p.boost_region->source, "widener");
        EXPECT_NEAR(p.boost_region->peak_db, six_db, 1e-6);
        // 20 log10(2) is about 6.02 dB, which rounds up to a cut of 6.1. The limiter doesn't
        // change this, as its allowance is left at 0.
        EXPECT_NEAR(p.trim_db, -6.1, 1e-12);
        EXPECT_NEAR(p.loudness_db, six_db, 1e-6);
    }
}

TEST(Plan, BassBoostLoudnessAndJoinedChain) {
    // Below 120 Hz a +6 dB low shelf at 1 kHz is a flat +6 dB; the global gain is not bass.
    EXPECT_NEAR(bass_boost_db(preset({band(eq::BandType::LowShelf, 1000, 6)}, 10.0), 2, false, kRate), 6.0, 0.05);
    // A bass cut is reported as no boost rather than as a negative one, and zero channels give 0
    // as well.
    EXPECT_EQ(bass_boost_db(preset({band(eq::BandType::Peak, 60, -6)}), 2, false, kRate), 0.0);
    EXPECT_EQ(bass_boost_db(preset({band(eq::BandType::Peak, 60, 6)}), 0, false, kRate), 0.0);

    // A flat gain changes loudness by itself; with an automatic preamp it is not played.
    EXPECT_NEAR(plan_of(preset({}, 3.0)).loudness_db, 3.0, 1e-6);
    EXPECT_NEAR(plan_of(preset({}, 3.0), {}, false, 0.0, true).loudness_db, 0.0, 1e-6);

    // The correction's global gain of 7 is there to be dropped: the joined chain keeps only the
    // preset's own -1.
    const eq::Preset correction = preset({band(eq::BandType::HighShelf, 9000, -2)}, 7.0);
    const eq::Preset own = preset({band(eq::BandType::Peak, 100, 1), band(eq::BandType::Peak, 200, 2)}, -1.0);
    const eq::Preset chain = joined(own, correction);
    ASSERT_EQ(chain.bands.size(), 3u);
    // The correction's bands come first, followed by the preset's own in their order. Without a
    // correction the preset comes back unchanged.
    EXPECT_EQ(chain.bands[0], correction.bands[0]);
    EXPECT_EQ(chain.bands[2], own.bands[1]);
    EXPECT_EQ(chain.global, -1.0);
    EXPECT_EQ(joined(own, std::nullopt), own);
}

TEST(Report, MembersInKeyOrderWithPluginPeaksFloored) {
    // A curve stage that passes nothing has no peak at all.
    eq::headroom::Gain silent;
    // A peak of 0 on every point becomes minus infinity in dB.
    silent.step = 100.0;
    silent.peak.assign(241, 0.0);
    silent.typical = silent.mid_power = silent.side_power = silent.peak;
    // The stages are given out of key order to show that the report sorts them. The plan keeps
    // minus infinity as it is; the report raises both that and -250 to the floor of -200.
    const Plan p = plan_of(flat(), {{"mute", silent}, {"boost", Declared{1.5}}, {"low", Declared{-250}}});
    EXPECT_EQ(p.plugins.at("mute"), -std::numeric_limits<double>::infinity());
    // Silence everywhere: no peak above 0 dB, and a loudness change of minus infinity.
    EXPECT_EQ(json::write(report(p, 7)),
              R"({"allowance_db":0.0,"bass_boost_db":0.0,"boost_region":null,"clipped":7,"limiter":"off",)"
              R"("loudness_db":null,"plugins":{"boost":1.5,"low":-200.0,"mute":-200.0},"preamp_db":0.0,)"
              R"("trim_db":0.0})");

    const Plan boosted = plan_of(flat(), {{"boost", Declared{1.5}}}, true);
    // Copied out of the temporary report so that the loop over its items walks a value that is
    // still alive.
    const json::Value region = report(boosted, 0)["boost_region"];
    std::vector<std::string> keys;
    for (const auto& [key, value] : region.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"hi_hz", "lo_hz", "peak_db", "peak_hz", "source"}));
    EXPECT_EQ(region["source"], "boost");
    EXPECT_EQ(report(boosted, 0)["limiter"], "on");
}

}  // namespace headroom_test
}  // namespace
}  // namespace korvel_host::headroom
