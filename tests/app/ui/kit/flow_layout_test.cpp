// The flow layout sets fixed-size boxes in rows like words, inside a column of fixed width
// whose height follows from the rows; the positions below are worked out by hand.
#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/ui/kit/layout/flow_layout.h"
#include "tests/app/ui/kit/kit_fixture.h"

namespace korvel::app::ui {
namespace {
namespace flow_layout_test {

// A box that asks for exactly its size.
class Box final : public QWidget {
public:
    Box(QSize size, QWidget* parent) : QWidget(parent), size_(size) {}
    QSize sizeHint() const override { return size_; }

private:
    QSize size_;
};

struct FlowCase {
    const char* name;
    std::vector<QSize> boxes;
    int width;
    int spacing, line;
    std::vector<QPoint> at;  // each box's top-left corner
    int height;              // the column's height at that width
};

TEST(Flow, SetsBoxesInRowsCentredOnEachRowAndGrowsByWholeRows) {
    const std::vector<FlowCase> cases = {
        // 40 + 4 + 40 + 4 + 30 = 118 fits 120; the next 20 would end at 142.
        {"three fit, the fourth wraps", {{40, 10}, {40, 10}, {30, 10}, {20, 10}}, 120, 4, 2,
         {{0, 0}, {44, 0}, {88, 0}, {0, 12}}, 22},
        // Ends exactly at the limit (50 + 0 + 70 = 120): it stays on the row.
        {"ending exactly at the edge stays", {{50, 10}, {70, 10}}, 120, 0, 2, {{0, 0}, {50, 0}}, 10},
        // A box wider than the column takes a row of its own at full width.
        {"a wide box takes its own row", {{30, 10}, {200, 14}, {30, 10}}, 120, 0, 2,
         {{0, 0}, {0, 12}, {0, 28}}, 38},
        // A short box beside a tall one sits on the row's middle line.
        {"short beside tall is centred", {{20, 20}, {20, 10}, {100, 8}}, 120, 0, 3,
         {{0, 0}, {20, 5}, {0, 23}}, 31},
    };
    for (const FlowCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Face face;
        auto* column = new QVBoxLayout(&face);
        column->setContentsMargins(0, 0, 0, 0);
        auto* holder = new QWidget(&face);
        auto* flow = new FlowLayout(c.spacing, c.line, holder);
        std::vector<Box*> boxes;
        for (QSize size : c.boxes) {
            boxes.push_back(new Box(size, holder));
            flow->addWidget(boxes.back());
        }
        column->addWidget(holder);
        column->addStretch(1);
        face.setFixedWidth(c.width);
        ASSERT_TRUE(testing::showActive(face));
        EXPECT_EQ(holder->heightForWidth(c.width), c.height);
        EXPECT_EQ(holder->height(), c.height);
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            EXPECT_EQ(boxes[i]->pos(), c.at[i]) << "box " << i;
            EXPECT_EQ(boxes[i]->size(), c.boxes[i]) << "box " << i;
        }
    }
}

TEST(Flow, MeasuresWithoutAWidthAsOneRowAndEmptyAsNothing) {
    const std::vector<QSize> words = {{30, 10}, {50, 12}, {20, 10}};
    // No width: one row 30 + 5 + 50 + 5 + 20 wide, as tall as its tallest.
    EXPECT_EQ(FlowLayout::measure(words, std::nullopt, 5, 2), QSize(110, 12));
    // A width keeps the proposed width whatever the rows need.
    EXPECT_EQ(FlowLayout::measure(words, 40, 5, 2), QSize(40, 10 + 2 + 12 + 2 + 10));
    EXPECT_EQ(FlowLayout::measure({}, 100, 5, 2), QSize(100, 0));
    EXPECT_EQ(FlowLayout::measure({}, std::nullopt, 5, 2), QSize(0, 0));
    EXPECT_EQ(FlowLayout::rows({}, 100, 5).size(), 1u);
}

}  // namespace flow_layout_test
}  // namespace
}  // namespace korvel::app::ui
