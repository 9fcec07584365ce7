// The reviewed-picture comparison is close enough to catch what a reviewer would: copies
// of a real reference with one text line gone, or one hairline gone, moved a pixel or
// drawn a shade off, each fail it, while the reference itself and copies off by a few
// levels or a few stray pixels match.

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include "tests/app/ui/kit/reference_image.h"

namespace korvel::app::ui {
namespace {
namespace reference_image_test {

// The panel's face as reviewed: dark text, grey hints and hairlines on a light surface.
QImage panelReference() {
    return QImage(QString(KORVEL_TEST_FIXTURES) + "/panel/panel-light.png").convertToFormat(QImage::Format_ARGB32);
}

// The face's surface: its most common colour.
QRgb surfaceOf(const QImage& image) {
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
    return std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
}

// Whether row `y` holds anything but surface between `left` and `right`.
bool inked(const QImage& image, int y, int left, int right, QRgb surface) {
    for (int x = left; x < right; ++x)
        if (testing::channelOff(image.pixel(x, y), surface) > 24) return true;
    return false;
}

// The face's columns, inside its shadow.
struct Span {
    int left, right;
};
Span faceOf(const QImage& image, QRgb surface) {
    const int y = image.height() / 2;
    int left = 0, right = image.width() - 1;
    while (left < right && image.pixel(left, y) != surface) ++left;
    while (right > left && image.pixel(right, y) != surface) --right;
    return {left + 2, right - 1};
}

// The first line of text standing alone on the face's own surface: a run of 6 to 16
// inked rows, with bare surface rows above and below it, most of it bare surface too
// (text, not a tinted strip or a control).
std::optional<std::pair<int, int>> aTextLine(const QImage& image, QRgb surface, Span face) {
    int top = -1;
    for (int y = 1; y < image.height() - 1; ++y) {
        const bool ink = inked(image, y, face.left, face.right, surface);
        if (ink && top < 0 && !inked(image, y - 1, face.left, face.right, surface)) top = y;
        if (!ink && top >= 0) {
            int bare = 0;
            for (int row = top; row < y; ++row)
                for (int x = face.left; x < face.right; ++x) bare += image.pixel(x, row) == surface;
            if (y - top >= 6 && y - top <= 16 && bare * 10 >= (y - top) * (face.right - face.left) * 8)
                return std::pair{top, y};
            top = -1;
        }
    }
    return std::nullopt;
}

// A hairline across the face: a row whose pixels are one colour, not the surface, over
// most of the face's width, between rows of surface.
std::optional<int> aHairline(const QImage& image, QRgb surface, Span face) {
    for (int y = 1; y < image.height() - 1; ++y) {
        const QRgb line = image.pixel((face.left + face.right) / 2, y);
        if (testing::channelOff(line, surface) < 4) continue;
        int same = 0;
        for (int x = face.left; x < face.right; ++x) same += image.pixel(x, y) == line;
        if (same * 10 < (face.right - face.left) * 8) continue;
        if (image.pixel((face.left + face.right) / 2, y - 1) == surface &&
            image.pixel((face.left + face.right) / 2, y + 1) == surface)
            return y;
    }
    return std::nullopt;
}

TEST(ReferenceImage, ATextLineOrAHairlineChangedFailsAndAFewLevelsOrStrayPixelsDoNot) {
    const QImage reference = panelReference();
    ASSERT_FALSE(reference.isNull());
    const QRgb surface = surfaceOf(reference);
    const Span face = faceOf(reference, surface);
    const auto line = aTextLine(reference, surface, face);
    const auto hairline = aHairline(reference, surface, face);
    ASSERT_TRUE(line) << "no text line stands alone on the panel's face";
    ASSERT_TRUE(hairline) << "no hairline crosses the panel's face";
    SCOPED_TRACE("the text line of rows " + std::to_string(line->first) + " to " + std::to_string(line->second - 1) +
                 ", the hairline at row " + std::to_string(*hairline));
    const QRgb drawn = reference.pixel((face.left + face.right) / 2, *hairline);

    struct Case {
        const char* what;
        std::function<void(QImage&)> change;
        bool matches;
    };
    const Case cases[] = {
        {"the reference itself", [](QImage&) {}, true},
        {"every pixel a few levels off",
         [](QImage& image) {
             for (int y = 0; y < image.height(); ++y)
                 for (int x = 0; x < image.width(); ++x) {
                     const QRgb p = image.pixel(x, y);
                     const int d = (x + y) % 2 ? 5 : -5;
                     image.setPixel(x, y, qRgba(std::clamp(qRed(p) + d, 0, 255), std::clamp(qGreen(p) + d, 0, 255),
                                                std::clamp(qBlue(p) + d, 0, 255), qAlpha(p)));
                 }
         },
         true},
        {"four stray pixels",
         [](QImage& image) {
             for (int i = 0; i < 4; ++i) image.setPixel(40 + 50 * i, 30 + 90 * i, qRgb(255, 0, 255));
         },
         true},
        {"the text line gone",
         [&](QImage& image) {
             for (int y = line->first; y < line->second; ++y)
                 for (int x = face.left; x < face.right; ++x) image.setPixel(x, y, surface);
         },
         false},
        {"the hairline gone",
         [&](QImage& image) {
             for (int x = face.left; x < face.right; ++x)
                 if (image.pixel(x, *hairline) == drawn) image.setPixel(x, *hairline, surface);
         },
         false},
        {"the hairline a pixel lower",
         [&](QImage& image) {
             for (int x = face.left; x < face.right; ++x)
                 if (image.pixel(x, *hairline) == drawn) {
                     image.setPixel(x, *hairline, surface);
                     image.setPixel(x, *hairline + 1, drawn);
                 }
         },
         false},
        {"the hairline a shade darker",
         [&](QImage& image) {
             const QRgb darker = QColor(drawn).darker(110).rgb();
             for (int x = face.left; x < face.right; ++x)
                 if (image.pixel(x, *hairline) == drawn) image.setPixel(x, *hairline, darker);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QImage changed = reference.copy();
        c.change(changed);
        testing::ImageDifference d;
        EXPECT_EQ(testing::matchesReference(changed, reference, &d), c.matches)
            << d.differing << " pixels differ, within " << d.box.width() << "x" << d.box.height() << " at " << d.box.x()
            << "," << d.box.y();
    }
    EXPECT_FALSE(testing::matchesReference(reference.copy(0, 0, reference.width(), reference.height() - 1), reference))
        << "a render a row short";
}

}  // namespace reference_image_test
}  // namespace
}  // namespace korvel::app::ui
