#pragma once
// A client of the media players on the D-Bus session bus, through their MPRIS
// interface (org.mpris.MediaPlayer2): which players there are, what each plays, and
// the transport commands. sd-bus underneath; one connection per object, used from one
// thread.
//
// Players are other programs, any of which may be broken or hostile: every call waits at
// most `kCallLimit` for its answer (unless set otherwise), and every value read is cut
// to a bound before it is kept: texts to `kMostText` bytes (at a character's boundary,
// control characters turned into spaces), lists and dictionaries to `kMostItems`
// entries, containers to `kMostDepth` levels.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

struct sd_bus;

namespace korvel::platform::media {

using Json = nlohmann::ordered_json;

inline constexpr std::uint64_t kCallLimit = 2'000'000;  // microseconds
inline constexpr std::size_t kMostText = 4096;
inline constexpr std::size_t kMostItems = 64;
inline constexpr int kMostDepth = 8;

// `text` cut to `kMostText` bytes without splitting a UTF-8 character, its control
// characters (and bytes that aren't UTF-8) each turned into a space.
std::string bounded_text(std::string_view text);

// What one player reports, read in one go.
struct Player {
    std::string bus_name;              // "org.mpris.MediaPlayer2.<name>"
    std::optional<std::string> desktop_entry;
    std::string playback_status;       // "Playing", "Paused" or "Stopped"
    Json metadata = Json::object();    // the Metadata dictionary, values as JSON
    std::optional<std::int64_t> position_us;
    std::optional<std::uint32_t> pid;  // the player's process, as the bus knows it
    std::string owner;                 // the connection that holds the name (":1.42"); empty when the bus didn't say
};

// A player's track list (its optional TrackList interface): the tracks that follow the
// one it plays, read up to a bound, and whether it takes new ones.
struct Upcoming {
    std::string current;              // the playing track's id ("/..."), empty when none
    std::vector<std::string> ids;     // the tracks after it, in order
    std::vector<std::string> urls;    // their addresses ("" when a track names none)
    bool editable = false;            // CanEditTracks
};

class Bus {
public:
    // Connects to the user's session bus (DBUS_SESSION_BUS_ADDRESS); none, with the
    // reason, when it can't.
    static std::unique_ptr<Bus> connect(std::string* why);
    // Connects to the bus at `address` ("unix:path=..."); none, with the reason, when it
    // can't.
    static std::unique_ptr<Bus> connect_to(const std::string& address, std::string* why);
    ~Bus();
    Bus(const Bus&) = delete;
    // How long each call waits for its answer from now on (`kCallLimit` until set).
    void set_call_timeout(std::uint64_t microseconds);
    // Whether the connection still stands (false once the bus went away).
    bool is_open() const;
    Bus& operator=(const Bus&) = delete;

    // The bus names of every MPRIS player, sorted.
    std::vector<std::string> players();
    // Whether a player of that name is on the bus (the bus itself answers); none when
    // the bus doesn't.
    std::optional<bool> has_owner(const std::string& bus_name);
    // One player's report; none when it does not answer.
    std::optional<Player> read(const std::string& bus_name);
    // The reports of every player named, in that order, leaving out those that do not
    // answer. Every question is asked of every player at once, so players that never
    // answer cost one bound between them, not one each; one that did not answer is not
    // asked again for `kQuietFor` by any connection of this process to that bus.
    std::vector<Player> read_all(const std::vector<std::string>& bus_names);
    static constexpr std::chrono::seconds kQuietFor{10};
    // The player that counts: `followed` while it plays or is paused (the player a song
    // is followed in), else the first that plays, else the first paused, else the first,
    // leaving out the players named in `besides`; none when there is none. Read as
    // `read_all` reads.
    std::optional<Player> current(const std::vector<std::string>& besides = {},
                                  const std::optional<std::string>& followed = std::nullopt);

    // Calls a method of the player interface without arguments ("Play", "Pause",
    // "PlayPause", "Next", "Previous"); the error's sentence on failure.
    std::optional<std::string> call(const std::string& bus_name, const char* method);
    // The URI schemes a player says it opens (its SupportedUriSchemes); empty when it
    // says none or does not answer.
    std::vector<std::string> uri_schemes(const std::string& bus_name);
    // Asks a player to open and play `uri` (OpenUri); the error's sentence on failure.
    std::optional<std::string> open_uri(const std::string& bus_name, const std::string& uri);
    // The player's track list after the track it plays, at most `most` addresses; none
    // when the player has no track list.
    std::optional<Upcoming> upcoming(const std::string& bus_name, std::size_t most);
    // Adds `uri` to the track list right after the track `after` (AddTrack, not made
    // current); the error's sentence on failure.
    std::optional<std::string> add_track(const std::string& bus_name, const std::string& uri, const std::string& after);

    // Moves the player to `position_us`: SetPosition on its track, or a relative Seek
    // when it names no track.
    std::optional<std::string> seek(const Player& player, std::int64_t position_us);

    // Calls `on_change` from `wait` whenever a player's properties change, a player
    // seeks, or a player comes or goes.
    void watch(void (*on_change)(void*), void* context);
    // Dispatches what arrived; when nothing had, waits at most `timeout_us` (-1: forever)
    // for a message and dispatches what came. So a change told by the last message
    // before a quiet bus is seen on return, not only once another message wakes it.
    // False when the connection broke.
    bool wait(std::int64_t timeout_us);
    // The same, waking too when `also` (a descriptor) can be read; `*readable` then says so.
    bool wait(std::int64_t timeout_us, int also, bool* readable);

private:
    explicit Bus(sd_bus* bus) : bus_(bus) {}
    sd_bus* bus_;
};

}  // namespace korvel::platform::media
