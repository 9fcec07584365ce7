// A plugin that plays the preset's bands in place of the biquad sections.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "eq-core/equalizer.h"
#include "test_stages.h"

namespace korvel::eq {
namespace {
namespace bands_plugin_test {

using testing::GainBands;
using testing::peak;

constexpr double kFs = 48000.0;

// Takes shared ownership of one factory and makes it the first entry in the list. A test that
// needs a fallback appends further factories after it, because position decides which is tried
// first.
Options with_bands(std::shared_ptr<BandsFactory> bands) {
    Options o;
    o.bands.push_back(std::move(bands));
    return o;
}

TEST(BandsPlugin, TheFirstFactoryThatBuildsPlaysTheBands) {
    auto nothing = std::make_shared<GainBands>(3.0);
    nothing->builds_nothing = true;
    // The 40 given here is what history_frames() must report below, which shows that the figure
    // comes from the factory that built and not from the one that declined.
    auto doubling = std::make_shared<GainBands>(2.0, 40);
    Options options = with_bands(nothing);
    options.bands.push_back(doubling);
    Preset preset{-6.0, {peak(1000, 12)}};
    auto eq = Equalizer::create(preset, options, 2, kFs);
    ASSERT_TRUE(eq->bands().is_plugin());
    EXPECT_EQ(eq->history_frames(), 40u);
    std::vector<float> buffer(8, 0.25f);
    eq->process_interleaved(buffer.data(), buffer.size());
    // The preset gain still applies around the plugin: 0.25 * 2 * 10^(-6/20) is about 0.2506. The
    // +12 dB peak adds nothing, since the plugin replaces the sections.
    for (float y : buffer) EXPECT_NEAR(y, 0.25 * 2.0 * std::pow(10.0, -6.0 / 20.0), 1e-7);

    // A factory that builds nothing leaves the sections in charge.
    auto sections = Equalizer::create(preset, with_bands(nothing), 2, kFs);
    EXPECT_FALSE(sections->bands().is_plugin());
    EXPECT_EQ(sections->bands().sections[0].size(), 1u);
}

TEST(BandsPlugin, AnUnchangedDesignIsTheSameChain) {
    auto bands = std::make_shared<GainBands>(2.0);
    Preset preset{0.0, {peak(1000, 3)}};
    auto running = Equalizer::create(preset, with_bands(bands), 2, kFs);
    auto same = Equalizer::prepare(preset, with_bands(bands), 2, running->graph(), kFs);
    EXPECT_TRUE(Equalizer::same_as(*same, *running));
    Preset changed = preset;
    changed.bands[0].gain = 4;
    auto other = Equalizer::prepare(changed, with_bands(bands), 2, running->graph(), kFs);
    EXPECT_FALSE(Equalizer::same_as(*other, *running));
    // Factory and preset are the same as for the running chain, so only the revision can tell the
    // two apart. The running chain has to compare by the revision it was built with.
    bands->current = Revision{7, 2};
    auto revised = Equalizer::prepare(preset, with_bands(bands), 2, running->graph(), kFs);
    EXPECT_FALSE(Equalizer::same_as(*revised, *running));
}

TEST(BandsPlugin, StateIsHandedOnOnlyWithinOneLoadOfThePlugin) {
    auto first = std::make_shared<GainBands>(1.0);
    Preset preset{0.0, {peak(1000, 3)}};
    for (int load : {1, 2}) {
        auto running = Equalizer::create(preset, with_bands(first), 2, kFs);
        // Read before take_over moves the running chain away; afterwards the pointer serves only
        // as an address to compare, never to dereference.
        auto* old_stage = first->last;
        auto next_bands = std::make_shared<GainBands>(1.0);
        next_bands->load = load;
        auto next = Equalizer::create(preset, with_bands(next_bands), 2, kFs);
        Equalizer::take_over(*next, std::move(running));
        EXPECT_EQ(next->reloaded(), load != 1);
        // With load 1 on both sides the new stage inherits from old_stage; with load 2 it must
        // start with nullptr.
        EXPECT_EQ(next_bands->last->inherited_from, load == 1 ? old_stage : nullptr);
    }
}

}  // namespace bands_plugin_test
}  // namespace
}  // namespace korvel::eq
