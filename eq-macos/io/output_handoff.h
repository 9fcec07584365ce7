#pragma once
// The output hand-off: a whole new equaliser and renderer pair rendered beside the
// live one until its filters and stages have warmed up, then crossfaded in and
// swapped. A freshly built engine starts in a guarded hand-off that keeps it silent
// until the daemon's chain arrives, the daemon releases it, or a quarter second
// passes.
//
// Threads: the gate lives in the engine's `Shared`; it is set up on the supervisor
// thread before the IO procedure starts and afterwards belongs to the IO thread,
// except the marks that say so (atomics read or set by control threads).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "eq-core/equalizer.h"
#include "eq-core/output.h"

namespace korvel::engine {
namespace stimulus {
class Stimulus;
}

namespace output_handoff {

// An equaliser with its renderer.
struct Pair {
    std::unique_ptr<eq::Equalizer> equalizer;
    std::unique_ptr<eq::Output> renderer;
};

struct Candidate {
    enum class State : std::uint8_t { none, warming, crossfading };
    State state = State::none;
    std::uint64_t position = 0;
    Pair pair;
    std::uint64_t id = 0;
    std::uint64_t warm_left = 0;
    bool old_heard = false;
    bool latency_differs = false;
};

// Frames a candidate pair renders before its crossfade may begin: until its equaliser
// has settled (`Equalizer::settle_frames`), its delay lines are full and its limiter has
// faded in, and at most `ramps::kLongestWarmSeconds`.
std::uint64_t warm_frames(const Pair& pair, double rate_hz) noexcept;

// Frames the gate's fades take: L = `ramps::kFadeSeconds` (at least 1) and
// Q = ceil(`ramps::kGuardSeconds`).
std::uint64_t fade_frames(double rate_hz) noexcept;
std::uint64_t quarter_frames(double rate_hz) noexcept;

class Gate {
public:
    // Supervisor thread, before the IO procedure starts.
    Gate(std::uint64_t token, std::uint64_t started_ns, double rate_hz, std::uint64_t frames, bool released);

    // IO thread, start of a cycle with the hand-off lock held. `next_pending`: an
    // in-place change waits; `handed`: the candidate slot of the hand-off record.
    void take(bool next_pending, std::optional<Pair>& retired_pair, std::optional<Candidate>& handed, Pair& live,
              std::atomic<std::uint64_t>& playing_id, stimulus::Stimulus& stimulus) noexcept;
    // IO thread, after the live render of each chunk: mixes the live output `x` with
    // the candidate's `y` (both interleaved stereo, `frames` frames) into `x`.
    void apply(float* x, const float* y, std::size_t frames, std::uint64_t now_ns) noexcept;

    // IO thread, with nothing held any more (released, swapped, no candidate): `apply`
    // would give every sample back as it is and only count the frames, which `pass`
    // does alone. Once settled, a gate stays so until the next `take` brings a candidate.
    bool settled() const noexcept {
        return idle() && released.load(std::memory_order_acquire) && swapped.load(std::memory_order_relaxed);
    }
    void pass(std::size_t frames) noexcept { frames_ = eq::add_frames(frames_, frames); }

    // IO thread.
    bool idle() const noexcept { return candidate_.state == Candidate::State::none; }
    bool warming_or_crossfading() const noexcept { return !idle(); }
    Pair& candidate_pair() noexcept { return candidate_.pair; }
    // Supervisor thread before the start: drops a candidate of an earlier gate.
    void drop_candidate() noexcept { candidate_ = Candidate{}; }

    const std::uint64_t token;
    std::atomic<bool> released;  // set once, by set-up or by the daemon's release
    std::atomic<bool> swapped{false};  // IO sets; control reads
    std::atomic<bool> heard{false};    // IO sets; the audio watcher reads
    std::atomic<bool> logged{false};   // the audio watcher sets
    // When the gate first let anything through (raw-clock ns of its cycle, 0 until then):
    // the output's first sound of this engine. IO sets once; control reads.
    std::atomic<std::uint64_t> sounded_ns{0};
    // For a gate that answers a change of output: when its engine had started (raw-clock
    // ns). The supervisor sets it; the audio watcher takes it to tell a late first sound.
    std::atomic<std::uint64_t> change_started_ns{0};

    // Released and swapped: nothing holds the output any more. Any thread.
    bool done() const noexcept { return released.load() && swapped.load(); }
    // When the change that led to the gate began (raw-clock ns). Any thread.
    std::uint64_t started_ns() const noexcept { return started_; }

private:
    const std::uint64_t started_;
    const double rate_;
    const std::uint64_t fade_;     // L
    const std::uint64_t quarter_;  // Q
    Candidate candidate_;
    std::uint64_t frames_;
    std::uint64_t fade_in_ = 0;
};

}  // namespace output_handoff
}  // namespace korvel::engine
