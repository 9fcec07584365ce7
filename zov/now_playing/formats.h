#pragma once
// Which of the audio log's formats is the playing track's own, which other
// applications output audio, and when the player opens its next track's format ahead
// of the track change.
//
// A player often logs its next track's format seconds before its report says the
// track changed. So a line is tied to a track by when it came: within the first 5 s
// of a track it can be the track's own; later ones are held for the next track, and
// how far ahead each application logs is learnt from the next track's report.
//
// One record lives in the now-playing service under its `formats` lock; every
// operation runs with that lock held and takes instants from its caller.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "zov/now_playing/state.h"

namespace zov::now_playing {

using Instant = std::chrono::steady_clock::time_point;
using OutputsAudio = std::function<bool(std::int32_t pid)>;

namespace format {

// One log line kept for later choice.
struct Line {
    std::string bundle;  // the application bundle of the process
    Instant at;          // when it was read
    std::optional<std::uint32_t> bit_depth;
    std::uint32_t sample_rate = 0;
    std::int32_t pid = 0;

    bool operator==(const Line&) const = default;
};

// The newest line (given newest first), or the newest older one that has a bit depth
// when the newest has none.
std::optional<Line> pick(const std::vector<const Line*>& newest_first);

class Formats {
public:
    static constexpr std::size_t kLines = 64;
    // Writes a stamped log line; the daemon's log by default.
    using Log = std::function<void(const std::string&)>;
    explicit Formats(Log log = {});
    Log log;
    // Whether the lines are the formats of the streams players have open (what each
    // plays now, told when it changes) rather than events of a log. A player then keeps
    // the format of its newest line until it tells another: a track whose stream kept
    // its format, or was opened a moment before its report, however soon after the
    // track before, plays in the newest line of its player.
    bool streams = false;

    // Records one log line; true when it was held for the next track.
    bool line(const std::string& bundle, std::int32_t pid, std::optional<std::uint32_t> bit_depth,
              std::uint32_t sample_rate, Instant now);
    // A now-playing report was stored, playing from `bundle`.
    void playing(const State& state, const std::optional<std::string>& bundle, Instant now);
    // The line that is the current track's format.
    std::optional<Line> current_line() const;
    // Logs the current track's format, once per (track start, line).
    void tell();
    // Sets the state's `sample_rate`, `bit_depth` and `others`.
    void fill(State& state, const OutputsAudio& outputs_audio) const;
    // The other applications that output audio, highest rate first.
    std::vector<Other> others(const OutputsAudio& outputs_audio) const;
    // Whether the held line's track is about to start: how soon, or none.
    struct EndsIn {
        double seconds;
    };
    struct AppLead {
        std::chrono::nanoseconds lead;
    };
    using Lead = std::variant<EndsIn, AppLead>;
    std::optional<Lead> starts_now(const State& state, Instant now, double wall) const;

    // Read by tests and the next-track log.
    const std::map<std::string, std::chrono::nanoseconds>& lead_times() const { return lead_times_; }
    const std::deque<Line>& lines() const { return lines_; }

private:
    std::optional<State> track_;
    std::deque<Line> lines_;  // oldest first
    std::optional<std::string> player_;
    std::optional<Line> chosen_;
    std::optional<std::pair<std::string, Instant>> held_;
    std::optional<Instant> since_;
    std::optional<Instant> previous_since_;
    std::optional<std::pair<Instant, Instant>> told_;
    std::map<std::string, std::string> bundle_ids_;
    std::map<std::string, std::chrono::nanoseconds> lead_times_;
};

}  // namespace format

using Lead = format::Formats::Lead;

// What the next-track handling is told when the player opened its next track's format:
// the state of the track that still plays with the next track's rate and bit depth.
struct Upcoming {
    State state;
    Lead lead;
};

}  // namespace zov::now_playing
