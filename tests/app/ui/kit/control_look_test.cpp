// The phase rule, the grey lift of grey-filled styles, the sheen's gradient line and the
// looks that styles make of a phase.
#include <cmath>

#include <QTest>

#include <gtest/gtest.h>

#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/controls/control_look.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/controls/segments.h"
#include "app/ui/kit/controls/toggles.h"
#include "app/ui/kit/popup/popup_list_button.h"
#include "tests/app/ui/kit/kit_fixture.h"

namespace korvel::app::ui {
namespace {
namespace control_look_test {

using namespace Theme;

// The four flags stand for hovered, pressed, focused and enabled, in that order. The pressed phase
// carries the hover flag too, so a look has to test the press before the hover.
const ControlPhase rest{false, false, false, true};
const ControlPhase hovered{true, false, false, true};
const ControlPhase pressed{true, true, false, true};
const ControlPhase focused{false, false, true, true};
const ControlPhase disabled{false, false, false, false};

// Hover lifts the fill one step and a press two, counted from the fill the look already has. No
// fill goes to wash, then inkTrack; wash goes to inkTrack, then the top. Accent lifts just as wash
// does, so a hovered accent fill becomes inkTrack.
TEST(GreyLift, FillsClimbTheLadderAndNeverPastTheTop) {
    const auto& top = greyLadder[3];
    struct Case {
        std::optional<Swatch> fill;
        ControlPhase phase;
        std::optional<Swatch> lifted;
    } cases[] = {
        {wash, rest, wash},          {wash, hovered, inkTrack},          {wash, pressed, top},
        {std::nullopt, hovered, wash}, {std::nullopt, pressed, inkTrack}, {accent, hovered, inkTrack},
        {accent, pressed, top},      {top, hovered, top},                {top, pressed, top},
    };
    for (const auto& c : cases) {
        ControlLook look;
        look.fill = c.fill;
        EXPECT_EQ(greyLift(look, c.phase, inkTertiary, 0.5).fill, c.lifted);
    }
}

TEST(GreyLift, HoverAddsTheHairlineUnlessABorderIsItsOwnAndPressShrinks) {
    ControlLook plain = ControlLook::greyField();
    ControlLook lifted = greyLift(plain, hovered, inkTertiary, 0.5);
    EXPECT_EQ(lifted.border, inkTertiary);
    EXPECT_EQ(lifted.borderWidth, 0.5);
    ControlLook ownBorder = plain;
    ownBorder.border = accent;
    ownBorder.borderWidth = 1.5;
    EXPECT_EQ(greyLift(ownBorder, hovered, inkTertiary, 0.5).border, accent);
    EXPECT_EQ(greyLift(ownBorder, hovered, inkTertiary, 0.5).borderWidth, 1.5);
    // A hairline border does not count as the look's own: hover replaces it with the colour passed
    // in, while a press leaves it alone even though its phase also says hovered.
    ControlLook hair = plain;
    hair.border = hairline;
    EXPECT_EQ(greyLift(hair, hovered, inkTertiary, 1).border, inkTertiary);
    EXPECT_EQ(greyLift(hair, pressed, inkTertiary, 1).border, hairline);
    EXPECT_EQ(greyLift(plain, pressed, inkTertiary, 0.5).scale, 0.98);
    // A disabled phase keeps everything, brightness and sheen included.
    ControlLook shiny = plain;
    // Both fields are ones an enabled phase resets even at rest: brightness goes to 1 and the
    // sheen goes off. A disabled look has to come back before any such reset, hence the comparison
    // of the whole look.
    shiny.brightness = 1.1;
    shiny.gradient = true;
    EXPECT_EQ(greyLift(shiny, disabled, inkTertiary, 0.5), shiny);
    EXPECT_EQ(greyLift(shiny, rest, inkTertiary, 0.5).brightness, 1);
    EXPECT_FALSE(greyLift(shiny, rest, inkTertiary, 0.5).gradient);
}

// The ends are in units of the rectangle, 0 to 1 with y growing downward, and the angles are CSS
// ones: 0 points up, 135 to the lower right. For the 40 by 40 square the line is 40·sin 45° +
// 40·cos 45° = 56.57 long, which is the diagonal, so half of it each way from the centre reaches
// the corners.
TEST(CssGradient, RunsCornerToCornerOverASquareAndFallsBackOnAnEmptyRectangle) {
    GradientLine square = cssGradient(135, QSizeF(40, 40));
    EXPECT_NEAR(square.start.x(), 0, 1e-9);
    EXPECT_NEAR(square.start.y(), 0, 1e-9);
    EXPECT_NEAR(square.end.x(), 1, 1e-9);
    EXPECT_NEAR(square.end.y(), 1, 1e-9);
    GradientLine up = cssGradient(0, QSizeF(100, 20));
    EXPECT_NEAR(up.start.y(), 1, 1e-9);
    EXPECT_NEAR(up.end.y(), 0, 1e-9);
    // A width of zero cannot be divided into unit coordinates, so a fixed diagonal is given
    // instead.
    GradientLine empty = cssGradient(135, QSizeF(0, 20));
    EXPECT_EQ(empty.start, QPointF(0, 0));
    EXPECT_EQ(empty.end, QPointF(1, 1));
}

TEST(ControlPhase, AForcedStateWinsAndABusyControlKeepsItsEnabledLook) {
    testing::Face face;
    // The cell sits between the face and the button, so what is set on the cell has to reach the
    // button through its parent.
    auto* cell = new QWidget(&face);
    auto* button = new ActionButton(ActionButton::Kind::main, "Save", 28, false, cell);
    button->setEnabled(false);
    ControlEnvironment::force(cell, ControlState::hover);
    // The button itself is disabled, yet the forced hover reports it enabled: a force replaces the
    // whole phase, and clearing it brings the real state back.
    EXPECT_EQ(button->phase(), (ControlPhase{true, false, false, true}));
    ControlEnvironment::force(cell, std::nullopt);
    EXPECT_EQ(button->phase(), disabled);
    ControlEnvironment::setBusy(cell, QString("Saving…"));
    EXPECT_EQ(button->phase(), rest);
    ControlEnvironment::setBusy(cell, std::nullopt);

    button->setEnabled(true);
    ControlEnvironment::force(cell, ControlState::disabled);
    EXPECT_EQ(button->phase(), disabled);
    int clicks = 0;
    button->onActivate = [&] { ++clicks; };
    EXPECT_TRUE(button->press());  // a forced look changes only the drawing
    EXPECT_EQ(clicks, 1);
}

// The focus shows once the keyboard is used in the window, and only with keyboard access.
TEST(ControlPhase, FocusShowsAfterTheKeyboardAndOnlyWithFullKeyboardAccess) {
    testing::Face face;
    auto* first = new ActionButton(ActionButton::Kind::control, "Import", 28, false, &face);
    auto* button = new ActionButton(ActionButton::Kind::control, "Export", 28, false, &face);
    button->move(0, 40);
    ASSERT_TRUE(testing::showActive(face));
    first->setFocus();
    EXPECT_FALSE(first->phase().focused) << "focused as the window came, before any key";
    // This one key does two things: it marks the window as used from the keyboard and moves the
    // focus to the second button, which is why the test needs two.
    QTest::keyClick(first, Qt::Key_Tab);
    ASSERT_TRUE(button->hasFocus());
    EXPECT_TRUE(button->phase().focused);
    ControlEnvironment::setFullKeyboardAccess(false);
    EXPECT_FALSE(button->phase().focused);
    // The setting takes no widget, so it reaches beyond this window and has to be put back for the
    // tests that follow.
    ControlEnvironment::setFullKeyboardAccess(true);
}

TEST(Looks, ButtonsFollowTheirTables) {
    ControlLook main = ActionButton::mainLook(hovered);
    EXPECT_EQ(main.brightness, 1.1);
    EXPECT_TRUE(main.glow);
    EXPECT_EQ(main.nudge, 4);
    ControlLook down = ActionButton::mainLook(pressed);
    EXPECT_EQ(down.brightness, 0.9);
    EXPECT_EQ(down.scale, 0.98);
    EXPECT_FALSE(down.glow);
    EXPECT_TRUE(ActionButton::mainLook(focused).outsideRing);
    // The true asks for the error colour, but being disabled outranks it and gives inkSecondary.
    EXPECT_EQ(ActionButton::controlLook(rest, true).text, error);
    EXPECT_EQ(ActionButton::controlLook(disabled, true).text, inkSecondary);
    EXPECT_EQ(ActionButton::controlLook(hovered, false).border, inkTertiary);
    // The border belongs to the hover alone; a press drops it although its phase still says
    // hovered.
    EXPECT_EQ(ActionButton::controlLook(pressed, false).border, std::nullopt);
    // This style shows focus by thickening and recolouring its own border, so a ring as well would
    // mark it twice.
    ControlLook outline = ActionButton::outlineLook(focused);
    EXPECT_EQ(outline.border, selectedInk);
    EXPECT_EQ(outline.borderWidth, 2);
    EXPECT_FALSE(outline.ring);
    EXPECT_EQ(IconButton::look(disabled, ink).opacity, 0.4);
    // The side padding steps up at a height of 34, so the two calls check both sides of that
    // limit.
    EXPECT_EQ(ActionButton::padding(33), 12);
    EXPECT_EQ(ActionButton::padding(34), 14);
}

TEST(Looks, RowsLinksAndChipsFollowTheirTables) {
    EXPECT_EQ(ListRow::look(hovered, true, false).fill, wash);  // lighter than its resting track
    EXPECT_EQ(ListRow::look(rest, true, false).fill, inkTrack);
    // With the second argument true, hover lightens the row and a press returns it to its resting
    // track, unlike the steady climb of greyLift.
    EXPECT_EQ(ListRow::look(pressed, true, false).fill, inkTrack);
    EXPECT_EQ(ListRow::look(hovered, false, true).fill, inkTrack);
    ControlLook link = TextLink::look(pressed, true);
    EXPECT_EQ(link.opacity, 0.6);
    EXPECT_EQ(link.text, error);
    EXPECT_TRUE(TextLink::look(hovered, false).underline);
    EXPECT_FALSE(TextLink::look(ControlPhase{true, false, false, false}, false).underline);
    ControlLook ring = AccentRingButton::lookFor(disabled);
    EXPECT_EQ(ring.border, hairline);
    EXPECT_EQ(ring.borderWidth, 1);
    EXPECT_EQ(ring.opacity, 1);
    EXPECT_EQ(AccentRingButton::lookFor(hovered).nudge, 2);
    ControlLook add = AddBandButton::lookFor(pressed);
    EXPECT_EQ(add.scale, 0.92);
    EXPECT_EQ(add.brightness, 0.9);
    EXPECT_EQ(add.fill, accent);
    // The row draws the focus ring, so its chip must not draw a second one.
    EXPECT_FALSE(BackRow::chipLook(focused).ring);
    EXPECT_TRUE(BackRow::lookFor(focused).ring);
    EXPECT_EQ(BackRow::lookFor(hovered).fill, accentFill);
    EXPECT_EQ(BandChip::look(hovered, true).fill, greyLadder[3]);
    EXPECT_EQ(BandChip::look(hovered, false).borderWidth, 1);
    EXPECT_EQ(PlainIconButton::lookFor(hovered).text, ink);
    EXPECT_EQ(PlainIconButton::lookFor(rest).text, inkSecondary);
}

TEST(Looks, TogglesSegmentsAndPopUpsFollowTheirTables) {
    for (bool on : {false, true}) {
        ControlLook pill = PillToggle::look(hovered, on);
        EXPECT_EQ(pill.border, ink);
        EXPECT_EQ(pill.borderWidth, 1);
        ControlLook off = PillToggle::look(disabled, on);
        EXPECT_EQ(off.text, ink);
        EXPECT_EQ(off.border, hairline);
        EXPECT_EQ(off.opacity, 0.4);
        ControlLook box = TickBox::look(pressed, on);
        EXPECT_EQ(box.brightness, 0.86);
        EXPECT_EQ(box.scale, 0.88);
        // Pressed without hover, which none of the shared phases covers: the shrink hangs on the
        // press alone.
        EXPECT_EQ(TickBox::look(ControlPhase{false, true, false, true}, on).scale, 0.88);
        EXPECT_EQ(TickBox::look(hovered, on).brightness, 1.07);
    }
    // The heavier weight follows the picked flag and survives a press; an unpicked segment answers
    // the press with a fainter fill.
    EXPECT_EQ(Segments::segmentLook(pressed, true).weight, QFont::DemiBold);
    EXPECT_EQ(Segments::segmentLook(pressed, false).fillOpacity, 0.55);
    EXPECT_EQ(Segments::segmentLook(rest, false).text, inkSecondary);
    EXPECT_EQ(Segments::segmentLook(hovered, false).text, ink);
    EXPECT_TRUE(Segments::fieldLook(focused).ring);
    EXPECT_EQ(Segments::fieldLook(disabled).opacity, 0.4);
    EXPECT_EQ(PopUpListButton::fieldLook(disabled).opacity, 0.4);
    // Focused but disabled: the ring needs both flags, so a control that cannot act shows none.
    EXPECT_FALSE(PopUpListButton::fieldLook(ControlPhase{false, false, true, false}).ring);
    EXPECT_EQ(PopUpListButton::bareLook(hovered).text, ink);
    EXPECT_EQ(PopUpListButton::bareLook(rest).text, inkSecondary);
}

}  // namespace control_look_test
}  // namespace
}  // namespace korvel::app::ui
