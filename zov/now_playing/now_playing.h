#pragma once
// What the computer plays, as the daemon knows it: one service that runs and
// supervises the now-playing adapter's stream and the audio-log reader, merges their
// reports into one `State`, announces every change in the order it was stored, keeps
// the playing track's artwork and passes media commands to the player.
//
// Locks, always in this order (any may be skipped): `order` (serialises a change
// with its announcement; never taken while another daemon lock is held), `state`,
// `artwork`, `formats`. Announcements are made with `order` held and `state` released.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zov/now_playing/adapter.h"
#include "zov/now_playing/format.h"
#include "zov/now_playing/formats.h"
#include "zov/now_playing/state.h"
#include "zov/support/poison_lock.h"

namespace zov::now_playing {

// Logged once at start-up when no audio log names the formats tracks play in.
inline constexpr const char* kNoFormatsText =
    "zov: now playing follows media players through MPRIS; no audio log here names their source format, so the "
    "sample rate and bit depth of tracks stay unknown";

// Logged once at start-up when the audio server tells the formats players play in.
inline constexpr const char* kStreamFormatsText =
    "zov: now playing follows media players through MPRIS, and the source format of what they play through the "
    "streams they open on PipeWire";

using OnChange = std::function<void(const State&)>;
using OnNextLine = std::function<void(const Upcoming&)>;
using BundleOf = std::function<std::optional<std::string>(std::int32_t pid)>;
// Where the source format of what a process plays is handed, each time it is known or
// changes.
using FormatSink = std::function<void(const format::LineFormat&)>;
// Starts following the source formats into the sink; false where nothing tells them.
using FollowFormats = std::function<bool(FormatSink)>;

// A media command refused: the status to answer and the sentence.
struct Refusal {
    int status = 0;
    std::string message;

    bool operator==(const Refusal&) const = default;
};

// The artwork of the playing track: its MIME type and the image's bytes.
using Artwork = std::pair<std::string, std::string>;

// Instants and pauses for the supervisors and the artwork fetch; tests give a manual
// one.
struct Clock {
    std::function<Instant()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<double()> wall;  // seconds since the Unix epoch

    static Clock system();
};

class NowPlaying : public std::enable_shared_from_this<NowPlaying> {
public:
    // The service with the default state stored now, nothing running yet.
    static std::shared_ptr<NowPlaying> make(std::optional<Adapter> adapter, Clock clock = Clock::system());

    // Set before `start`, fixed afterwards.
    std::vector<std::string> log_command;  // the audio-log reader: program, arguments
    std::optional<Adapter> adapter;
    BundleOf bundle_of;          // a process's application bundle
    OutputsAudio outputs_audio;  // whether a process outputs audio now
    FollowFormats follow_formats;  // where no log tool runs: the formats from the audio server
    Clock clock;

    // The running children's process ids, 0 when none; read at shutdown.
    std::atomic<std::int32_t> adapter_pid{0};
    std::atomic<std::int32_t> log_pid{0};
    std::atomic<bool> stopping{false};

    // Starts the "adapter-stream" supervisors, of the adapter and of the audio-log
    // reader; without an adapter, nothing. Without a log command (Linux has no such
    // log) only the adapter's runs, the formats come from `follow_formats` when it can
    // follow them (`kStreamFormatsText` is logged once), and `kNoFormatsText` is logged
    // once when it cannot.
    void start(OnChange on_change, OnNextLine on_next_line);

    enum class Supervised { adapter, log };
    // One supervisor's loop, until `stopping`: runs the child, hands its lines on,
    // logs its end, and starts it again after 1, 2, 4 ... 60 s (1 s after a run of a
    // minute or more). The adapter's end makes now playing unavailable. The child's
    // standard error reaches the log through a `RestartLog`: a child that keeps failing
    // the same way before it says anything is logged once, not at every restart.
    void supervise(Supervised child, const OnChange& on_change, const OnNextLine& on_next_line);
    // Shutdown: sets `stopping` and sends SIGTERM to the running children.
    void stop();

    // A copy of the current state. Any thread.
    State state();
    // Merges and stores one report; announces it when it changed more than the clock.
    void update(State next, const OnChange& on_change);
    // Records one audio-log line; the next track's state when the player opened it.
    std::optional<Upcoming> format_line(std::string_view line, const OnChange& on_change);
    // Records one source format, whichever way it came; the same answer.
    std::optional<Upcoming> format_seen(const format::LineFormat& seen, const OnChange& on_change);

    // The artwork fetch of one track (thread "artwork"): up to four attempts.
    void fetch_artwork(const State& track, const OnChange& on_change);
    // A copy of the cached artwork.
    std::optional<Artwork> artwork();
    // "play", "pause", "toggle", "next" or "previous" to the player named by its bus
    // name, else to the one the adapter finds.
    std::optional<Refusal> send(std::string_view command, const std::optional<std::string>& player = std::nullopt);
    // Moves the player to a position in seconds.
    std::optional<Refusal> seek(double seconds);
    // The player (its bus name) a song is followed in, which the adapter's stream then
    // reports first while it plays or is paused; none: the adapter's own choice. Told to
    // the running stream at once and to each one started later. Any thread.
    void follow(const std::optional<std::string>& player);
    // Whether nothing plays: the player does not, and no other application outputs.
    bool idle();

private:
    explicit NowPlaying(Clock clock);

    PoisonLock<NoValue> order_;
    struct Stored {
        State state;
        Instant stored_at;
    };
    PoisonLock<Stored> state_;
    PoisonLock<std::optional<Artwork>> artwork_;
    // The followed player and the running stream's standard input (-1 when none).
    struct Following {
        std::optional<std::string> player;
        int input = -1;
        void tell() const;
    };
    PoisonLock<Following> following_;
    PoisonLock<format::Formats> formats_;

public:
    // Where the format decisions are logged (the daemon's stamped log by default).
    void set_format_log(format::Formats::Log log);
};

// Standard Base64 as the adapter writes it: white space skipped, stopping at the first
// "=", leftover bits dropped; none for any other character.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace zov::now_playing
