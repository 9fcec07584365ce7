#pragma once
// Whether a catalogue's search result is the music a link names: titles and artist names
// brought to one matching form, a score for each candidate, the best candidate, and the
// search text sent to a catalogue. Pure text functions, any thread.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/system/music_link.h"
#include "app/wire/browse.h"

namespace korvel::app::LinkMatch {

// What a link asks for.
struct Wanted {
    MusicLink::Kind kind = MusicLink::Kind::song;
    std::string title;   // an artist's name for an artist
    std::string artist;  // as the source writes it; may name several artists
    std::optional<std::string> album;  // songs
    std::optional<std::string> year;   // albums
    std::optional<double> duration;    // songs, in seconds
    std::optional<std::string> isrc;   // songs: the recording, looked up before any search
};

// Folded (case, accents, width), "&" as "and", apostrophes dropped, anything but letters
// and digits as single blanks.
std::string normalized(const std::string& text);
// The matching form of a title without its bracketed parts, its " - " tail and its
// featured artists (the whole title's when nothing is left).
std::string core(const std::string& title);
// The single artists an artist text names, in matching form.
std::vector<std::string> artists(const std::string& text);
bool sameArtist(const std::string& a, const std::string& b);
// The version words ("live", "remix", ...) a title carries outside its core.
std::set<std::string> extras(const std::string& title);
// How well `item` is what `wanted` asks for; none when it is no candidate at all.
std::optional<int> score(const Wanted& wanted, const BrowseItem& item);
// The best candidate (the earliest of equal scores); an artist is found by its name.
std::optional<BrowseItem> best(const Wanted& wanted, const std::vector<BrowseItem>& items);
std::optional<BrowseItem> artist(const std::string& name, const std::vector<BrowseItem>& items);
// The search text for a catalogue, at most 100 characters.
std::string query(const Wanted& wanted);

}  // namespace korvel::app::LinkMatch
