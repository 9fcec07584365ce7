// The application's marks: the status item's icon in its three states, each with its
// accessibility description, and the wordmarks.
#include <QColor>
#include <QImage>
#include <gtest/gtest.h>

#include "app/ui/menu_bar/brand.h"

namespace korvel::app {
namespace {
namespace brand_test {

// Clipping decides the icon alone: both rows with clipping set expect the same description,
// template flag and dot, whichever way the switch stands.
TEST(Brand, TheIconShowsTheSwitchAndClippingWinsOverBypassed) {
    struct Case {
        bool enabled;
        bool clipping;
        const char* description;
        bool isTemplate;
        bool redDot;
    };
    const Case cases[] = {
        {true, false, "korvel", true, false},
        {false, false, "korvel, bypassed", true, false},
        {true, true, "korvel, clipping", false, true},
        {false, true, "korvel, clipping", false, true},  // clipping while bypassed
    };
    for (const auto& c : cases) {
        QImage icon = Brand::menuBarIcon(c.enabled, c.clipping);
        SCOPED_TRACE(c.description);
        EXPECT_EQ(icon.size(), QSize(44, 44));
        // The description and the template flag are asked of the image itself, not of the state,
        // so the image has to lead back to both.
        EXPECT_EQ(Brand::description(icon), c.description);
        EXPECT_EQ(Brand::isTemplate(icon), c.isTemplate);
        // The pixel lies six columns from the right edge of the 44-pixel square; without clipping
        // it has to be fully transparent, not merely another colour.
        if (c.redDot)
            EXPECT_EQ(QColor(icon.pixel(37, 7)).red(), 0xE5);  // the red dot, top right
        else
            EXPECT_EQ(qAlpha(icon.pixel(37, 7)), 0);
    }
    // QImage compares contents, so the switch has to show in the drawing and not only in the
    // description.
    EXPECT_NE(Brand::menuBarIcon(true, false), Brand::menuBarIcon(false, false));
}

TEST(Brand, ResourcesByNameAndTheWordmarks) {
    EXPECT_FALSE(Brand::resource("MenuBarMissing"));
    ASSERT_TRUE(Brand::resource("MenuBarClipping", 18));
    EXPECT_EQ(Brand::resource("MenuBarClipping", 18)->size(), QSize(18, 18));
    ASSERT_TRUE(Brand::wordmarkDark());
    ASSERT_TRUE(Brand::wordmarkLight());
    // Comparing addresses demands one shared object, where equal copies would not do.
    EXPECT_EQ(&Brand::wordmarkDark(), &Brand::wordmarkDark());  // made once
    EXPECT_GT(Brand::wordmarkDark()->width(), Brand::wordmarkDark()->height());
    EXPECT_NE(*Brand::wordmarkDark(), *Brand::wordmarkLight());
}

}  // namespace brand_test
}  // namespace
}  // namespace korvel::app
