#pragma once
// The limiter stage: a look-ahead true-peak limiter with a fixed ceiling of -1 dBFS and
// one gain for every channel. It estimates each frame's true peak on an 8x finer grid,
// holds the gain that keeps the loudest recent peak at the ceiling, recovers over a
// 100 ms release, smooths the gain with a moving average as long as the hold, and delays
// the audio so the smoothed gain has arrived when the peak leaves. An optional
// dynamic-bass module runs on each frame first.
//
// Threads: built on the control thread (the only place it allocates); `tick`, the
// reports and `inherit_state` run on the audio thread and never allocate, lock or throw.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "plugins/limiter/bass.h"
#include "plugins/limiter/exact_mean.h"
#include "plugins/limiter/frame_line.h"
#include "plugins/limiter/sliding_minimum.h"

namespace korvel_limiter::limiter {

// -1 dBFS as a linear amplitude.
inline constexpr double kCeiling = 0.8912509381337456;
// Width of the window the true-peak interpolator reads.
inline constexpr std::size_t kTaps = 48;
// Interpolated points between two samples (the grid is 8x finer).
inline constexpr std::size_t kPhases = 7;

// Frames the gain is held for at a rate (2 ms rounded up, less the interpolator's reach).
std::size_t hold_frames_for(double sample_rate_hz) noexcept;

class Limiter {
public:
    // Control thread. `channels` must be at least 1.
    Limiter(std::size_t channels, double sample_rate_hz);

    // Control thread, before the stage is handed on.
    void install_bass(bass::Bass module);

    // Audio thread: one frame of `count` samples in place; returns the gain applied to
    // the frame that comes out.
    double tick(double* frame, std::size_t count) noexcept;
    // Audio thread: `frames` frames of `count` samples, one after the other, in place,
    // as `tick` on each in turn.
    void tick_frames(double* frames, std::size_t frames_count, std::size_t count) noexcept;
    // Audio thread (or whichever thread replaces the stage): takes over the running
    // state of `old`, the stage this one replaces, when channels and rate agree.
    void inherit_state(const Limiter& old) noexcept;

    // Any thread that owns the stage. Both change when dynamic bass switches.
    std::uint32_t latency() const noexcept;
    std::uint64_t history_frames() const noexcept;

    std::size_t channels() const noexcept { return channels_; }
    double sample_rate_hz() const noexcept { return sample_rate_hz_; }
    std::size_t hold_frames() const noexcept { return hold_; }
    std::size_t delay_frames() const noexcept { return hold_ + kTaps / 2 - 1; }
    double release() const noexcept { return release_; }
    const bass::Bass* bass() const noexcept { return bass_ ? &*bass_ : nullptr; }
    // The delay line, oldest frame first.
    FrameLine line() const noexcept { return {delay_, channels_, delay_pos_}; }

private:
    // tick's work, inlined into both entries.
    double step(double* frame, std::size_t count) noexcept;
    // tick_frames for two channels while dynamic bass rests: the frames it took.
    std::size_t stereo_frames(double* frames, std::size_t frames_count) noexcept;
    // stereo_frames' first frames while the gain rests at unity and nothing is loud
    // enough to move it: the frames it took.
    std::size_t stereo_resting(double* frames, std::size_t frames_count) noexcept;
    // A run of `run` frames that leave the gain, the minimum and the average at rest,
    // from the start of `frames`: the history, the loudness bits, the delay line and the
    // positions move.
    void take_resting(double* frames, std::size_t run) noexcept;
    // The estimate of a loud channel's window where it may exceed the ceiling, else 0.
    double loud_peak(const double* window, bool bass_active) const noexcept;
    // One frame of the gain, from its estimate `a`: the target enters the held minimum,
    // the gain follows it and enters the moving average at `ring_pos` (which moves on);
    // returns the moving average, `mean` when it is unchanged.
    double follow(double a, std::uint64_t& ticks, double& gain, std::size_t& ring_pos, double mean) noexcept;
    // Estimated true peak of one channel's window (oldest first), sample and 7 phases.
    double channel_peak(const double* window, bool bass_active) const noexcept;

    std::vector<double> history_;  // per channel a ring of 48 stored twice (96 samples)
    // Per channel, one bit per history slot: set while the slot holds a sample loud
    // enough that the window might reach the ceiling ([0]: without the bass term, [1]:
    // with it). While no evaluated channel has a bit set, the estimate cannot exceed
    // the ceiling and is not computed.
    std::vector<std::array<std::uint64_t, 2>> loud_;
    std::vector<double> delay_;    // delay_frames() frames, interleaved
    SlidingMinimum targets_;       // the last hold_ target gains' minimum
    std::vector<double> smoothed_; // hold_ held-and-released gains
    ExactMean smoothed_sum_;       // their sum
    // How many of them are not unity: none while the limiter rests, which the resting
    // run asks at every call and would otherwise read the whole window for.
    std::size_t smoothed_below_ = 0;
    double smoothed_mean_ = 1.0;   // their mean, as tick returns it
    std::uint64_t ticks_ = 0;
    // Smallest magnitude that may take the estimate over the ceiling, without and with
    // the bass term: the ceiling over the largest gain the estimate can give a window,
    // less a margin for the rounding of its sums.
    std::array<double, 2> loud_floor_{};
    double reach_ = 1.0;  // the largest gain the estimate gives a window, bass term aside
    double far_reach_ = 1.0;  // the same for the taps far from the interpolated points
    // Per group of four window slots, the largest sum of absolute weights any phase puts
    // on them (at least 1 for the group that holds the sample judged), a little above
    // its rounded value; and what a window's sum of these times each group's largest
    // magnitude may reach for its estimate to be certainly at most the ceiling.
    std::array<double, kTaps / 4> group_reach_{};
    double group_limit_ = 0.0;
    std::optional<bass::Bass> bass_;
    std::size_t channels_;
    double sample_rate_hz_;
    double release_;
    std::size_t hold_;
    // history_frames' terms that never change once built, worked out once (each takes
    // a logarithm, and the history is asked for every cycle): without the bass module,
    // and what the module adds while on.
    std::uint64_t own_history_ = 0;
    std::uint64_t bass_history_ = 0;
    // Interpolation taps, tap-major: taps_[n][i - 1] is phase i's weight on W[1 + n]. The
    // eighth lane is zero; the layout lets the seven sums run side by side.
    std::array<std::array<double, 8>, kTaps> taps_{};
    std::size_t history_pos_ = 0;
    std::size_t delay_pos_ = 0;
    std::size_t ring_pos_ = 0;
    double gain_ = 1.0;
};

}  // namespace korvel_limiter::limiter
