// Identity keys of what plays: the name normalisation (Unicode form KC, full case
// folding, white space, featured artists), the keys formed for the Music app, other
// players and queued songs, and the overlay and lookup records.

#include <gtest/gtest.h>

#include "base/json.h"
#include "zov/now_playing/overlay.h"
#include "zov/now_playing/state.h"

namespace zov::identity {
namespace {
namespace identity_test {

namespace json = korvel::json;

TEST(IdentityNames, VariantsOfOneNameGiveOneKey) {
    struct Case {
        const char* a;
        const char* b;
        Scope scope;
    };
    const Case cases[] = {
        {"Caf\u00e9 No\u00ebl", "Cafe\u0301 Noe\u0308l", Scope::track},  // composed and decomposed accents
        {"CAF\u00c9 NO\u00cbL", "cafe\u0301 noe\u0308l", Scope::album},  // and letter case
        {"\uff34\uff49\uff54\uff4c\uff45", "title", Scope::track},       // full-width letters
        {"Stra\u00dfe", "STRASSE", Scope::track},                         // sharp s folds to ss
        {"\ufb01ne", "FINE", Scope::track},                               // the fi ligature
        {"  Some \t Band\u00a0 ", "some band", Scope::artist},           // white space runs
        {"Artist One feat. Artist Two", "artist one", Scope::artist},
        {"Artist (Feat. Someone)", "ARTIST", Scope::artist},
        {"Artist FT. X", "artist", Scope::artist},
        {"Artist Featuring", "artist", Scope::artist},  // " featuring " matches at the end
        {"Artist [feat X]", "artist", Scope::artist},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalize(c.a, c.scope), normalize(c.b, c.scope)) << c.a;
        EXPECT_EQ(name_key(c.scope, std::string(c.a)), name_key(c.scope, std::string(c.b))) << c.a;
    }
    EXPECT_EQ(normalize("  Some \t Band ", Scope::artist), "some band");
    EXPECT_EQ(normalize("feat. Someone", Scope::artist), "feat. someone");  // no space before it
    EXPECT_EQ(normalize("Song (feat. X)", Scope::track), "song (feat. x)");  // only artists are cut
    EXPECT_EQ(name_key(Scope::track, std::string(" \t ")), std::nullopt);
    EXPECT_EQ(name_key(Scope::track, std::nullopt), std::nullopt);
}

TEST(IdentityNames, VariousArtists) {
    for (const char* yes : {"Various Artists", "  VARIOUS   ARTISTS ", "VA", "Artistes Vari\u00e9s", "Verschiedene Interpreten"})
        EXPECT_TRUE(various(yes)) << yes;
    for (const char* no : {"V.A.", "Various Artists Band", "Some Band"}) EXPECT_FALSE(various(no)) << no;
}

now_playing::State playing(std::optional<std::string> app, std::optional<std::string> id,
                           std::optional<std::string> artist) {
    now_playing::State s;
    s.available = true;
    s.title = "A Song";
    s.album = "An Album";
    s.app = std::move(app);
    s.id = std::move(id);
    s.artist = std::move(artist);
    return s;
}

TEST(IdentityOf, OtherMusicIsKnownByName) {
    Identity music = of(playing("com.apple.Music", "123", "Some Band"), std::nullopt, std::nullopt);
    EXPECT_EQ(music.track, "music:123");
    EXPECT_EQ(music.album, std::nullopt);
    EXPECT_EQ(music.artist, "name:some band");
    EXPECT_EQ(music.artist_name, "name:some band");
    EXPECT_TRUE(music.artist_by_name);
    EXPECT_EQ(music.compilation, std::nullopt);
    EXPECT_FALSE(music.pending);
    EXPECT_EQ(music.track_name, "name:a song");
    EXPECT_EQ(music.album_name, "name:an album");

    EXPECT_EQ(of(playing("com.apple.music", "123", "x"), std::nullopt, std::nullopt).track, std::nullopt);
    Identity va = of(playing("org.mpris.MediaPlayer2.mpv", "1", "VARIOUS  artists"), std::nullopt, std::nullopt);
    EXPECT_EQ(va.compilation, true);
    EXPECT_EQ(va.artist, std::nullopt);
    EXPECT_FALSE(va.artist_by_name);

    now_playing::State untitled = playing("com.apple.Music", "1", "x");
    untitled.title.reset();
    EXPECT_EQ(of(untitled, std::nullopt, std::nullopt), Identity{});
    now_playing::State gone = playing("com.apple.Music", "1", "x");
    gone.available = false;
    EXPECT_EQ(of(gone, std::nullopt, std::nullopt), Identity{});
}

TEST(IdentityOf, QueuedSongsTable) {
    const now_playing::State s = playing("com.tidal.desktop", std::nullopt, "Some Band");
    struct Case {
        Song song;
        std::optional<Lookup> lookup;
        Identity want;
    };
    const Case cases[] = {
        // Before the lookup: the album from the page it was queued from, pending.
        {{"tidal", "456", "album", "789"}, std::nullopt,
         {"tidal:456", "tidal-album:789", std::nullopt, false, std::nullopt, true, "name:a song", "name:an album", std::nullopt}},
        // After it: the origin's album wins, the lookup's artist.
        {{"tidal", "456", "album", "789"}, Lookup{"1", "42", false},
         {"tidal:456", "tidal-album:789", "tidal-artist:42", false, false, false, "name:a song", "name:an album", "name:some band"}},
        // A compilation has no artist keys.
        {{"apple", "9", std::nullopt, std::nullopt}, Lookup{"1", "42", true},
         {"apple:9", "apple-album:1", std::nullopt, false, true, false, "name:a song", "name:an album", std::nullopt}},
        // Nobody said whether it is one: the artist id, but no name key.
        {{"apple", "9", std::nullopt, std::nullopt}, Lookup{std::nullopt, "42", std::nullopt},
         {"apple:9", std::nullopt, "apple-artist:42", false, std::nullopt, false, "name:a song", "name:an album", std::nullopt}},
        // Queued from an artist page, no artist id in the lookup.
        {{"apple", "9", "artist", "42"}, Lookup{},
         {"apple:9", std::nullopt, "apple-artist:42", false, std::nullopt, false, "name:a song", "name:an album", std::nullopt}},
        // Ids that are not 1 to 20 digits give no keys; leading zeros stay.
        {{"apple", "9", "album", "12a"}, Lookup{"1.5", "0042", false},
         {"apple:9", std::nullopt, "apple-artist:0042", false, false, false, "name:a song", "name:an album", "name:some band"}},
        {{"apple", "9", "album", "123456789012345678901"}, Lookup{"12345678901234567890", std::nullopt, false},
         {"apple:9", "apple-album:12345678901234567890", std::nullopt, false, false, false, "name:a song", "name:an album",
          "name:some band"}},
    };
    for (const Case& c : cases) EXPECT_EQ(of(s, c.song, c.lookup), c.want) << c.song.id << " " << json::write(to_json(c.want));
}

TEST(IdentityMatch, ScopesAndNameKeys) {
    Identity by_name = of(playing("x", std::nullopt, "Some Band"), std::nullopt, std::nullopt);
    EXPECT_FALSE(matches(by_name, Scope::artist, false, "name:some band"));  // never by id while known by name
    EXPECT_TRUE(matches(by_name, Scope::artist, true, "name:some band"));
    EXPECT_TRUE(matches(by_name, Scope::track, true, "name:a song"));
    EXPECT_FALSE(matches(by_name, Scope::track, false, "name:a song"));
    EXPECT_TRUE(matches(by_name, Scope::album, true, "name:an album"));
    EXPECT_FALSE(matches(by_name, Scope::album, false, "name:an album"));
    EXPECT_FALSE(matches(Identity{}, Scope::track, true, ""));
}

TEST(IdentityRecords, OverlayAndLookupReading) {
    Overlay o = read_overlay(json::parse(R"({"preset":"p","key":"name:x","scope":"album","by_name":true})"));
    EXPECT_EQ(o.preset, "p");
    EXPECT_EQ(o.scope, Scope::album);
    EXPECT_TRUE(o.by_name);
    EXPECT_EQ(o.plugin, "");
    EXPECT_EQ(json::write(to_json(o)), R"({"by_name":true,"key":"name:x","preset":"p","scope":"album"})");
    for (const char* bad : {R"({"preset":"p","key":"k","scope":"album","by_name":true,"x":1})",
                            R"({"preset":"p","key":"k","scope":"playlist","by_name":true})",
                            R"({"preset":"p","key":"k","scope":"album"})", R"({"preset":1,"key":"k","scope":"track","by_name":true})"})
        EXPECT_THROW(read_overlay(json::parse(bad)), json::Error) << bad;

    EXPECT_EQ(read_lookup(json::parse(R"({"album_id":"1","other":5,"compilation":null})")), (Lookup{"1", std::nullopt, std::nullopt}));
    EXPECT_EQ(read_lookup(json::parse(R"(["1","2",true])")), (Lookup{"1", "2", true}));
    EXPECT_THROW(read_lookup(json::parse(R"({"album_id":1})")), json::Error);
    EXPECT_THROW(read_lookup(json::parse(R"("x")")), json::Error);
}

}  // namespace identity_test
}  // namespace
}  // namespace zov::identity
