#pragma once
// The engine's own health readings taken on the IO thread: cycle durations and gaps,
// glitches, sample-time continuity and the device clock's drift. The IO thread writes
// them without locks; the audio-watch thread reads them by atomic exchange.

#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

#include "platform/audio/types.h"

namespace korvel::engine::health {

// Processor overloads since the watch last took them (notification thread raises).
extern std::atomic<std::uint64_t> OVERLOADS;
// Numbers the meters; the first meter is 1.
extern std::atomic<std::uint64_t> METERS;

// Notification thread. Counts one overload.
audio::Status overloaded(audio::ObjectId object, std::uint32_t count, const audio::Address* addresses, void* client);

inline constexpr std::size_t kBuckets = 36;
// Bucket of a value in µs: min(35, ceil(2 log2(v + 1))).
std::size_t bucket(std::uint32_t micros) noexcept;

inline constexpr std::int64_t kUnset = std::numeric_limits<std::int64_t>::min();
inline constexpr std::int64_t kBrokenOff = kUnset + 1;

// A glitch detector over interleaved stereo: a second difference far above the
// recent envelope of second differences. IO thread only.
struct GlitchDetector {
    float decay = 0;  // per frame, from ramps::kGlitchFallSeconds
    std::array<float, 2> p1{}, p2{}, envelope{};
    // True when any frame of the chunk glitched.
    bool scan(const float* buffer, std::size_t frames) noexcept;

    // One channel's previous samples and envelope, in locals while a chunk is scanned.
    struct Chain {
        float p1, p2, envelope;
        // Takes sample x; true when its second difference glitched.
        bool step(float x, float decay) noexcept {
            const float d = std::fabs(x - 2.0f * p1 + p2);
            const bool glitched = d > 6.0f * envelope && d > 0.05f;
            const float decayed = decay * envelope;
            envelope = std::isnan(decayed) ? d : (d > decayed ? d : decayed);
            p2 = p1;
            p1 = x;
            return glitched;
        }
    };
    void store(const Chain& left, const Chain& right) noexcept {
        p1 = {left.p1, right.p1};
        p2 = {left.p2, right.p2};
        envelope = {left.envelope, right.envelope};
    }
};

// a.scan(x, frames) and b.scan(y, frames) in one pass, so that the four channels'
// envelope chains overlap; the same results, returned in that order.
std::pair<bool, bool> scan_both(GlitchDetector& a, const float* x, GlitchDetector& b, const float* y,
                                std::size_t frames) noexcept;

struct Meter {
    std::array<std::atomic<std::uint32_t>, kBuckets> durations{};  // atomic
    std::array<std::atomic<std::uint32_t>, kBuckets> gaps{};       // atomic
    double ns_per_tick = 1.0;                                      // set before the IO starts

    // Drift window and previous cycle: IO thread only.
    struct Window {
        bool open = false;
        std::uint64_t host = 0;
        double sample = 0;
        std::uint32_t seq = 0;
    } window;
    struct Previous {
        bool valid = false;
        std::uint64_t host = 0;
        double sample = 0;
        std::uint64_t frames = 0;
    } previous;

    GlitchDetector input_detector, output_detector;  // IO thread only
    std::uint64_t number = 0;                        // set before the IO starts

    std::atomic<std::int64_t> rate_ppb{kUnset};
    std::atomic<std::int64_t> rate_min_ppb{std::numeric_limits<std::int64_t>::max()};
    std::atomic<std::int64_t> rate_max_ppb{std::numeric_limits<std::int64_t>::min()};
    std::atomic<std::int64_t> measured_ppb{kUnset};
    std::atomic<std::uint64_t> quiet_run{0};   // written by the IO thread only
    std::atomic<std::uint64_t> last_cycle{0};  // host time of the last cycle start; IO writes
    std::uint64_t started_at = 0;              // set before the IO starts
    std::atomic<std::uint32_t> late{0};
    std::atomic<std::uint32_t> largest_gap{0};
    std::atomic<std::uint32_t> buffer_us{0};
    std::atomic<std::uint32_t> largest_duration{0};
    std::atomic<std::uint32_t> switch_seq{1};
    std::atomic<std::uint32_t> output_glitches{0}, input_glitches{0}, audible_jumps{0};

    // IO thread, once per cycle: drift and rate figures from the output time stamp.
    void stamp(bool host_valid, std::uint64_t host, bool sample_valid, double sample, bool scalar_valid,
               double scalar, std::uint64_t frames, double rate_hz) noexcept;
    // IO thread: closes the drift window (a sample-time jump).
    void close_window() noexcept { window.open = false; }
    // Any thread holding the engine: how long the engine has been quiet, in
    // nanoseconds: the quiet frames at `rate_hz` plus the time since the later of
    // the meter's start and the last cycle (`host_now` on the same host clock), so
    // an engine whose IO procedure is no longer called grows quiet as well.
    std::uint64_t quiet_for(double rate_hz, std::uint64_t host_now) const noexcept;
};

// Lock-free maximum and minimum.
void raise_to(std::atomic<std::uint32_t>& target, std::uint32_t value) noexcept;

}  // namespace korvel::engine::health
