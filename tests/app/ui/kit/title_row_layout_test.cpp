// The title row sets a mark and a title from the left and the controls from the right;
// when the title would not fit whole beside the controls, they take a line under it. The
// positions below are worked out by hand.
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/ui/kit/layout/title_row_layout.h"
#include "tests/app/ui/kit/kit_fixture.h"

namespace korvel::app::ui {
namespace {
namespace title_row_layout_test {

// A box that asks for exactly its size.
class Box final : public QWidget {
public:
    Box(QSize size, QSizePolicy::Policy policy, QWidget* parent) : QWidget(parent), size_(size) {
        setSizePolicy(policy, policy);
    }
    QSize sizeHint() const override { return size_; }

private:
    QSize size_;
};

struct RowCase {
    const char* name;
    int width;
    bool wraps;
    // The mark's, the title's and the two controls' frames.
    QRect mark, title, first, second;
    int height;
};

// A 10 × 10 mark and a 60 × 14 title, then controls of 30 × 20 and 20 × 20, 5 apart, the
// lines 4 apart: one line needs 10 + 5 + 60 + 5 + 30 + 5 + 20 = 135.
TEST(TitleRow, KeepsTheTitleWholeBesideTheControlsOrAboveThem) {
    const std::vector<RowCase> cases = {
        // Room to spare goes to the title; everything on the controls' 20-high line.
        {"roomy", 150, false, {0, 5, 10, 10}, {15, 0, 75, 20}, {95, 0, 30, 20}, {130, 0, 20, 20}, 20},
        {"exactly enough", 135, false, {0, 5, 10, 10}, {15, 0, 60, 20}, {80, 0, 30, 20}, {115, 0, 20, 20}, 20},
        // A point short: the title keeps its width on a 14-high line, the controls under it.
        {"a point short", 134, true, {0, 2, 10, 10}, {15, 0, 60, 14}, {79, 18, 30, 20}, {114, 18, 20, 20}, 38},
        // Narrower than the title's own line: only then is it cut.
        {"narrower than the title", 60, true, {0, 2, 10, 10}, {15, 0, 45, 14}, {5, 18, 30, 20}, {40, 18, 20, 20}, 38},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Face face;
        auto* column = new QVBoxLayout(&face);
        column->setContentsMargins(0, 0, 0, 0);
        auto* holder = new QWidget(&face);
        auto* row = new TitleRowLayout(5, 4, holder);
        auto* mark = new Box({10, 10}, QSizePolicy::Fixed, holder);
        auto* title = new Box({60, 14}, QSizePolicy::Preferred, holder);
        row->addWidget(mark);
        row->addWidget(title);
        row->endLeading();
        auto* first = new Box({30, 20}, QSizePolicy::Fixed, holder);
        auto* second = new Box({20, 20}, QSizePolicy::Fixed, holder);
        row->addWidget(first);
        row->addWidget(second);
        column->addWidget(holder);
        column->addStretch(1);
        face.setFixedWidth(c.width);
        ASSERT_TRUE(testing::showActive(face));
        EXPECT_EQ(row->wraps(c.width), c.wraps);
        EXPECT_EQ(holder->heightForWidth(c.width), c.height);
        EXPECT_EQ(holder->height(), c.height);
        EXPECT_EQ(mark->geometry(), c.mark);
        EXPECT_EQ(title->geometry(), c.title);
        EXPECT_EQ(first->geometry(), c.first);
        EXPECT_EQ(second->geometry(), c.second);
    }
}

}  // namespace title_row_layout_test
}  // namespace
}  // namespace korvel::app::ui
