// The theme's swatches as both appearances resolve them, the appearance a widget is drawn
// in, the icon table and the severity label.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <QAccessible>
#include <QPainter>
#include <QSvgRenderer>

#include <gtest/gtest.h>

#include "app/ui/kit/icons/icon.h"
#include "app/ui/kit/icons/severity_label.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/kit/theme/theme.h"
#include "tests/app/ui/kit/kit_fixture.h"

namespace korvel::app::ui {
namespace {
namespace theme_test {

using namespace Theme;

TEST(Theme, SwatchesDifferByAppearanceWhereTheLookAsksIt) {
    // The well is black in the dark and faint ink in the light; accent text is opaque only in the light.
    EXPECT_EQ(well.color(Appearance::dark), QColor(0, 0, 0, 51));
    EXPECT_EQ(well.light, (RGBA{21, 23, 30, 0.045}));
    EXPECT_EQ(accentInk.light.a, 1);
    EXPECT_EQ(accentInk.dark.a, 0.72);
    // The tint of a dark tree is the opaque accent, not accent ink's 0.72.
    EXPECT_EQ(brandTint(Appearance::dark), QColor(200, 240, 60));
    EXPECT_EQ(brandTint(Appearance::light), QColor(194, 58, 18));
    EXPECT_NE(ink, inkSecondary);
    EXPECT_EQ(ShadowOf::knob.radius(), 1);
    EXPECT_EQ(Menu::shadow.radius(), 6);
}

TEST(Theme, BrightnessScalesTheChannelsRoundedAndCappedAndKeepsTheAlphas) {
    Swatch brighter = accent.scaled(1.1);
    EXPECT_EQ(brighter.dark, (RGBA{220, 255, 66, 1}));
    EXPECT_EQ(brighter.light, (RGBA{255, 100, 51, 1}));
    EXPECT_EQ(accent.scaled(0.9).dark, (RGBA{180, 216, 54, 1}));
    EXPECT_EQ(inkSecondary.scaled(0.5).dark.a, 0.6);
    EXPECT_EQ(accent.scaled(1), accent);
}

TEST(Theme, BandColoursStepNineTimesOverTheLogRange) {
    EXPECT_EQ(bandColor(20), bandColors[0]);
    EXPECT_EQ(bandColor(20000), bandColors[8]);
    EXPECT_EQ(bandColor(632), bandColors[4]);  // the geometric middle of 20 Hz to 20 kHz
    EXPECT_EQ(bandColor(5), bandColors[0]);
}

TEST(Appearances, AWindowForcedToOneAppearanceHoldsForEverythingInsideIt) {
    QWidget outer;
    auto* middle = new QWidget(&outer);
    auto* inner = new QWidget(middle);
    Appearances::force(&outer, Appearance::dark);
    EXPECT_EQ(Appearances::of(inner), Appearance::dark);
    Appearances::force(middle, Appearance::light);
    EXPECT_EQ(Appearances::of(inner), Appearance::light);
    EXPECT_EQ(Appearances::of(&outer), Appearance::dark);
    Appearances::force(middle, std::nullopt);
    EXPECT_EQ(Appearances::of(inner), Appearance::dark);
}

TEST(Appearances, TheBrandTintFollowsTheTreesAppearance) {
    QWidget window;
    auto* inside = new QWidget(&window);
    Appearances::force(&window, Appearance::dark);
    Appearances::tint(&window);
    EXPECT_EQ(inside->palette().color(QPalette::Highlight), QColor(200, 240, 60));
    Appearances::force(&window, Appearance::light);
    EXPECT_EQ(inside->palette().color(QPalette::Highlight), QColor(194, 58, 18));
    EXPECT_EQ(window.palette().color(QPalette::Link), QColor(194, 58, 18));
}

TEST(Appearances, TheEnvironmentForcesDarkOnlyForDark) {
    EXPECT_EQ(Appearances::forcedBy(std::string("dark")), Appearance::dark);
    EXPECT_EQ(Appearances::forcedBy(std::string("light")), Appearance::light);
    EXPECT_EQ(Appearances::forcedBy(std::string("purple")), Appearance::light);
    EXPECT_EQ(Appearances::forcedBy(std::nullopt), std::nullopt);
}

// An icon drawn again and again (a list's rows at each typed key) is parsed once for its
// colour, whatever the size, the scale or the colour's alpha, and draws what its document
// parsed anew draws. However many colours are drawn, the documents kept stay within their
// bound.
TEST(Icons, AnIconDrawnAgainIsParsedOnceForItsColourAndDrawsTheSame) {
    struct Drawing {
        Icon icon;
        QColor colour;
        double side, ratio;
    };
    // Colours of this test's own, so that no other test parsed them before.
    const QColor ink(3, 5, 7), faded(3, 5, 7, 90), light(250, 247, 241);
    const std::vector<Drawing> drawings{
        {Icon::settings, ink, 24, 1},   {Icon::settings, ink, 14, 2},  {Icon::settings, faded, 17.5, 1.5},
        {Icon::search, ink, 14, 1},     {Icon::search, faded, 14, 2},  {Icon::restartNeeded, light, 20, 1},
        {Icon::restartNeeded, ink, 20, 1}, {Icon::warning, light, 16, 1.25},
    };
    // The drawing on a transparent image, by the given means.
    auto onImage = [](const Drawing& d, const std::function<void(QPainter&, const QRectF&)>& draw) {
        QImage image(QSize(32, 32) * d.ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(d.ratio);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        draw(p, QRectF(3, 4, d.side, d.side));
        return image;
    };
    // As a document parsed for this drawing alone draws it.
    auto anew = [&](const Drawing& d) {
        return onImage(d, [&](QPainter& p, const QRectF& box) {
            QColor opaque = d.colour;
            opaque.setAlpha(255);
            QSvgRenderer document(Icons::svg(d.icon, opaque));
            p.setOpacity(d.colour.alphaF());
            document.render(&p, box);
        });
    };
    auto drawn = [&](const Drawing& d) {
        return onImage(d, [&](QPainter& p, const QRectF& box) { Icons::paint(p, d.icon, box, d.colour); });
    };
    const int before = Icons::documentsParsed();
    for (int round = 0; round < 20; ++round)
        for (const Drawing& d : drawings) {
            const QImage image = drawn(d);
            if (round == 0 || round == 19) {
                EXPECT_EQ(image, anew(d)) << Icons::name(d.icon) << " round " << round;
            }
        }
    // settings, search, restartNeeded and warning in ink and light: five pairs.
    EXPECT_EQ(Icons::documentsParsed() - before, 5);
    QImage scrap(8, 8, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&scrap);
    for (int c = 0; c < static_cast<int>(3 * Icons::kDocumentsKept); ++c)
        Icons::paint(p, Icon::add, QRectF(0, 0, 8, 8), QColor(c, 100, 200));
    EXPECT_LE(Icons::documentsKept(), Icons::kDocumentsKept);
    EXPECT_GE(Icons::documentsKept(), Icons::kDocumentsKept / 2);
}

TEST(Icons, EveryIconHasItsOwnNameAndDrawableArt) {
    std::set<std::string> names;
    for (int i = 0; i < kIconCount; ++i) {
        auto icon = static_cast<Icon>(i);
        std::string name(Icons::name(icon));
        EXPECT_TRUE(names.insert(name).second) << name;
        EXPECT_EQ(Icons::fromName(name), icon);
        EXPECT_TRUE(QSvgRenderer(Icons::svg(icon, QColor(10, 20, 30))).isValid()) << name;
        // Drawn, the icon leaves ink in its box.
        QImage image = Icons::image(icon, 24, Qt::black);
        int inked = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x) inked += qAlpha(image.pixel(x, y)) > 128;
        EXPECT_GT(inked, 8) << name;
    }
}

TEST(Icons, NamesMatchExactly) {
    EXPECT_EQ(Icons::fromName("gearshape"), Icon::settings);
    EXPECT_EQ(Icons::fromName("Gearshape"), std::nullopt);
    EXPECT_EQ(Icons::fromName(""), std::nullopt);
    EXPECT_EQ(Icons::name(Icon::levelOff), "speaker.slash.fill");
    EXPECT_EQ(Icons::name(Icon::levelLow), "speaker.wave.1.fill");
    EXPECT_EQ(Icons::name(Icon::levelMid), "speaker.wave.2.fill");
    EXPECT_EQ(Icons::name(Icon::levelHigh), "speaker.wave.3.fill");
}

TEST(SeverityLabel, TheGlyphTakesTheSeverityColourAndAccessibilityReadsOnlyTheText) {
    EXPECT_EQ(SeverityLabel::glyphColour(Severity::warning, Appearance::dark), QColor(0xFF, 0x76, 0x50));
    EXPECT_EQ(SeverityLabel::glyphColour(Severity::warning, Appearance::light), QColor(0xE5, 0x41, 0x14));
    EXPECT_EQ(SeverityLabel::glyphColour(Severity::error, Appearance::dark), QColor(0xFF, 0x69, 0x61));
    EXPECT_EQ(SeverityLabel::glyphColour(Severity::error, Appearance::light), QColor(0xC4, 0x00, 0x1A));

    testing::Face face(Appearance::dark);
    auto* label = new SeverityLabel("The output is clipping.", Severity::warning, inkSecondary, &face);
    face.resize(300, 40);
    label->resize(label->sizeHint());
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(label);
    ASSERT_TRUE(element);
    EXPECT_EQ(element->text(QAccessible::Name), "The output is clipping.");
    EXPECT_EQ(element->childCount(), 0);
    // The glyph is drawn in the warning colour, the text in the label's own ink.
    QImage image = label->grab().toImage();
    bool warm = false;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < 14; ++x) {
            QColor c = image.pixelColor(x, y);
            warm = warm || (c.red() > 200 && c.green() < 140 && c.blue() < 110);
        }
    EXPECT_TRUE(warm);
}

}  // namespace theme_test
}  // namespace
}  // namespace korvel::app::ui
