// The clip marker's texts: the range of the loudest boost in its unit and the caption
// naming the stage, and the chip's glow over the report's hold. How the graph draws it is
// tested with the graph.
#include <QLocale>

#include <gtest/gtest.h>

#include "app/ui/graph/clip_marker.h"

namespace korvel::app::ui {
namespace {
namespace clip_marker_test {

TEST(ClipMarker, RangesPickTheirUnitBeforeRoundingAndCaptionsNameTheStage) {
    const QLocale c(QLocale::C), german(QLocale::German);
    struct Case {
        double low, high;
        const QLocale& locale;
        const char* text;
    };
    const Case cases[] = {
        {60, 200, c, "60–200 Hz"},
        {500, 2000, c, "500 Hz–2 kHz"},
        {1000, 1500, c, "1–1.5 kHz"},
        {999.6, 999.9, c, "1000–1000 Hz"},  // hertz chosen on the values as given
        {2500, 12000, german, "2,5–12 kHz"},
    };
    for (const Case& k : cases) EXPECT_EQ(ClipMarker::span(k.low, k.high, k.locale), k.text) << k.low;

    EXPECT_EQ(ClipMarker::caption(std::nullopt, c), "Clipping · no boost in the chain to point at");
    BoostRegion high{21000, 100, 400, 6, "loudness"};
    EXPECT_EQ(ClipMarker::caption(high, c), "Clipping · loudest boost above 20 kHz (Loudness Compensation)");
}

TEST(ClipMarker, TheGlowFallsFromOneToNothingOverTheHold) {
    EXPECT_EQ(ClipMarker::highlight(0, 2000), 1);
    EXPECT_EQ(ClipMarker::highlight(0.5, 2000), 0.75);
    EXPECT_EQ(ClipMarker::highlight(3, 2000), 0);
    EXPECT_EQ(ClipMarker::highlight(0, std::nullopt), 0);
    EXPECT_EQ(ClipMarker::highlight(0, 0), 0);
}

}  // namespace clip_marker_test
}  // namespace
}  // namespace korvel::app::ui
