#pragma once
// A usage event the phone page reports (POST /remote/analytics), read strictly and
// written again for the application; and the per-caller rate limit of the relay.
// Nothing of an event is stored or logged.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "base/json_fwd.h"

namespace zov::analytics {

// The words an event's properties hold, each written as its lower-case word ("music",
// "music_controls", ...). Distinct from the remote's own role and level even where the
// words are the same: each property is judged by its own list only.
enum class Role : std::uint8_t { Member, Guest };
enum class Level : std::uint8_t { Music, MusicControls, Full };
enum class Tab : std::uint8_t { Eq, Music };
enum class LinkSource : std::uint8_t { Spotify, Apple, Tidal };
enum class LinkKind : std::uint8_t { Song, Album, Artist, Playlist };
enum class Service : std::uint8_t { Apple, Tidal };
enum class BrowseKind : std::uint8_t {
    Artist, Album, Playlist, ArtistAlbums, LibraryPlaylists, LibraryAlbums, LibrarySongs, LibraryArtists, ForYou
};
enum class How : std::uint8_t { PlayNow, PlayNext, Add, ClearAndPlay };
enum class PlayKind : std::uint8_t { Song, Album, Playlist, Artist };
enum class PlayFrom : std::uint8_t { Search, Library, ForYou, Link, Artist, Album, Playlist };
enum class QueueOp : std::uint8_t { Jump, Move, Remove, Clear, Restore, Resume };
enum class GoTarget : std::uint8_t { Artist, Album, Track };
enum class GoFrom : std::uint8_t { Player, Row, Page };
enum class EqWhat : std::uint8_t { Enabled, Preset, Band, Plugin, NewPreset, Delete };

// One event: one of eleven kinds with its properties. A plain value owning nothing.
struct PhoneEvent {
    struct PhoneOpened {
        Role role;
        std::optional<Level> level;  // written as null when none
        bool standalone;
    };
    struct PhoneTab {
        Tab tab;
    };
    struct PhoneSearch {
        Service service;
    };
    struct PhoneLinkPasted {
        Service service;
        LinkSource source;
        std::optional<LinkKind> kind;  // written as null when none
        bool found;
    };
    struct PhoneBrowse {
        Service service;
        BrowseKind kind;
        bool mine;
    };
    struct PhonePlay {
        Service service;
        How how;
        PlayKind kind;
        PlayFrom from;
    };
    struct PhoneQueueEdit {
        QueueOp op;
    };
    struct PhoneGoTo {
        GoTarget target;
        GoFrom from;
        bool found;
    };
    struct PhoneSignIn {
        Service service;
        bool ok;
    };
    struct PhoneInvite {
        Level level;
    };
    struct PhoneEqEdit {
        EqWhat what;
    };
    using Kind = std::variant<PhoneOpened, PhoneTab, PhoneSearch, PhoneLinkPasted, PhoneBrowse, PhonePlay,
                              PhoneQueueEdit, PhoneGoTo, PhoneSignIn, PhoneInvite, PhoneEqEdit>;
    Kind kind;

    // Reads one event: {"event": name, "properties": {...}} or [name, {...}]; every
    // property present once, none other. Throws korvel::json::Error describing the fault.
    static PhoneEvent read(std::string_view body);
    // {"event": name, "properties": {...}}, members sorted, every property present.
    korvel::json::Value to_json() const;
    // "phone_opened", "phone_tab", ...
    std::string_view name() const;
};

// At most 60 events per key in a fixed window of 60 s from the key's first event.
class Limiter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::uint32_t kPerWindow = 60;
    static constexpr std::chrono::seconds kWindow{60};
    // Counts one event of `key` at `now`; true while within the limit. Any thread.
    bool take(const std::string& key, Clock::time_point now);

private:
    struct Window {
        Clock::time_point start;
        std::uint32_t count = 0;
    };
    std::mutex lock_;
    std::unordered_map<std::string, Window> windows_;  // guarded by lock_
};

// "event: analytics\ndata: JSON\n\n".
std::string analytics_frame(const PhoneEvent& event);

}  // namespace zov::analytics
