// Matching what a link names against a catalogue's search results: the matching forms of
// titles and artists, scores, the best candidate, artists by name and the search text,
// checked against worked examples chosen by hand.
#include <gtest/gtest.h>

#include "app/player/links/link_match.h"

namespace korvel::app {
namespace {
namespace link_match_test {

using Kind = MusicLink::Kind;
namespace match = LinkMatch;

// Builds a song whose id is its title, so two songs of one title share an id until a test changes
// it.
BrowseItem song(std::string title, std::string artist, bool playable = true) {
    BrowseItem item;
    item.kind = BrowseItem::Kind::song;
    item.service = "tidal";
    // Copied before the next line moves the title away; the artist is likewise copied into the
    // subtitle before its own move.
    item.id = title;
    item.title = std::move(title);
    item.subtitle = artist;
    item.artist = std::move(artist);
    item.playable = playable;
    return item;
}

// An artist's name travels in the title, which is where the matcher has to find it; the artist
// field stays unset.
BrowseItem artistItem(std::string name) {
    BrowseItem item;
    item.kind = BrowseItem::Kind::artist;
    item.id = name;
    item.title = std::move(name);
    return item;
}

TEST(LinkMatchTexts, FoldTitlesAndNameArtists) {
    EXPECT_EQ(match::normalized("Café Noir & CO-OP"), "cafe noir and co op");
    EXPECT_EQ(match::normalized("Don\u2019t Stop"), "dont stop");
    EXPECT_EQ(match::normalized("\uFF21\uFF22\uFF23  \u00c9t\u00e9"), "abc ete");  // full width, accents
    EXPECT_EQ(match::core("Song (Remastered 2011) - Single Version"), "song");
    EXPECT_EQ(match::core("Song feat. Other"), "song");
    // Dropping the bracketed part would leave nothing here, so the words inside the brackets are
    // kept.
    EXPECT_EQ(match::core("(Intro)"), "intro");
    EXPECT_EQ(match::artists("Red & Blue"), (std::vector<std::string>{"red", "blue"}));
    EXPECT_EQ(match::artists("North x South feat. East"), (std::vector<std::string>{"north", "south", "east"}));
    // The split at "and" also cuts a band's own name in two, so comparing whole names has to work
    // as well, as the next check shows.
    EXPECT_EQ(match::artists("Rock and Roll Band"), (std::vector<std::string>{"rock", "roll band"}));
    EXPECT_TRUE(match::sameArtist("Rock and Roll Band", "rock and roll band"));
    EXPECT_TRUE(match::sameArtist("The Lanterns", "Lanterns"));
    // One shared name is enough, even when it is only the featured artist.
    EXPECT_TRUE(match::sameArtist("Ann feat. Bo", "Bo"));
    EXPECT_FALSE(match::sameArtist("!!!", "???"));  // nothing left of either names nobody
    // "live" counts as a version mark in brackets, but not as an ordinary word of the title.
    EXPECT_EQ(match::extras("Song (Live)"), std::set<std::string>{"live"});
    EXPECT_TRUE(match::extras("Live Forever").empty());
}

TEST(LinkMatchScores, RewardTheSameRecordingAndPickTheFirstOfEquals) {
    // With no year or length wanted, the rows start from title, artist and playability alone: 14
    // for a full match, 1 less if it can't play.
    const match::Wanted wanted{Kind::song, "Song", "Band", std::nullopt, std::nullopt, std::nullopt};
    struct Case {
        const char* what;
        BrowseItem item;
        // Lengths move the 14 of a full match: 3 s apart adds 2, exactly 15 s changes nothing, and
        // 15.5 s takes 2 away.
        std::optional<double> wantedSeconds, itemSeconds;
        // Empty means the item is no candidate at all, which is different from a low score.
        std::optional<int> score;
    } cases[] = {
        {"the same", song("Song", "Band"), {}, {}, 14},
        {"a live version", song("Song (Live)", "Band"), {}, {}, 4},
        {"the same but can't play", song("Song", "Band", false), {}, {}, 13},
        {"another artist", song("Song", "Other"), {}, {}, std::nullopt},
        {"another title", song("Other Song", "Band"), {}, {}, std::nullopt},
        {"3 s apart", song("Song", "Band"), 200, 203, 16},
        {"15 s apart", song("Song", "Band"), 200, 215, 14},
        {"15.5 s apart", song("Song", "Band"), 200, 215.5, 12},
    };
    // Each row and the wanted song are copied, so lengths set for one row don't leak into the
    // next.
    for (Case c : cases) {
        match::Wanted w = wanted;
        w.duration = c.wantedSeconds;
        c.item.duration = c.itemSeconds;
        EXPECT_EQ(match::score(w, c.item), c.score) << c.what;
    }
    // An exact title that can't play (13) beats one that differs outside its core (10).
    BrowseItem remastered = song("Song - 2011 Remaster", "Band");
    BrowseItem exact = song("Song", "Band", false);
    EXPECT_EQ(match::best(wanted, {remastered, exact}), exact);
    // Equal scores: the catalogue's first.
    BrowseItem first = song("Song", "Band");
    BrowseItem second = song("Song", "Band");
    // Without its own id the second song would equal the first, and the check couldn't tell which
    // was picked.
    second.id = "second";
    EXPECT_EQ(match::best(wanted, {first, second})->id, first.id);
    // A playlist has no candidates.
    EXPECT_EQ(match::best({Kind::playlist, "Song", "Band", {}, {}, {}}, {first}), std::nullopt);
    // An album of the wanted year gains 2.
    BrowseItem album = song("Record", "Band");
    album.kind = BrowseItem::Kind::album;
    // A full date matches the wanted "2019" by its year: 14 + 2 = 16.
    album.released = "2019-04-01";
    EXPECT_EQ(match::score({Kind::album, "Record", "Band", {}, "2019", {}}, album), 16);
}

TEST(LinkMatchArtists, AreFoundByNameThenByTheFirstWithoutBlanks) {
    // "AB/CD" comes first on purpose: "ABCD" must still win by its exact name, while "A BCD"
    // equals both only once blanks are gone and so takes the first.
    const std::vector<BrowseItem> slash = {artistItem("AB/CD"), artistItem("ABCD")};
    EXPECT_EQ(match::artist("ABCD", slash)->title, "ABCD");
    EXPECT_EQ(match::artist("A BCD", slash)->title, "AB/CD");
    // The comparison without blanks looks at the first result only, so "AB/CD" in second place
    // isn't found.
    EXPECT_EQ(match::artist("A BCD", {artistItem("XY"), artistItem("AB/CD")}), std::nullopt);
    // The song comes first and has a fitting title, but is passed over because its kind is wrong.
    EXPECT_EQ(match::best({Kind::artist, "The Lanterns", "The Lanterns", {}, {}, {}}, {song("Lanterns", "x"), artistItem("Lanterns")})
                  ->kind,
              BrowseItem::Kind::artist);
}

TEST(LinkMatchQueries, TakeTheCoreTitleAndTheFirstArtist) {
    EXPECT_EQ(match::query({Kind::song, "Song (Live) - Remastered", "Ann, Bo", {}, {}, {}}), "Song Ann");
    // The search text keeps the brackets and capitals, where the core form gives "intro".
    EXPECT_EQ(match::query({Kind::song, "(Intro)", "Ann", {}, {}, {}}), "(Intro) Ann");
    EXPECT_EQ(match::query({Kind::artist, "The Lanterns", "The Lanterns", {}, {}, {}}), "The Lanterns");
    // 150 letters, a blank and "Ann" make 154 characters, cut to 100.
    EXPECT_EQ(match::query({Kind::song, std::string(150, 'a'), "Ann", {}, {}, {}}).size(), 100u);
}

}  // namespace link_match_test
}  // namespace
}  // namespace korvel::app
