#pragma once
// The play queue's records and their one JSON form, used alike in the saved state, the
// views for phones and the application, and the requests to the player bridge.
//
// Writers give objects whose keys stand in ascending byte order; readers accept any
// order. Readers throw korvel::json::Error with the reader's sentence.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.h"

namespace zov::queue {

namespace json = korvel::json;

enum class Service { Apple, Tidal };
// The list a song was picked from.
enum class Kind { Album, Playlist, Artist, Songs };
// What the application last reported of one service's player.
enum class PlayerState { Playing, Paused, Stopped, NotRunning };

std::string_view name(Service service);  // "apple", "tidal"
std::string_view title(Service service);  // "Apple", "Tidal": log lines and texts
std::string_view name(Kind kind);
std::string_view name(PlayerState state);
Service read_service(const json::Value& value, std::string_view key);
Kind read_kind(const json::Value& value, std::string_view key);
PlayerState read_player_state(const json::Value& value, std::string_view key);

// A song as phones and the application send it.
struct Item {
    Service service = Service::Apple;
    std::string id;  // the song's id in its service's catalogue
    std::string title;
    std::string artist;
    std::optional<std::string> album;
    std::optional<std::string> artwork;  // the artwork image's address
    std::optional<double> duration;      // seconds

    bool operator==(const Item&) const = default;
};

// Where an edit's songs were picked.
struct Source {
    Kind kind = Kind::Songs;
    std::optional<std::string> id;
    std::string title;
};

// A source as stored on one entry, with the song's 0-based place in the edit's list.
struct Origin {
    Kind kind = Kind::Songs;
    std::optional<std::string> id;
    std::string title;
    std::uint64_t index = 0;

    bool operator==(const Origin&) const = default;
};

struct Entry {
    Item item;
    std::optional<Origin> from;  // set for songs that came with a play-now edit
    std::uint64_t uid = 0;       // unique within the queue, never reused

    bool operator==(const Entry&) const = default;
};

// The queue as it stood before the last play-now or clear edit.
struct Undo {
    std::vector<Entry> items;
    std::optional<std::size_t> cursor;
};

// One history row.
struct Played {
    Service service = Service::Apple;
    std::optional<std::string> id;
    std::string title;
    std::string artist;
    std::optional<std::string> album;
    std::optional<std::string> artwork;
    std::optional<double> duration;
    std::uint64_t played_at = 0;  // whole seconds of Unix time

    bool operator==(const Played&) const = default;
};

// Played songs, newest first.
struct History {
    std::uint64_t version = 0;
    std::vector<Played> items;
    std::uint32_t format = 1;

    // Keeps the newest 10 rows and every later one played at or after `now` - 86400 s,
    // then at most the newest 500.
    void prune(double now);
};

inline constexpr std::size_t kHistoryKeepAlways = 10;
inline constexpr std::size_t kHistoryMax = 500;
inline constexpr double kHistoryDay = 86400.0;

json::Value write(const Item& item);
json::Value write(const Source& source);
json::Value write(const Origin& origin);
json::Value write(const Entry& entry);
json::Value write(const Undo& undo);
json::Value write(const Played& played);
json::Value write(const History& history);

// Refuse undeclared keys: `Item`, `Source`, `Origin`, `Played`, `History`.
Item read_item(const json::Value& value);
Source read_source(const json::Value& value);
Origin read_origin(const json::Value& value);
// Skip undeclared keys: `Entry`, `Undo`.
Entry read_entry(const json::Value& value);
Undo read_undo(const json::Value& value);
Played read_played(const json::Value& value);
History read_history(const json::Value& value);

// The body of the application's player-state reports: "service" (optional) and
// "state"; any other key is refused.
struct PlayerReport {
    std::optional<Service> service;
    PlayerState state = PlayerState::Playing;
    // The name what plays on this computer gives the service's player (a desktop entry or
    // an MPRIS bus name's last part), when it is not the service's own app; at most
    // `kMostPlayerName` bytes.
    std::optional<std::string> app;
    // That player's own name on the session bus ("org.mpris.MediaPlayer2." and more), when
    // the application follows one; at most `kMostPlayerName` bytes.
    std::optional<std::string> player;
};
inline constexpr std::size_t kMostPlayerName = 255;
PlayerReport read_player_report(const json::Value& value);

// Helpers shared by the queue's other readers.
namespace read {
// The unsigned integer, written without fraction or exponent.
std::uint64_t u64(const json::Value& value, std::string_view key);
// The member as text, none for null or absent.
std::optional<std::string> text_or_none(const json::Value& object, std::string_view key);
// The value when it is an array, else the type's refusal.
const json::Value& sequence(const json::Value& value, std::string_view key);
// Refuses any member of `object` not named in `keys`, with the reader's sentence.
void only_keys(const json::Value& object, std::initializer_list<std::string_view> keys);
// Throws "unknown variant `text`, expected ..." naming the accepted strings.
[[noreturn]] void unknown_variant(const std::string& text, std::initializer_list<std::string_view> names);
// A JSON number, or null for a non-finite one.
json::Value number(std::optional<double> value);
}  // namespace read

}  // namespace zov::queue
