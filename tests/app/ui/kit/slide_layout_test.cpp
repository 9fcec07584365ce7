// The slide layout down a column: a wrapping item is as tall as its text needs at the
// width it gets, and when an item goes the ones below glide up to their new places on the
// window's frames, or move at once under an immediate motion. The places are worked out by
// hand.
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/ui/kit/layout/slide_layout.h"
#include "app/ui/kit/motion/motion.h"
#include "tests/app/ui/kit/kit_fixture.h"

namespace korvel::app::ui {
namespace {
namespace slide_layout_test {

// A box of a fixed height, or a "paragraph" of 600 square points that wraps: 10 points
// of height for every `width` points of its 600-point line.
class Item final : public QWidget {
public:
    Item(int height, bool wraps, QWidget* parent) : QWidget(parent), height_(height), wraps_(wraps) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        policy.setHeightForWidth(wraps);
        setSizePolicy(policy);
    }
    QSize sizeHint() const override { return {wraps_ ? 600 : 50, wraps_ ? 10 : height_}; }
    QSize minimumSizeHint() const override { return {wraps_ ? 40 : 50, wraps_ ? 10 : height_}; }
    bool hasHeightForWidth() const override { return wraps_; }
    int heightForWidth(int width) const override { return 10 * ((600 + width - 1) / width); }

private:
    int height_;
    bool wraps_;
};

TEST(SlideLayout, AWrappingItemTakesTheHeightItNeedsAndTheRestGlideUpWhenOneGoes) {
    testing::Face face;
    face.resize(200, 200);
    auto* holder = new QWidget(&face);
    auto* column = new SlideLayout(Qt::Vertical, 3, holder);
    auto* top = new Item(20, false, holder);
    auto* paragraph = new Item(0, true, holder);
    auto* last = new Item(12, false, holder);
    for (QWidget* item : {top, paragraph, last}) column->insertWidget(-1, item);
    auto* outer = new QVBoxLayout(&face);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(holder);
    outer->addStretch(1);
    ASSERT_TRUE(testing::showActive(face));
    face.clock.settle();

    // 600 points at 200 wide: three lines of 10.
    EXPECT_TRUE(column->hasHeightForWidth());
    EXPECT_EQ(column->heightForWidth(200), 20 + 3 + 30 + 3 + 12);
    EXPECT_EQ(holder->height(), 68);
    EXPECT_EQ(paragraph->geometry(), QRect(0, 23, 200, 30));
    EXPECT_EQ(last->y(), 56);

    // The top item goes: the others start where they are and glide up.
    column->removeWidget(top);
    delete top;
    column->glide(Motion::standard);
    EXPECT_EQ(paragraph->y(), 23);
    EXPECT_TRUE(column->sliding());
    face.clock.advance(0.1);
    EXPECT_LT(paragraph->y(), 23);
    EXPECT_GT(paragraph->y(), 0);
    ASSERT_TRUE(face.clock.settle());
    EXPECT_EQ(paragraph->y(), 0);
    EXPECT_EQ(last->y(), 33);

    // An immediate motion puts them there at once.
    column->removeWidget(paragraph);
    delete paragraph;
    column->glide(underReduceMotion(Motion::standard, true));
    EXPECT_FALSE(column->sliding());
    EXPECT_EQ(last->y(), 0);
}

}  // namespace slide_layout_test
}  // namespace
}  // namespace korvel::app::ui
