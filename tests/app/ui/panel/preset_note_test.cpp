// What the panel says about a preset: when there is a note at all, when its tip applies,
// which band each phrase of the tip stands for, and how the tip is cut into words and
// band references.
#include <gtest/gtest.h>


#include "app/ui/panel/preset_note.h"

namespace korvel::app {
namespace {
namespace preset_note_test {

Band band(std::int64_t type, double hz) {
    Band b;
    b.type = type;
    b.frequency = hz;
    return b;
}

Preset tipped(std::vector<Band> bands, std::vector<TipBand> tips, std::string tip = "Lift the bass a little") {
    Preset p;
    p.name = "Warm";
    p.tip = std::move(tip);
    p.tipBands = std::move(tips);
    p.bands = std::move(bands);
    return p;
}

using Segments = std::vector<PresetNote::Segment>;
PresetNote::Segment W(std::string words) { return PresetNote::Segment::text(std::move(words)); }
PresetNote::Segment B(int band) { return PresetNote::Segment::reference(band); }

TEST(PresetNote, ThereIsANoteOnlyWithADescriptionOrATipThatApplies) {
    Preset p;
    p.name = "Plain";
    p.description = " \n ";
    p.tip = "\t";
    EXPECT_EQ(PresetNote::of(p, false, true), std::nullopt);
    p.description = "  Warm and round \n";
    p.tip = " Try it loud ";
    auto note = PresetNote::of(p, false, true);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->lines(), (std::vector<std::string>{"Warm and round", "Tip: Try it loud"}));
    // EQ off, or a correction: the tip goes, the description stays.
    EXPECT_EQ(PresetNote::of(p, false, false)->lines(), std::vector<std::string>{"Warm and round"});
    EXPECT_EQ(PresetNote::of(p, true, true)->tip, std::nullopt);
    p.description.reset();
    EXPECT_EQ(PresetNote::of(p, true, true), std::nullopt);
}

TEST(PresetNote, EachPhraseStandsForTheClosestBandOfItsTypeWithinAThirdOfAnOctave) {
    struct Case {
        const char* name;
        std::vector<Band> bands;
        std::optional<int> chosen;  // none: the tip is dropped
    };
    const double third = std::pow(2.0, 1.0 / 3);
    for (const Case& c : std::vector<Case>{
             {"the closer of 0.9 and 1.1 times", {band(0, 90), band(0, 110)}, 1},
             {"equal distances: the earlier", {band(9, 100), band(0, 110), band(0, 110)}, 1},
             {"exactly a third of an octave", {band(0, 100 * third)}, 0},
             {"beyond a third of an octave", {band(0, 100 * third * 1.01)}, std::nullopt},
             {"another type only", {band(9, 100)}, std::nullopt},
         }) {
        auto note = PresetNote::of(tipped(c.bands, {TipBand{0, 100, "bass", true}}), false, true);
        ASSERT_TRUE(note || !c.chosen) << c.name;
        if (!c.chosen) {
            EXPECT_EQ(note, std::nullopt) << c.name;
            continue;
        }
        ASSERT_EQ(note->named.size(), 1u) << c.name;
        EXPECT_EQ(note->named[0].band, *c.chosen) << c.name;
    }
    // One phrase without its band drops the whole tip, the matched ones too.
    Preset p = tipped({band(0, 100)}, {TipBand{0, 100, "bass", true}, TipBand{0, 8000, "air", true}});
    p.description = "About";
    auto note = PresetNote::of(p, false, true);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->tip, std::nullopt);
    EXPECT_TRUE(note->named.empty());
}

TEST(PresetNote, TheTipIsCutIntoWordsAndBandReferencesInReadingOrder) {
    const std::vector<Band> bands{band(0, 100), band(0, 3000)};
    auto cut = [&](std::vector<TipBand> tips, std::string tip) {
        return PresetNote::of(tipped(bands, std::move(tips), std::move(tip)), false, true)->segments();
    };
    EXPECT_EQ(cut({{0, 100, "bass", true}}, "Lift the bass a little"),
              (Segments{W("Lift the "), B(0), W(" a little")}));
    EXPECT_EQ(cut({{0, 100, "bass", false}}, "Lift the bass a little"),
              (Segments{W("Lift the "), B(0), W("bass a little")}));
    // The references follow the phrases' order in the tip, not the tip bands' order.
    EXPECT_EQ(cut({{0, 3000, "bite", true}, {0, 100, "body", true}}, "body before bite"),
              (Segments{B(0), W(" before "), B(1)}));
    // A phrase that is not in the tip changes nothing.
    EXPECT_EQ(cut({{0, 100, "treble", true}}, "Lift the bass"), (Segments{W("Lift the bass")}));
}

}  // namespace preset_note_test
}  // namespace
}  // namespace korvel::app
