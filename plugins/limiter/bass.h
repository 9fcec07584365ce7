#pragma once
// Dynamic bass: when bass drives the signal over the limiter's ceiling, a low shelf at
// 120 Hz takes the excess out of the bass band (never more than the cut cap), so the
// limiter has less to do and the rest of the spectrum keeps its level.
//
// The cut is linked (one meter pair, one cut for every channel). To act before the peak
// the module delays the audio by about 3 ms and measures on the undelayed input; as
// switching changes that delay, both switches cross-fade between the delayed and the
// undelayed signal, and a countdown keeps the next switch away until the fade is over.
//
// Threads: `Bass` is built on the control thread (the only place it allocates) and is
// then touched only by the audio thread of the limiter stage that owns it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "plugins/limiter/frame_line.h"

namespace korvel_limiter::bass {

inline constexpr double kShelfFreqHz = 120.0;

class Bass {
public:
    // Control thread. `channels` must be at least 1. A NaN or negative cap means no cut.
    Bass(bool on, std::size_t channels, double max_cut_db, double sample_rate_hz,
         double ceiling);

    // Audio thread: one frame of `count` samples, channel 0 first, processed in place.
    void tick(double* frame, std::size_t count) noexcept;
    // Audio thread: switches `on` to `wanted`, priming a switch-on with the newest frames
    // of the limiter's delay line (read oldest first) so the delayed signal has no gap.
    void flip(const FrameLine& limiter_line) noexcept;
    // Audio thread: the first `count` samples of a frame through the shelf at the
    // current cut; with no cut they pass bit for bit.
    void shelve(double* samples, std::size_t count) noexcept;
    // Called on a new stage's module with the module of the stage it replaces (or none),
    // that stage's delay line oldest first. Keeps this module's own cut cap.
    void take_over(const Bass* old, const FrameLine& old_line) noexcept;

    // Any thread that owns the stage.
    bool on() const noexcept { return on_; }
    bool wanted() const noexcept { return wanted_; }
    // Neither processing, nor asked to, nor still counting down from a switch.
    bool idle() const noexcept { return !on_ && !wanted_ && countdown_ == 0; }
    bool may_flip() const noexcept { return countdown_ == 0 && on_ != wanted_; }
    std::size_t delay_frames() const noexcept { return delay_frames_; }
    std::uint64_t countdown() const noexcept { return countdown_; }
    double cut_db() const noexcept { return cut_db_; }
    double target_cut_db() const noexcept { return target_cut_db_; }
    double max_cut_db() const noexcept { return max_cut_db_; }
    double release() const noexcept { return release_; }
    double decay() const noexcept { return decay_; }
    double attack() const noexcept { return attack_; }

private:
    // Runs the measuring low-pass over one frame and moves the meters.
    void measure(const double* frame, std::size_t count) noexcept;
    double fade_gain() const noexcept;
    void reset_filters_and_meters() noexcept;

    // Filter states are (x1, x2, y1, y2) per channel; written only by the audio thread.
    std::vector<double> detector_;
    std::vector<double> shelf_;
    std::vector<double> delay_;  // delay_frames_ frames, interleaved
    std::uint64_t countdown_ = 0;
    std::size_t channels_;
    std::size_t delay_frames_;
    double sample_rate_hz_;
    double ceiling_;
    double max_cut_db_;
    std::array<double, 5> lowpass_{};  // b0 b1 b2 a1 a2, normalised by a0
    double cos_w0_;
    double sin_w0_;
    std::size_t delay_pos_ = 0;
    double decay_;
    double attack_;
    double release_;
    double peak_ = 0.0;
    double bass_peak_ = 0.0;
    double cut_db_ = 0.0;
    double target_cut_db_ = 0.0;
    std::uint64_t hold_ = 0;
    std::uint64_t fade_pos_ = 0;
    std::uint64_t fade_len_ = 0;
    bool on_;
    bool wanted_;
};

// Frames of the module's delay at a rate: 3 ms rounded, at least one.
std::size_t delay_frames_for(double sample_rate_hz) noexcept;

}  // namespace korvel_limiter::bass
