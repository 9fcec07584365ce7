#pragma once
// The one play queue that the application and the paired phones share: its saved
// fields, what it follows at run time, the edits and the following of the player.
//
// The queue only decides: edits and observations return `Command`s, which the daemon
// carries out with the queue's lock released. Every member function here runs with
// that lock held and never blocks.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json_fwd.h"
#include "zov/now_playing/state.h"
#include "zov/playback/queue/edit.h"
#include "zov/playback/queue/records.h"

namespace zov::queue {

// A refusal: the reply status and its sentence.
struct Failure {
    std::uint16_t status = 0;
    std::string message;

    bool operator==(const Failure&) const = default;
};

// Play `entry` now; `then` follows it on TIDAL; `pause` names the player to pause
// because the queue moved off it.
struct Set {
    Entry entry;
    std::vector<Entry> then;
    std::optional<Service> pause;

    bool operator==(const Set&) const = default;
};
// Hand the next song (and its then-list) to the player without interrupting.
struct Append {
    Entry entry;
    std::vector<Entry> then;

    bool operator==(const Append&) const = default;
};
// The player went on to a track of its own after the queue's end with Autoplay off.
struct PauseAtEnd {
    Service service = Service::Apple;

    bool operator==(const PauseAtEnd&) const = default;
};
// After `seconds`, check whether the queue still ends with this track.
struct Wait {
    double seconds = 0;
    Service service = Service::Apple;

    bool operator==(const Wait&) const = default;
};
using Command = std::variant<Set, Append, PauseAtEnd, Wait>;
using Commands = std::vector<Command>;

// The key of the last `Append`: current uid, next uid, the next one's then-list uids.
struct Handed {
    std::uint64_t current = 0;
    std::uint64_t next = 0;
    std::vector<std::uint64_t> then;

    bool operator==(const Handed&) const = default;
};

// What the queue last asked of the player and what it has seen since.
struct Feed {
    std::optional<double> since;  // when the queue last switched; cleared once shown playing or after 20 s
    bool shown = false;
    std::uint64_t shown_uid = 0;
    std::optional<double> remaining;  // seconds left of the current track while it played
    std::optional<double> carried_position;
    std::optional<double> mixed_since;
    std::vector<Entry> given;  // entries already handed to the player
    std::optional<Handed> handed;
    bool pause_scheduled = false;
    bool counted = false;
};

// The song the queue believes plays now.
struct PlayRecord {
    std::optional<std::uint64_t> uid;  // none for a song played outside the queue
    Item item;
    std::uint64_t occurrence = 0;  // milliseconds; unique to this play
    std::uint64_t started_at = 0;  // whole seconds of Unix time
    double position = 0;
};

// A song seen playing outside the queue, not yet listened to long enough to count.
struct Candidate {
    struct Seen {
        double at = 0;
        std::optional<double> elapsed;
        std::optional<std::string> timestamp;
    };
    Item item;
    double first_seen = 0;
    double heard = 0;
    std::optional<Seen> last;
};

// Why a move's target is refused.
enum class Missing { Gone, NotWaiting };
Failure fail(Missing missing);

inline constexpr std::size_t kMaxWaiting = 500;
inline constexpr std::size_t kMaxPlayNow = 500;
inline constexpr std::size_t kMaxAdd = 200;
inline constexpr std::size_t kMaxPlayed = 10;  // played entries kept before the current one
inline constexpr std::size_t kMaxThen = 50;

class Queue {
public:
    // Made, copied, moved and destroyed in queue.cpp rather than in every file that
    // holds a queue: its entries, history and records make these large.
    Queue();
    Queue(const Queue& other);
    Queue(Queue&& other) noexcept;
    Queue& operator=(const Queue& other);
    Queue& operator=(Queue&& other) noexcept;
    ~Queue();

    // --- saved ---
    std::uint64_t version = 0;
    std::vector<Entry> items;
    std::optional<std::size_t> cursor;
    std::optional<Undo> undo;
    std::vector<std::uint64_t> played_next;
    bool paused = false;
    std::uint64_t last_uid = 0;

    // --- run time ---
    Feed feed;
    std::optional<PlayRecord> play;
    std::optional<Candidate> candidate;
    History history;
    std::uint64_t occurrence = 0;
    bool autoplay_off = false;
    std::optional<Service> last_service;

    // The current entry, when the cursor points at one.
    const Entry* current() const;
    // Whether following `state` has nothing to wait for: no entries, no song of its own
    // or from outside playing, and no player shown. Only an edit or a change of what
    // plays can then give an observation something to do.
    bool at_rest(const now_playing::State& state) const;
    // Where the waiting entries start.
    std::size_t waiting_start() const;
    // The first waiting entry.
    const Entry* next_entry() const;

    // An edit; `following` when the current entry's player shows in the now-playing
    // state, `position` read only then. An error leaves the queue unchanged.
    std::variant<Commands, Failure> apply(const Edit& edit, bool following, double now, double position);
    // New entries for `items`, advancing `last_uid`; origins from `context`.
    std::vector<Entry> number(const std::vector<Item>& items, const std::optional<Source>& context);
    Commands insert(std::size_t at, std::vector<Entry> entries, double now);
    void trim();
    // Makes the entry at the cursor the one to play. The caller makes sure it exists.
    Commands switch_to_current(double now);

    // Follows what the player shows (`player`: the service's reported state, fresh).
    Commands observe(const now_playing::State& state, std::optional<PlayerState> player, double now);
    void count(const now_playing::State& state, double now);
    void advance();
    void end_play(double now);
    Commands pause();
    // The player failed to play the `Set` of `uid`: pauses the queue when that entry is
    // still current. True when it changed the queue.
    bool unfed(std::uint64_t uid);
    // The service whose player is about to stop at the queue's end, or none.
    std::optional<Service> stops(const now_playing::State& state, double now) const;
    // The then-list of the first waiting entry.
    std::vector<Entry> then() const;
    void give(const std::vector<Entry>& entries);

    // --- views ---
    json::Value playing(const now_playing::State& state) const;
    json::Value public_view() const;
    std::string summary() const;

    // --- saved form ---
    json::Value saved() const;
    // The saved fields; throws the reader's refusal.
    static Queue read(const json::Value& value);

private:
    std::vector<Entry> then_after(std::size_t index, Service service) const;
    std::optional<double> track_duration(const Entry& cur, const now_playing::State& state) const;

    // The steps of `observe`, in its order.
    // Whether TIDAL's mixed display, one song's title with the other's artist while it
    // changes tracks, is waited out.
    bool waits_on_mixed(const now_playing::State& state, double now);
    // Keeps the play record's position, or ends it once the player shows another song.
    void follow_play(const now_playing::State& state, double now);
    void follow_current(const now_playing::State& state, std::optional<PlayerState> player, double now,
                        Commands& result);
    // The current entry plays: hands the next on, or switches to it, near the end.
    void follow_shown(const Entry& cur, const std::optional<Entry>& nxt, const now_playing::State& state, double now,
                      Commands& result);
    void hand_on(const Entry& cur, const Entry& nxt, Commands& result);
    // The player shows something else than the current entry.
    void follow_elsewhere(const Entry& cur, const std::optional<Entry>& nxt, bool was_shown,
                          const now_playing::State& state, double now, Commands& result);
    // Songs outside the queue: one heard long enough is recorded as played.
    void follow_outside(const now_playing::State& state, double now);
    void hear(const now_playing::State& state, double now, const std::optional<Candidate::Seen>& last);
};

// Reads the saved history and prunes it against `now`; the version stays.
History load_history(const json::Value& value, double now);
// GET /streaming/history: the version and the newest 10 rows.
json::Value public_view(const History& history);

// Seconds in the log's optional form: "Some(212.0)" or "None".
std::string optional_seconds(std::optional<double> seconds);

// Float seconds to whole units: truncated, 0 for negatives and NaN, saturated.
std::uint64_t whole(double value);

}  // namespace zov::queue
