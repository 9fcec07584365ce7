#pragma once
// What a public Spotify web player page describes: a song, an album or an artist, read
// from the page's meta tags and title with regular expressions (no HTML parser, no
// network). The link resolver reads the page a Spotify link points to and searches this
// computer's catalogues for what it describes. Pure functions, any thread.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/system/music_link.h"

namespace korvel::app {

struct SpotifyPage {
    MusicLink::Kind kind = MusicLink::Kind::song;  // song, album or artist; never playlist
    std::string title;   // never empty; the artist's name on an artist page
    std::string artist;  // never empty
    std::optional<std::string> album;  // songs
    std::optional<std::string> year;   // four characters
    std::optional<double> duration;    // songs, in seconds
    bool operator==(const SpotifyPage&) const = default;

    // The page a body describes, or none (a playlist, a podcast, a page without a title
    // or an artist).
    static std::optional<SpotifyPage> parse(std::string_view body);
    // The meta tags of a body, key to decoded and trimmed value; the first tag of a key
    // wins, keys keep their case.
    static std::map<std::string, std::string> tags(std::string_view body);
    // `text` with its HTML character references replaced, in one pass; a reference that
    // names no character stays as written.
    static std::string decode(std::string_view text);
};

}  // namespace korvel::app
