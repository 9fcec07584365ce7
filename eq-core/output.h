#pragma once
// The per-device renderer: runs the playing equaliser over an IO buffer, applies the
// smoothed software volume (giving the equaliser's trim back at low volume), adds the
// test signal, runs the output limiter with its fades, and writes 32-bit samples back,
// counting and silencing anything not finite and counting anything beyond +-1.
//
// Threads: built (`Output(volume, fs)`) and destroyed on the engine's supervisor
// thread. `render_with`, `render`, `latency`, `history_frames` and `set_limiter` run
// on the audio thread (set_limiter under the engine's shared-state lock): none of
// them allocates, frees or locks; a replaced limiter is returned to be destroyed
// elsewhere. The accumulators are read by the engine between buffers.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "eq-core/denormals.h"
#include "eq-core/equalizer.h"
#include "eq-core/stage.h"

namespace korvel::eq {

// Limiter gain-reduction meter: the peak of each frame before the limiter, kept long
// enough to line it up with the limiter's delayed output.
struct Cut {
    static constexpr std::size_t kFrames = 2048;
    std::array<float, kFrames> ring{};
    std::size_t position = 0;

    // after/before, with `before` taken `latency` frames earlier; none when the latency
    // is beyond the ring or nothing came before; 0 for an empty `after`.
    std::optional<double> cut(std::span<const double> before, std::span<const double> after,
                              std::uint64_t latency) noexcept;
    // `cut` on `count` frames in turn (`channels` samples each, one after the other),
    // folding each ratio into `least` (the smallest, as a float) and `clipped` (any
    // below the clipping ratio) as the renderer does.
    void cut_frames(const double* before, const double* after, std::size_t count, std::size_t channels,
                    std::uint64_t latency, float& least, bool& clipped) noexcept;
    // cut_frames in two halves, for a caller that limits the frames in place between
    // them: the frames before the limiter enter the ring, and `earlier` (room for
    // `count`) gets what each is compared with; then the frames after it are folded in.
    void enter_frames(const double* before, std::size_t count, std::size_t channels, std::uint64_t latency,
                      float* earlier) noexcept;
    void fold_frames(const double* after, const float* earlier, std::size_t count, std::size_t channels,
                     std::uint64_t latency, float& least, bool& clipped) noexcept;
    // enter_frames with the frames' peaks already taken (as `cut` takes them).
    void enter_peaks(const float* peaks, std::size_t count, std::uint64_t latency, float* earlier) noexcept;
    void clear() noexcept;

    // A run of `count` slots in the ring, the first `head` from `at`, the rest from the
    // ring's start.
    struct Run {
        float* at;
        std::size_t head;
    };
    // enter_peaks in place, for a caller that takes the frames' peaks straight into the
    // ring and reads what each is compared with from it, with no copy of either: the
    // slots the next `count` frames' peaks go into (`ahead`) and, once they are there,
    // the slots of what each is compared with (`behind`, which do not move), after which
    // `pass` moves the ring on by them. Only where no frame among them is compared with
    // a slot a later one writes (`in_place`).
    bool in_place(std::size_t count, std::uint64_t latency) const noexcept {
        return latency <= kFrames - 1 && latency + count <= kFrames;
    }
    Run ahead(std::size_t count) noexcept { return {ring.data() + position, std::min(count, kFrames - position)}; }
    Run behind(std::size_t count, std::uint64_t latency) noexcept {
        const std::size_t from = (position + kFrames - static_cast<std::size_t>(latency)) % kFrames;
        return {ring.data() + from, std::min(count, kFrames - from)};
    }
    void pass(std::size_t count) noexcept { position = (position + count) % kFrames; }
};

class Output {
public:
    // `volume` is clamped to 0..1 (NaN gives 0). Control thread.
    Output(double volume, double fs_hz);

    // Installs or replaces the limiter (a stage), or with null switches it off to fade
    // out. Returns the stage to destroy off the audio thread, if any.
    std::unique_ptr<Stage> set_limiter(std::unique_ptr<Stage> stage) noexcept;
    std::uint64_t latency() const noexcept;
    std::uint64_t history_frames() const noexcept;

    // Renders one interleaved buffer in place. `after_eq(std::span<const float>)` sees
    // the buffer right after the equaliser (the engine's spectrum ring and peak meter);
    // `test_signal` is interleaved like the buffer and added where it covers a frame.
    template <class AfterEq>
    void render_with(Equalizer& eq, float* buffer, std::size_t samples, std::span<const float> test_signal,
                     double target, AfterEq&& after_eq) noexcept {
        render_with(eq, buffer, buffer, samples, test_signal, target, after_eq);
    }
    // The same from `in` into `buffer` (which may be `in`), the input left as it is.
    template <class AfterEq>
    void render_with(Equalizer& eq, const float* in, float* buffer, std::size_t samples,
                     std::span<const float> test_signal, double target, AfterEq&& after_eq) noexcept {
        DenormalGuard guard;
        const Positions positions = eq.at();
        eq.process_interleaved(in, buffer, samples);
        problems_ = add_frames(problems_, eq.take_nonfinite_count());
        after_eq(std::span<const float>(buffer, samples));
        finish(eq, positions, buffer, samples, test_signal, target);
    }
    // The same without a look at the equalised buffer (warming up a candidate).
    void render(Equalizer& eq, float* buffer, std::size_t samples, std::span<const float> test_signal,
                double target) noexcept {
        render_with(eq, buffer, samples, test_signal, target, [](std::span<const float>) noexcept {});
    }

    // Selects the smoothing speed: 0 is 10 ms, 1 is 1 ms; it returns to 0 once the
    // target is reached. Audio thread.
    void set_speed(std::uint8_t speed) noexcept { speed_ = speed > 1 ? 1 : speed; }
    // Takes over another renderer's volume ramp (current gain, both coefficients, speed
    // selector), so that a renderer swapped in mid-stream goes on where the live one
    // was. Audio thread.
    void take_ramp(const Output& from) noexcept {
        gain_ = from.gain_;
        speeds_ = from.speeds_;
        speed_ = from.speed_;
    }

    // Accumulators and state, read by the engine between buffers.
    // Starts the accumulators afresh (no peak, no cut, not clipped) once the engine has
    // taken them at the end of a cycle. Audio thread.
    void clear_readings() noexcept {
        peak_ = 0.0f;
        limiter_min_ = 1.0f;
        clipped_ = false;
    }
    std::uint64_t problems() const noexcept { return problems_; }
    float peak() const noexcept { return peak_; }
    float limiter_min() const noexcept { return limiter_min_; }
    bool clipped() const noexcept { return clipped_; }
    bool limiter_on() const noexcept { return limiter_on_; }
    const Stage* limiter() const noexcept { return limiter_.get(); }
    std::uint64_t limiter_pos() const noexcept { return limiter_pos_; }
    std::uint64_t limiter_fade() const noexcept { return limiter_fade_; }
    std::uint64_t fade() const noexcept { return fade_; }
    double gain() const noexcept { return gain_; }
    std::uint8_t speed() const noexcept { return speed_; }

private:
    void finish(Equalizer& eq, const Positions& positions, float* buffer, std::size_t samples,
                std::span<const float> test_signal, double target) noexcept;
    void refade(std::uint64_t latency) noexcept;
    // The steps of `finish`, all on the audio thread and inlined into it.
    // Frames of one chunk of the renderer's passes.
    struct Chunk {
        const float* in;
        std::size_t first;  // the index of its first frame in the buffer
        std::size_t frames;
        std::size_t channels;
    };
    struct GainMemo;
    // The steady unity pass: the samples kept in place, counted and measured.
    void keep_at_unity(float* buffer, std::size_t frames, std::size_t channels) noexcept;
    // The chunk's volume, moving towards `target`, its trim and its test signal into `pre`;
    // how many samples were not finite.
    std::uint64_t ramped(Equalizer& eq, const Positions& positions, Chunk chunk, std::span<const float> test_signal,
                         double target, bool steady_trim, GainMemo& gain, double* pre) noexcept;
    // Counts silent frames into `quiet` and marks those that may rest; whether any may.
    static bool mark_rest(const double* pre, std::size_t frames, std::size_t channels, std::uint64_t rest_after,
                          std::uint64_t& quiet, bool* resting) noexcept;
    // The limiter's pass over the chunk in place, when it runs: the frames to write back.
    const double* limit_chunk(double* pre, std::size_t frames, std::size_t channels, const bool* resting,
                              bool any_rest, std::uint64_t latency) noexcept;
    // The limiter, fully on, over a whole stereo chunk in place (`peaks`, when not null,
    // its frames' peaks taken before; `entered`, taken before straight into the cut
    // meter's ring), written back into `out` as `written` writes it, the cut meter folded
    // into the write: how many samples were NaN or beyond +-1.
    std::uint64_t limit_stereo(double* pre, std::size_t frames, const float* peaks, bool entered,
                               std::uint64_t latency, float* out, std::uint32_t& loudest) noexcept;
    // The limiter's part of one frame of `channels` samples in place, as the renderer
    // runs it frame by frame (fades, and frames around a rest).
    void limit_frame(double* frame, std::size_t channels, bool resting, std::uint64_t latency) noexcept;

    std::unique_ptr<Stage> limiter_;
    // Frames in a row the limiter was given exact silence (+0 on every channel). Once
    // its history and the cut meter's ring have passed in silence, the limiter holds
    // nothing but silence and unity gain: while silence goes on it is not ticked, as
    // ticking would give silence and change nothing that matters.
    std::uint64_t limiter_quiet_ = 0;
    std::uint64_t limiter_pos_ = 0;
    // Frames a limiter that started afresh has taken, up to one past its latency: until
    // its delay line gives out audio rather than the silence it started with, the
    // unlimited frame plays on and the fade in waits.
    std::uint64_t limiter_fed_ = 0;
    std::uint64_t limiter_fade_ = 1;
    std::uint64_t fade_ = 1;
    double fs_ = 48000.0;
    std::uint64_t problems_ = 0;
    Cut cut_;
    double gain_ = 0.0;
    std::array<double, 2> speeds_{};
    std::uint8_t speed_ = 0;
    float peak_ = 0.0f;
    float limiter_min_ = 1.0f;
    bool limiter_on_ = false;
    bool clipped_ = false;
};

}  // namespace korvel::eq
