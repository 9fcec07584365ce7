#pragma once
// The test signal of a running engine: measurement noise, tones, sweeps and pink
// noise under a lease that control threads renew, generated before the stage chain
// (`feed`) and bounded after it (`guard`).
//
// Threads: the lease fields are atomics that control threads write (deadlines only
// by compare-and-swap); `feed`, `guard` and the generator and guard state belong to
// the IO thread, which never allocates or blocks here. `Stimulus(rate)` allocates
// every window on the supervisor thread. The measurement noise is made only when a
// measurement first asks for it (`make_measurement_noise`, by the control thread that
// leases it) and handed to the IO thread by a pointer published once, atomically: an
// engine that never measures a room never pays for it.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvel::engine::stimulus {

// Nanoseconds of the raw monotonic clock.
std::uint64_t now() noexcept;

// The deadline of a lease of `lease_ns` taken at `now`: at most two seconds ahead, never 0
// (0 is "no lease").
std::uint64_t lease_end(std::uint64_t now, std::uint64_t lease_ns) noexcept;

// A clock the stimulus and the output gate read on the IO thread: a plain function
// with its context, so that tests can drive it.
struct NanoClock {
    std::uint64_t (*read)(const void* context) noexcept = nullptr;
    const void* context = nullptr;
    std::uint64_t operator()() const noexcept { return read ? read(context) : now(); }
};

// Sliding-window maximum over times. IO thread after construction.
class Maximum {
public:
    explicit Maximum(std::size_t capacity);
    double push(std::uint64_t time, std::uint64_t window, double value) noexcept;
    void clear() noexcept { head_ = length_ = 0; }

private:
    std::vector<std::uint64_t> times_;
    std::vector<double> values_;
    std::size_t head_ = 0, length_ = 0;
};

enum class Kind : std::uint8_t { measurement = 0, tone = 1, sweep = 2, noise = 3 };

// Why the IO procedure last ended a signal (`Stimulus::ended_because`).
enum class Ending : std::uint8_t { none = 0, stuck = 1, could_not_start = 2, ran_out = 3, replaced = 4 };

// Why a capture renewal was refused, as a control thread saw the lease when it asked.
struct Refusal {
    enum class Rule : std::uint8_t { asked_badly, ran_out, ended, never_started, other_level, other_kind, lost } rule =
        Rule::asked_badly;
    std::uint64_t now_ns = 0;       // the stimulus clock when it was refused
    std::uint64_t deadline_ns = 0;  // the lease's deadline then, 0 when cleared
    std::uint64_t leased_ns = 0;    // when the lease's generation began
    Ending ending = Ending::none;   // how the IO procedure ended it, for `ended`
    std::uint64_t ending_past_ns = 0;  // how far past its deadline the frame that ended it lay
};

// The refusal in words, for a control thread's log.
std::string describe(const Refusal& refusal);
enum class Side : std::uint8_t { both = 0, first = 1, second = 2 };

struct Signal {
    Kind kind = Kind::tone;
    double frequency_hz = 1000;
    double level_db = -20;
    bool quiet = false;
    Side side = Side::both;
};

class Stimulus {
public:
    explicit Stimulus(double rate_hz, NanoClock clock = {});
    Stimulus(const Stimulus&) = delete;
    Stimulus& operator=(const Stimulus&) = delete;

    // --- control threads ---
    // Makes the period of measurement noise the engine's rate plays and hands it to the
    // IO thread, once: whether it is there (false only when it could not be allocated).
    // Cheap once made, and cheap while `measurement_noise::kept_period` keeps the rate's
    // period; the first in a process takes about a tenth of a second.
    bool make_measurement_noise() noexcept;
    // The period a measurement lease plays, empty before it is made.
    std::span<const float> measurement_noise() const noexcept;
    // A measurement-noise lease (the noise made first, when it was not); answers the
    // previous level.
    double lease(std::uint64_t lease_ns, double level_db) noexcept;
    // A tone, sweep or noise lease; the new generation, or none when refused.
    std::optional<std::uint64_t> lease_tone(const Signal& signal, std::uint64_t lease_ns) noexcept;
    // Ends any signal (deadline 0, a new generation).
    void stop() noexcept;
    // Extends a running measurement lease whose level (held to -12 dB) is the one it
    // plays: true while its generation still sounds unfinished. A tone, sweep or noise
    // in its place is never extended.
    bool renew_lease(std::uint64_t lease_ns, double level_db) noexcept;
    // A capture lease that ends at `deadline_ns` (after now, at most 80 ms ahead): a
    // start works as a measurement lease, a renewal only moves the deadline of a
    // measurement lease at the same level that still sounds, or that waits to sound
    // (for a fresh chain after the signal before it) for at most `kStartGraceNs` since
    // its start.
    // A start makes the measurement noise first, when it was not. Whether it was
    // accepted.
    static constexpr std::uint64_t kStartGraceNs = 500'000'000;
    // A refused renewal fills `why` when given.
    bool capture_lease(std::uint64_t deadline_ns, bool renew, double level_db, Refusal* why = nullptr) noexcept;
    // Keeps the tone, sweep or noise of `generation` going: the new deadline, or none
    // when it ended, ran out, or the level or frequency is not finite. The level may
    // only fall; a tone takes the new frequency.
    std::optional<std::uint64_t> renew_tone(std::uint64_t generation, std::uint64_t lease_ns, double level_db,
                                            double frequency_hz) noexcept;
    // The same without touching the deadline: whether the generation still runs.
    bool steer_tone(std::uint64_t generation, double level_db, double frequency_hz) noexcept;
    // The stimulus clock now.
    std::uint64_t clock_now() const noexcept { return clock_(); }
    // Any thread: clears the lease; counts it in `ended` when one was held.
    void end_lease() noexcept;
    // A chain taken in place or a pair handed to warm beside the live one: ends a
    // measurement's lease, whose captures would mix two chains; a tone, sweep or noise
    // goes on sounding through the new chain, which crossfades from the old one.
    void chain_changed() noexcept;

    // --- IO thread ---
    // Whether feed and guard must run this cycle.
    bool active() const noexcept;
    // Mixes the signal into `buffer` (interleaved stereo, `frames` frames) and fades
    // `direct` (same layout, may be null) out with the program.
    bool feed(float* buffer, float* direct, std::size_t frames) noexcept;
    // Bounds and shapes the signal after the chain and the envelope.
    void guard(float* buffer, std::size_t frames) noexcept;

    // Lease fields (control writes, IO reads).
    std::atomic<double> level_db{-60};
    std::atomic<std::uint64_t> deadline{0};
    std::atomic<std::uint64_t> generation{0};
    std::atomic<std::uint64_t> started{0};
    std::atomic<std::uint64_t> finished{0};
    std::atomic<double> ceiling_db{-12};
    std::atomic<double> frequency{1000};
    std::atomic<std::uint64_t> hard_end{0};
    std::atomic<std::uint8_t> kind{0};
    std::atomic<std::uint8_t> side{0};
    std::atomic<std::uint64_t> ended{0};  // leases ended by hand-offs
    std::atomic<std::uint64_t> leased_at{0};  // when the measurement lease's generation began
    // Output and status (IO writes).
    std::atomic<std::uint64_t> channels{2};
    std::atomic<double> frequency_now;
    std::atomic<double> played_db;
    std::atomic<bool> limited{false};
    // Fresh-chain handshake with the IO procedure and the audio watcher.
    std::atomic<bool> wants_fresh{false};
    std::atomic<bool> fresh_arrived{false};
    std::atomic<std::uint64_t> stuck{0};
    // How the IO procedure last ended a signal, and how far past the deadline it read
    // the frame that ended it lay (IO writes, control threads read for their logs).
    std::atomic<std::uint8_t> ended_because{0};
    std::atomic<std::uint64_t> ended_past_ns{0};

    enum class State : std::uint8_t { Idle = 0, Sounding = 1, Silent = 2, Fresh = 3 };
    State state() const noexcept { return state_; }

private:
    // Whether the lease is the measurement noise's, not a tone's, sweep's or noise's.
    bool measuring() const noexcept { return kind.load() == static_cast<std::uint8_t>(Kind::measurement); }
    void start(std::uint64_t time) noexcept;
    void end_signal(Ending why, std::uint64_t past_ns = 0) noexcept;
    bool may_sound(std::uint64_t time, std::uint64_t deadline_seen, std::uint64_t generation_seen) const noexcept;
    double noise_sample() noexcept;
    double top_hz() const noexcept;
    // The guard's steps. Steps the guard's state frame by frame as the lease says, and
    // tells whether the signal sounds in any frame and whether any was silenced or faded.
    struct Shaped {
        bool sounding = false;
        bool shaped = false;
    };
    Shaped shape_frames(float* buffer, std::size_t frames, std::uint64_t t0, double ns_per_frame,
                        std::uint64_t d_seen, std::uint64_t gen) noexcept;
    // Bounds a sounding noise to `g` dB (its mean square and a peak 6 dB above), a sounding
    // tone or sweep through the limiter at `g` dB, and a buffer the guard shaped to -12 dB.
    void bound_noise(float* buffer, std::size_t frames, double g) noexcept;
    void limit_sweep(float* buffer, std::size_t frames, double g) noexcept;
    void bound_shaped(float* buffer, std::size_t frames) noexcept;

    NanoClock clock_;
    const double rate_;
    const std::size_t capacity_;  // C
    // Generator state.
    double envelope_ = 0, gain_ = 0.001, ramp_, step_;
    std::uint64_t fed_until_ = 0, fed_generation_ = 0;
    double level_now_db_;
    std::array<double, 7> pink_{};
    std::uint32_t random_ = 625341585u;
    double phase_ = 0, log_frequency_, log_frequency_at_buffer_start_, glide_;
    std::uint64_t sweep_from_ = 0;
    std::uint8_t kind_now_ = 0;
    // One period of the measurement noise at the engine's rate, and where it plays. The
    // owner is set once, under the lock, before the pointer the IO thread reads is
    // published; both stay until the stimulus goes.
    std::mutex noise_making_;
    std::shared_ptr<const std::vector<float>> noise_owner_;
    std::atomic<const std::vector<float>*> measurement_noise_{nullptr};
    std::size_t measurement_at_ = 0;
    // Guard state.
    State state_ = State::Idle;
    std::uint8_t side_now_ = 0;
    double ceiling_now_db_ = -12;
    std::uint64_t ramp_from_ = 0, guarded_until_ = 0, guarded_generation_ = 0;
    double restore_ = 0;
    std::vector<float> ring_;  // C stereo frames
    std::size_t ring_pos_ = 0;
    std::array<double, 2> short_sum_{}, long_sum_{};
    std::size_t short_len_ = 0;  // inputs the short sums hold
    std::vector<Maximum> windows_;  // per channel: mean-square window, peak window
    std::array<double, 2> limiter_gain_{1, 1}, in_power_{}, out_power_{};
    std::uint64_t samples_ = 0, limited_run_ = 0;
};

}  // namespace korvel::engine::stimulus
