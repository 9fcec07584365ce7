// The sound drawer's catalogue and the tone card's shapes: which cards are on and counted,
// what a named shelf shape writes and how settings read back as a shape, and the starting
// points' groups.
#include <gtest/gtest.h>

#include "app/store/sound_cards.h"

using namespace korvel::app;

// A card is on only when its section is present and holds a value that says so. A missing section,
// crossfeed with no level and a Toggled never set all read as off, the same as an explicit off.
TEST(SoundCards, CardsAreOnByTheirOwnSwitchAndTheLimiterIsNeverCounted) {
    struct Case {
        const char* what;
        Plugins plugins;
        SoundCard card;
        bool on;
    } cases[] = {
        {"crossfeed off", Plugins{.crossfeed = CrossfeedSettings{Crossfeed::off}}, SoundCard::crossfeed, false},
        {"crossfeed without a level", Plugins{.crossfeed = CrossfeedSettings{}}, SoundCard::crossfeed, false},
        {"no crossfeed", Plugins{}, SoundCard::crossfeed, false},
        {"crossfeed light", Plugins{.crossfeed = CrossfeedSettings{Crossfeed::light}}, SoundCard::crossfeed, true},
        {"crossfeed strong", Plugins{.crossfeed = CrossfeedSettings{Crossfeed::strong}}, SoundCard::crossfeed, true},
        {"a switch never set", Plugins{.loudness = Toggled{}}, SoundCard::loudness, false},
        {"no tone section", Plugins{}, SoundCard::tone, false},
        {"linear phase on", Plugins{.linearPhase = Toggled{true}}, SoundCard::linearPhase, true},
    };
    for (const Case& c : cases) EXPECT_EQ(soundCardOn(c.card, c.plugins), c.on) << c.what;

    // Three sections are on here, crossfeed, limiter and loudness, yet the count is 2.
    Plugins all{.crossfeed = CrossfeedSettings{Crossfeed::medium}, .limiter = Toggled{true}, .loudness = Toggled{true}};
    EXPECT_EQ(cardsOn(all), 2);  // the limiter belongs to no group
    EXPECT_EQ(soundCard("convolver"), SoundCard::convolver);
    // Identifiers match exactly: a capital, a missing letter or an empty string gives no card.
    for (const char* id : {"Convolver", "convolvr", "per-device", ""}) EXPECT_FALSE(soundCard(id)) << id;
    EXPECT_EQ(cardIdentifier(SoundCard::linearPhase), "sound-card.linear-phase");
    // Sums the sizes of the groups, so adding a card to a group or dropping one changes the 7.
    std::size_t grouped = 0;
    for (const auto& [group, cards] : soundCardGroups()) grouped += cards.size();
    EXPECT_EQ(grouped, 7u);
}

// shapeOf depends on both slope and Q. Treble at slope 12 with Q 0.71 is custom; gentle then sets
// the slope to 6 and clears the Q, leaving bass at 12.
TEST(ToneShapes, AShapeWritesOnlyItsShelfAndReadsBackAsItself) {
    ToneSettings tone;
    tone.bassSlope = 12;
    tone.trebleSlope = 12;
    tone.trebleQ = 0.71;
    EXPECT_EQ(shapeOf(tone, ToneShelf::treble), ShelfShape::custom);  // a Q other than 1
    applyShape(ShelfShape::gentle, tone, ToneShelf::treble);
    EXPECT_EQ(tone.trebleSlope, 6);
    EXPECT_FALSE(tone.trebleQ);
    EXPECT_EQ(tone.bassSlope, 12);  // the other shelf is untouched
    for (ShelfShape shape : {ShelfShape::gentle, ShelfShape::steep, ShelfShape::bump}) {
        ToneSettings t;
        // Slope 9 reads as custom, as the checks on `kept` below show, so each round trip passes
        // only if applyShape really replaces it.
        t.bassSlope = 9;
        applyShape(shape, t, ToneShelf::bass);
        EXPECT_EQ(shapeOf(t, ToneShelf::bass), shape) << rawValue(shape);
    }
    ToneSettings kept;
    kept.bassSlope = 9;
    // Applying custom writes nothing: slope 9 stays and no other field gets set.
    applyShape(ShelfShape::custom, kept, ToneShelf::bass);
    EXPECT_EQ(kept, (ToneSettings{.bassSlope = 9}));
    EXPECT_EQ(shapeOf(kept, ToneShelf::bass), ShelfShape::custom);
    // With the last argument true, even settings with nothing set read as custom.
    EXPECT_EQ(shapeOf(ToneSettings{}, ToneShelf::bass, true), ShelfShape::custom);  // held by the user
    EXPECT_FALSE(shelfShape("Gentle"));
}

TEST(ToneShapes, StartingPointsAreGroupedAndTheSecondBellCountsOnlyOffItsDefaults) {
    const auto& groups = tonePresetGroups();
    // Stops the test here if the count differs, since both groups are indexed below.
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].title, "Everyday");
    // Order matters in these two checks: Neutral must stay last in its group and House curve first
    // in the next, which presets[0] below relies on.
    EXPECT_EQ(groups[0].presets.back().name, "Neutral");
    EXPECT_EQ(groups[1].presets.front().name, "House curve");
    // Ties the groups to TonePreset::all(): a starting point added there without a place in a
    // group breaks this sum.
    EXPECT_EQ(groups[0].presets.size() + groups[1].presets.size(), TonePreset::all().size());
    // "House curve" and "Classic bass and treble" have shelves no named shape gives.
    EXPECT_EQ(shapeOf(groups[1].presets[0].settings, ToneShelf::bass), ShelfShape::custom);

    EXPECT_FALSE(hasSecondMids(ToneSettings{}));
    // Fields spelled out at 0, 1000 and 1.5 count the same as fields left unset. Moving only
    // mid2Hz to 3000 is enough to count, even with mid2 itself unset.
    EXPECT_FALSE(hasSecondMids(ToneSettings{.mid2 = 0, .mid2Hz = 1000, .mid2Width = 1.5}));
    EXPECT_TRUE(hasSecondMids(ToneSettings{.mid2Hz = 3000}));
}

