#pragma once
// The hush and fade envelope of the engine's output: a raised-cosine gain that opens
// from silence and closes to it, frame by frame.
//
// Threads: `apply` runs on the IO thread only. The engine build, the retune and a
// guarded output hand-off close or reshape it on the supervisor thread before the IO
// procedure starts (never while it runs).

#include <cstddef>
#include <cstdint>

namespace korvel::engine::envelope {

// Frames of `seconds` at `rate_hz`, rounded half away from zero, at least 1.
std::uint64_t frames_for(double rate_hz, double seconds) noexcept;

struct Envelope {
    std::uint64_t pos = 1;       // 0 (silence) .. len (full)
    std::uint64_t len = 1;       // the current length in frames
    std::uint64_t next_len = 1;  // the length taken on at the next close

    // Fully open, `ramps::kFadeSeconds` long at `rate_hz`.
    static Envelope open_at(double rate_hz) noexcept;
    // Closed, opening over `ramps::kRetuneOpenSeconds` and taking the full length when
    // it next closes: the envelope of a retuned engine.
    static Envelope retuned_at(double rate_hz) noexcept;
    // Gain at position p: the raised cosine of p over len.
    double gain(std::uint64_t p) const noexcept;
    // IO thread. Applies the envelope to `samples` interleaved stereo samples.
    // `snap` drops a closing envelope to silence at once.
    void apply(float* buffer, std::size_t samples, bool opening, bool snap) noexcept;
};

}  // namespace korvel::engine::envelope
