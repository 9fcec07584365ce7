#pragma once
// The audio watch's judgement of whether the output stopped calling the engine: one
// second without a new IO cycle on the same engine while an app plays and no rate
// switch is followed, with a back-off between stalls (5 s, doubling up to 60 s, reset
// once cycles flowed for 60 s past the last hold-off).
//
// Threads: the audio-watch thread, under the supervisor state's `health` lock.

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/audio/clock.h"
#include "platform/audio/types.h"

namespace korvel::engine::health {

// What one pass of the audio watch saw of the running engine.
struct Progress {
    audio::ObjectId engine = 0;  // the engine's aggregate device
    std::uint32_t cycles = 0;    // its timed IO cycles
    std::uint32_t jumps = 0;     // its sample-time jumps
    bool switching = false;      // a rate switch is followed
    bool playing = false;        // some app plays
};

inline constexpr std::chrono::seconds kStallAfter{1};
inline constexpr std::chrono::seconds kFirstBackoff{5};
inline constexpr std::chrono::seconds kLongestBackoff{60};

class Watch {
public:
    explicit Watch(audio::Instant now = {}) : progress_at_(now) {}

    // Whether the output stopped calling the engine; counts cycles, restarts and stalls.
    bool stalled(const Progress& progress, audio::Instant now);
    // No engine (or a silent one): forgets the last pass.
    void forget(audio::Instant now);

    std::uint64_t cycles = 0;    // IO cycles seen
    std::uint64_t restarts = 0;  // sample-time jumps seen outside rate switches
    std::uint64_t stalls = 0;    // stalls declared

private:
    audio::Instant progress_at_;
    audio::Nanos backoff_ = kFirstBackoff;
    std::optional<audio::Instant> next_stall_;
    std::optional<Progress> last_seen_;
    bool switched_ = false;
};

}  // namespace korvel::engine::health
