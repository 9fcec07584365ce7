// The "Keep full volume" switch an output shows for the latest volume reading.
#include <gtest/gtest.h>

#include "app/wire/output_profile.h"

using namespace korvel::app;

// Runs each output and volume reading through gainMovingToggle and compares the whole optional
// answer, so a row tells apart no switch, a usable switch and a disabled one with its exact
// sentence. A reading of another device, a reading with neither flag set or an output without
// gainMoving gives no switch at all. A software volume, an unsettable one or the daemon's own
// reason gives a disabled one.
TEST(GainMovingSwitch, OnlyASettableHardwareVolumeOfThisOutputOffersIt) {
    OutputProfile dac{.uid = "dac", .name = "USB DAC", .gated = {}, .gainMoving = true};
    Volume hardware{.software = false, .settable = true, .device = "dac"};
    struct Case {
        const char* what;
        OutputProfile output;
        std::optional<Volume> reading;
        std::optional<GainMovingToggle> shown;
    } cases[] = {
        {"usable", dac, hardware, GainMovingToggle{true, std::nullopt}},
        {"the daemon's reason wins", OutputProfile{.uid = "dac", .name = "USB DAC", .gainMoving = true,
                                                   .gainMovingIneligible = "it resamples"},
         hardware, GainMovingToggle{false, "Not available on USB DAC: it resamples."}},
        {"another device's reading", dac, Volume{.settable = true, .device = "speakers"}, std::nullopt},
        {"a reading that says nothing yet", dac, Volume{.device = "dac"}, std::nullopt},
        {"no switch offered", OutputProfile{.uid = "dac"}, hardware, std::nullopt},
        {"korvel's own volume on a nameless output", OutputProfile{.uid = "dac", .gainMoving = true},
         Volume{.software = true, .settable = true, .device = "dac"},
         GainMovingToggle{false, "Not available on This output: it plays at korvel's volume, not the device's own."}},
        {"a volume that can't be set", dac, Volume{.settable = false, .device = "dac"},
         GainMovingToggle{false, "Not available on USB DAC: its volume can't be set from this computer."}},
    };
    // Each row is an EXPECT, so one failing case doesn't hide the rest, and its label names it in
    // the output.
    for (const Case& c : cases) EXPECT_EQ(c.output.gainMovingToggle(c.reading), c.shown) << c.what;
}
