#pragma once
// What TIDAL's player needs to know of a queue: whether what plays is a phone's entry,
// where in a playlist korvel made TIDAL stands, which songs go into a new one, what an
// append (or a set) has to do, which of korvel's playlists are left in the account and
// how a now-playing time stamp reads. Pure functions, safe on any thread.
//
// Texts are compared normalised: folded without case and diacritics ("Café" is "cafe"),
// then trimmed of white space at both ends; a missing text is the empty one.

#include <chrono>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "app/player/tidal_library.h"
#include "app/wire/now_playing.h"
#include "app/wire/player_commands.h"

namespace korvel::app {

class TidalQueue {
public:
    TidalQueue() = delete;

    static constexpr double kLengthSlack = 2.5;  // seconds two lengths of one song may differ by
    static constexpr std::size_t kMostSongs = 50;  // in one playlist korvel makes

    // The song that played when a playlist was prepared, its texts normalised.
    struct Song {
        std::string title;
        std::string artist;
        bool operator==(const Song&) const = default;
    };

    // What an append (or a set) has to do.
    struct Playlist {
        std::vector<QueueEntry> songs;  // put into a new playlist of korvel's
        bool operator==(const Playlist&) const = default;
    };
    struct Next {  // the entry is the next song of the playlist TIDAL plays: a media "next"
        bool operator==(const Next&) const = default;
    };
    struct Nothing {  // the entry already follows, or the prepared playlist holds these songs
        bool operator==(const Nothing&) const = default;
    };
    using Step = std::variant<Playlist, Next, Nothing>;

    static std::string normalised(const std::string& text);
    static std::string normalised(const std::optional<std::string>& text);

    // Whether `record` shows `entry`: equal titles; artists where both tell one, one
    // within the other ("Artist A & Artist B" holds "Artist B"); lengths where both tell
    // one, at most `kLengthSlack` apart.
    static bool matches(const NowPlaying& record, const QueueEntry& entry);
    // The index of the first of `songs` that `record` shows, searched from `from` (held
    // within the list) to the end and then from the start; none when none does.
    static std::optional<std::size_t> playing(const NowPlaying& record, const std::vector<QueueEntry>& songs,
                                              std::ptrdiff_t from);
    // The entry and the TIDAL entries of `then` up to the first of another service, at
    // most `kMostSongs` in all.
    static std::vector<QueueEntry> songs(const QueueEntry& entry, const std::vector<QueueEntry>& then);
    // For a set (`set`) or an append: `current` the songs of the playlist TIDAL is believed
    // to play and `at` where in it, `tidalPlays` whether TIDAL is the player, `prepared`
    // the songs of a playlist made in advance. A set never looks at `prepared`. An append
    // of the next song of that playlist, or of the one TIDAL plays in it, does nothing.
    static Step step(bool set, const QueueEntry& entry, const std::vector<QueueEntry>& then,
                     const std::optional<std::vector<QueueEntry>>& current, std::optional<std::size_t> at,
                     bool tidalPlays, const std::optional<std::vector<QueueEntry>>& prepared);
    // The playlists to delete, in order: those of `mine` whose ids were kept (`made`),
    // then those of `mine` with korvel's name and description, then every kept id in
    // sorted order; none twice.
    static std::vector<std::string> leftovers(const std::vector<TidalPlaylistInfo>& mine, const std::set<std::string>& made);
    // An ISO 8601 time stamp ("2026-05-04T10:20:30.250Z", "2026-05-04T10:20:30+0200"):
    // dashes, the letter T, colons, an offset without a colon or "Z"; with fractional
    // seconds or without. None for anything else.
    static std::optional<std::chrono::system_clock::time_point> parse(const std::string& text);
};

}  // namespace korvel::app
