// The label by the pointer that names the line it is on: which line, how near, and where
// it stands.
#include <gtest/gtest.h>

#include "app/store/curves.h"
#include "app/ui/graph/line_label.h"

namespace korvel::app::ui {
namespace {
namespace line_label_test {

TEST(LineLabel, NamesTheNearerLineWithin8PointsAndStaysInside) {
    const GraphScale scale{QSizeF(600, 240), 12};  // 10 points a decibel, 0 dB at 120
    const std::vector<double> eq(Curves::frequencies().size(), 3);      // the EQ alone at +3 dB: y 90
    const std::vector<double> plugins(Curves::frequencies().size(), -2);  // with the plugins +1 dB: y 110
    struct Case {
        const char* what;
        QPointF pointer;
        std::optional<LineLabel::Shown> want;
    } cases[] = {
        {"5 pt from the combined line, 15 from the EQ's", {300, 105}, LineLabel::Shown{"EQ + Tone", {300, 89}}},
        {"on the EQ's line", {300, 91}, LineLabel::Shown{"EQ without Tone", {300, 75}}},
        {"9 pt above the EQ's line", {300, 81}, std::nullopt},
        {"10 pt from both", {300, 100}, std::nullopt},
        {"far below", {300, 200}, std::nullopt},
        {"near the left edge", {20, 110}, LineLabel::Shown{"EQ + Tone", {50, 94}}},
        {"near the right edge", {590, 110}, LineLabel::Shown{"EQ + Tone", {550, 94}}},
    };
    for (const Case& c : cases) EXPECT_EQ(LineLabel::at(c.pointer, scale, eq, plugins, "Tone"), c.want) << c.what;
    // Equally near both: the combined line.
    EXPECT_EQ(LineLabel::at({300, 95}, scale, eq, std::vector<double>(240, -1), "Tone"), (LineLabel::Shown{"EQ + Tone", {300, 79}}));
    // Near the top the label stays 10 points down; shorter curves count as flat.
    const GraphScale tall{QSizeF(600, 240), 12};
    EXPECT_EQ(LineLabel::at({300, 2}, tall, std::vector<double>(240, 11.8), {}, "Tone"),
              (LineLabel::Shown{"EQ + Tone", {300, 10}}));
}

}  // namespace line_label_test
}  // namespace
}  // namespace korvel::app::ui
