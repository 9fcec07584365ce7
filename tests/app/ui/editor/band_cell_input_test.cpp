// The band cells' model: rounding, steps, scrolls, drags with the detents' pull, and typed
// values, as a user meets them in the cells.
#include <gtest/gtest.h>

#include "app/ui/editor/band_cell_input.h"

namespace korvel::app::ui {
namespace {
namespace band_cell_input_test {

// A fixed locale keeps the decimal point in the expected and typed texts independent of the
// machine's settings.
const QLocale english(QLocale::English, QLocale::UnitedStates);

TEST(BandCellKinds, RoundingAndTexts) {
    struct Case {
        BandCellKind kind;
        double value;
        bool fine;
        double rounded;
    };
    // Only the first element names Case: the list's type is deduced from it, and the bare braces
    // after it then convert. In the rows, a coarse frequency keeps two digits and a fine one three
    // (1234 gives 1200 or 1230), but never decimals (57.4 gives 57). A coarse gain goes to the
    // nearest half dB, a fine one to the nearest tenth.
    for (auto [kind, value, fine, rounded] :
         {Case{BandCellKind::frequency, 1234, false, 1200}, {BandCellKind::frequency, 1234, true, 1230},
          {BandCellKind::frequency, 456.7, false, 460}, {BandCellKind::frequency, 456.7, true, 457},
          {BandCellKind::frequency, 57.4, false, 57}, {BandCellKind::gain, 1.26, false, 1.5}, {BandCellKind::gain, 1.26, true, 1.3},
          {BandCellKind::gain, -0.2, false, 0}, {BandCellKind::q, 0.714, false, 0.71}})
        EXPECT_DOUBLE_EQ(BandCellKinds::round(kind, value, fine), rounded) << value;
    EXPECT_EQ(BandCellKinds::text(BandCellKind::frequency, 250, english), "250 Hz");
    EXPECT_EQ(BandCellKinds::text(BandCellKind::frequency, 1200, english), "1.2 kHz");
    EXPECT_EQ(BandCellKinds::text(BandCellKind::gain, 3, english), "+3.0 dB");
    // Negative zero must show no minus sign.
    EXPECT_EQ(BandCellKinds::text(BandCellKind::gain, -0.0, english), "0.0 dB");
    EXPECT_EQ(BandCellKinds::text(BandCellKind::q, 10, english), "10.00");
}

TEST(BandCellInput, StepsScrollsAndGainSteps) {
    BandCellInput frequency(BandCellKind::frequency);
    frequency.knob.reduceMotion = true;
    // About a tenth of an octave per step, rounded to two digits: one step lands on the same value.
    EXPECT_EQ(frequency.step(1000, true, false), 1100);
    // The knob keeps its unrounded place between steps, so these calls depend on their order. From
    // 1000, steps of a tenth of an octave reach about 1072, 1149, 1231 and 1320, which round to
    // 1100, 1100, 1200 and 1300. The second changes nothing, hence no value.
    EXPECT_EQ(frequency.step(1100, true, false), std::nullopt);
    EXPECT_EQ(frequency.step(1100, true, false), 1200);
    EXPECT_EQ(frequency.step(1200, true, false), 1300);

    BandCellInput scrolled(BandCellKind::frequency);
    scrolled.knob.reduceMotion = true;
    // A scroll keeps three digits even when not fine; rounded like a step, it could not give 1070.
    EXPECT_EQ(scrolled.scroll(1000, 1, false), 1070);

    struct Step {
        double from;
        bool up, fine;
        double to;
    };
    // A gain step goes to the next multiple of 0.5 dB, or of 0.1 when fine, so 1.3 goes up to 1.5
    // and not to 1.8.
    for (auto [from, up, fine, to] :
         {Step{1.3, true, false, 1.5}, {1.3, false, false, 1.0}, {1.5, true, false, 2.0}, {1.5, false, false, 1.0},
          {1.3, true, true, 1.4}, {1.3, false, true, 1.2}})
        EXPECT_DOUBLE_EQ(BandCellInput::gainStep(from, up, fine), to) << from;

    BandCellInput gain(BandCellKind::gain);
    gain.knob.reduceMotion = true;
    EXPECT_EQ(gain.type("18", 0, true, english), 18);  // beyond the track, kept
    // The step counts from the track's end, not from 18: half a dB below 12 is 11.5.
    EXPECT_EQ(gain.step(18, false, false), 11.5);
}

TEST(BandCellInput, DragsArePulledByDetentsAndFineDragsAreNot) {
    BandCellInput gain(BandCellKind::gain);
    gain.knob.reduceMotion = true;
    const double width = 1000;
    EXPECT_EQ(gain.press(0, false, 1, 0), std::nullopt);  // a press never moves the knob
    // 0.028 of the track away from 0 dB: pulled to 0.0137 away, and the release settles on 0.
    gain.drag(0.028 * width, width, false);
    // Within 0.04 of a detent the distance is shrunk by a cube: 0.04 × 0.7³ is about 0.0137.
    EXPECT_NEAR(gain.knob.motion.target - 0.5, 0.04 * std::pow(0.028 / 0.04, 3), 1e-12);
    EXPECT_EQ(gain.release(), 0);
    // 0.03 away stays there.
    gain.press(0, false, 1, 0);
    gain.drag(0.03 * width, width, false);
    EXPECT_EQ(gain.release(), std::nullopt);
    // 0.04 × 0.75³ is about 0.0169, too far out for the release to settle on 0.
    EXPECT_NEAR(gain.knob.motion.target - 0.5, 0.04 * std::pow(0.75, 3), 1e-12);

    BandCellInput fine(BandCellKind::gain);
    fine.knob.reduceMotion = true;
    fine.press(0, true, 1, 0);
    fine.drag(0.25 * width, width, true);
    // A fine drag moves the knob a quarter as far as the pointer: 0.25 of the track becomes
    // 0.0625.
    EXPECT_NEAR(fine.knob.motion.target, 0.5 + 0.0625, 1e-12);
    EXPECT_EQ(fine.release(), std::nullopt);

    // A double click resets, and never twice to the same value.
    BandCellInput reset(BandCellKind::gain);
    reset.knob.reduceMotion = true;
    EXPECT_EQ(reset.press(6, false, 2, 0), 0);
    reset.release();
    EXPECT_EQ(reset.press(0, false, 2, 0), std::nullopt);
}

TEST(BandCellInput, TypedValuesAreReadClampedAndRounded) {
    struct Case {
        BandCellKind kind;
        const char* typed;
        std::optional<double> value;
    };
    // Units are read in any case and with spaces around them. The "k" multiplies for gain too, so
    // "2k" is 2000 and is clamped to 24. Typed gains keep tenths, so -1.26 gives -1.3 and not
    // -1.5.
    for (auto [kind, typed, value] :
         {Case{BandCellKind::frequency, "1.5k", 1500}, {BandCellKind::frequency, "1 kHz", 1000}, {BandCellKind::frequency, " 440 HZ ", 440},
          {BandCellKind::frequency, "5", 20}, {BandCellKind::gain, "3 db", 3}, {BandCellKind::gain, "30", 24},
          {BandCellKind::gain, "2k", 24}, {BandCellKind::gain, "-1.26", -1.3}, {BandCellKind::q, "0", 0.1},
          {BandCellKind::q, "0.707", 0.71}, {BandCellKind::gain, "loud", std::nullopt}}) {
        BandCellInput input(kind);
        input.knob.reduceMotion = true;
        EXPECT_EQ(input.type(typed, 1, true, english), value) << typed;
    }
    BandCellInput unedited(BandCellKind::gain);
    // Text the user has not edited sets nothing, even where it differs from the current value.
    EXPECT_EQ(unedited.type("5", 1, false, english), std::nullopt);
}

}  // namespace band_cell_input_test
}  // namespace
}  // namespace korvel::app::ui
