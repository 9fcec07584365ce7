// Reading a public web player page: its meta tags, character references, and what the
// page describes (song, album, artist, or nothing), from bodies written by hand in the
// shape such pages have.
#include <gtest/gtest.h>

#include "app/player/links/spotify_page.h"

namespace korvel::app {
namespace {
namespace spotify_page_test {

using Kind = MusicLink::Kind;

// Builds one tag in the double-quoted form. The value goes in unescaped, so a double quote inside
// it would end the attribute early; pass text without one.
std::string meta(const std::string& key, const std::string& value) {
    return "<meta property=\"" + key + "\" content=\"" + value + "\"/>\n";
}

// Decoding makes a single pass: "&amp;lt;" becomes "&lt;" and stops there, not "<". Names and the
// hex marker match in either case. A surrogate (D800), a number past 10FFFF, one too large to hold
// and an unknown name all stay exactly as written, ampersand included.
TEST(SpotifyPageText, ReferencesAreDecodedOncePassingOverWhatNamesNoCharacter) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Rock &amp; Roll", "Rock & Roll"},
        {"&#65;&#x42;&#X43;", "ABC"},
        {"&AMP;&Quot;", "&\""},
        {"&amp;lt;", "&lt;"},  // one pass
        {"&#xD800;&#x110000;&#99999999999;&bogus;", "&#xD800;&#x110000;&#99999999999;&bogus;"},
        {"&#x1F600;", "\U0001F600"},
        {"no references", "no references"},
    };
    for (const Case& c : cases) EXPECT_EQ(SpotifyPage::decode(c.in), c.out) << c.in;
}

TEST(SpotifyPageText, TagsTakeTheFirstOfAKeyAndSkipWhatTheyCantRead) {
    // The tag and attribute names match in any case, but the key keeps its own, so "OG:TITLE" and
    // "og:title" are two entries. The single-quoted tag and the one without content leave no
    // entry.
    const std::string body = "<META PROPERTY=\"OG:TITLE\" CONTENT=\"upper\">"
                             "<meta property='og:type' content='music.song'>"
                             "<meta property=\"og:url\">"
                             "<meta name=\"twitter:title\" content=\"  &nbsp;Named&nbsp; \">"
                             "<meta property=\"og:title\" content=\"First\"><meta property=\"og:title\" content=\"Second\">"
                             "<meta property=\"og:description\" content=\"   \">";
    const auto tags = SpotifyPage::tags(body);
    // Values are decoded and then trimmed, no-break spaces included, which turns the twitter:title
    // into "Named". A blank description is kept as an empty string, so a present but empty tag
    // differs from a missing one.
    EXPECT_EQ(tags, (std::map<std::string, std::string>{
                        {"OG:TITLE", "upper"}, {"twitter:title", "Named"}, {"og:title", "First"}, {"og:description", ""}}));
}

TEST(SpotifyPageKinds, SongsAlbumsAndArtistsAreReadAndOtherPagesAreNot) {
    // The separator between the parts of a description: a middle dot with a blank on either side.
    const std::string dot = " \u00b7 ";
    // A song's description is read from both ends: artist first, then the year last with the word
    // "Song" before it, and whatever lies between is the album. "Ann · A · B · Song · 2001"
    // therefore gives the album "A · B", and with three parts nothing is left for an album. Rows
    // without og:type show that the description alone can settle the kind.
    struct Case {
        const char* what;
        std::string body;
        std::optional<SpotifyPage> page;
    } cases[] = {
        {"a song with its album",
         meta("og:type", "music.song") + meta("og:title", "Blue Hour") +
             meta("og:description", "Ann Vale" + dot + "Night Songs" + dot + "Song" + dot + "2019") +
             meta("music:duration", "215") + meta("music:release_date", "2019-03-01"),
         SpotifyPage{Kind::song, "Blue Hour", "Ann Vale", "Night Songs", "2019", 215}},
        {"a song whose album holds the dot",
         meta("og:title", "Blue Hour") + meta("og:description", "Ann" + dot + "A" + dot + "B" + dot + "Song" + dot + "2001"),
         SpotifyPage{Kind::song, "Blue Hour", "Ann", "A" + dot + "B", "2001", std::nullopt}},
        {"a song of three parts has no album",
         meta("og:title", "Blue Hour") + meta("og:description", "Ann" + dot + "Song" + dot + "2001"),
         SpotifyPage{Kind::song, "Blue Hour", "Ann", std::nullopt, "2001", std::nullopt}},
        {"a song named by its page title",
         "<title>Blue Hour - song and lyrics by Ann Vale | Spotify</title>" + meta("og:type", "music.song"),
         SpotifyPage{Kind::song, "Blue Hour", "Ann Vale", std::nullopt, std::nullopt, std::nullopt}},
        {"an album", meta("og:title", "Night Songs") + meta("og:description", "Ann Vale" + dot + "Album" + dot + "2019" + dot + "12 songs"),
         SpotifyPage{Kind::album, "Night Songs", "Ann Vale", std::nullopt, "2019", std::nullopt}},
        {"an album by its title pattern",
         "<title>Night Songs - Album by Ann Vale | Spotify</title>" + meta("og:type", "music.album") +
             meta("og:title", "Night Songs - Album by Ann Vale | Spotify") + meta("music:release_date", "201"),
         SpotifyPage{Kind::album, "Night Songs", "Ann Vale", std::nullopt, std::nullopt, std::nullopt}},
        {"an artist", meta("og:type", "music.musician") + meta("og:title", "Ann Vale"),
         SpotifyPage{Kind::artist, "Ann Vale", "Ann Vale", std::nullopt, std::nullopt, std::nullopt}},
        {"an artist with an empty title", meta("og:type", "music.musician") + meta("og:title", "") +
                                              "<meta name=\"twitter:title\" content=\"Ann\">",
         std::nullopt},
        {"a playlist", meta("og:type", "music.playlist") + meta("og:title", "Mix") + meta("og:description", "Playlist" + dot + "50 items"),
         std::nullopt},
        {"a song without an artist", meta("og:type", "music.song") + meta("og:title", "Blue Hour"), std::nullopt},
        {"no page at all", "<html><body>Not found</body></html>", std::nullopt},
    };
    // Comparing optionals covers refusals as well: std::nullopt matches only a page that gave
    // nothing. Among the finer rows, a release date of "201" gives no year, and an empty og:title
    // refuses the artist although twitter:title has a name.
    for (const Case& c : cases) EXPECT_EQ(SpotifyPage::parse(c.body), c.page) << c.what;
}

}  // namespace spotify_page_test
}  // namespace
}  // namespace korvel::app
