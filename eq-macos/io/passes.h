#pragma once
// Whole-buffer passes of the IO cycle over 32-bit samples, written so that the
// compiler can run them several samples at a time. IO thread (they touch nothing
// but their arguments).

#include <cstddef>
#include <cstdint>

namespace korvel::engine::passes {

// Every sample is +0.0 (no bit set at all; -0.0 is not).
bool all_zero(const float* samples, std::size_t n) noexcept;

// The largest |x| of n samples, where a NaN or infinite sample counts as +infinity;
// 0 for none.
float largest_magnitude(const float* samples, std::size_t n) noexcept;

// `all_zero` and `largest_magnitude` of the same samples in one pass.
struct Survey {
    bool zero;
    float largest;
};
Survey survey(const float* samples, std::size_t n) noexcept;

// Copies n samples to `to` and answers their `largest_magnitude`, in one pass.
float copy_largest(const float* from, std::size_t n, float* to) noexcept;

// Splits `frames` interleaved stereo frames into two planes and answers the
// `largest_magnitude` of all 2 x frames samples, in one pass. The planes and the
// frames never overlap.
float split_largest(const float* __restrict stereo, std::size_t frames, float* __restrict left,
                    float* __restrict right) noexcept;

// target[i] += (float)(from[i] x gain) for n samples, each product rounded to a float
// before it is added: a slot mixed at a steady gain.
void add_scaled(const float* from, std::size_t n, double gain, float* target) noexcept;
// out[i] = base[i] + (float)(from[i] x gain): `add_scaled` onto a copy of `base`, in one
// pass. `out` overlaps neither.
void sum_scaled(const float* base, const float* from, std::size_t n, double gain, float* out) noexcept;
// `sum_scaled` onto a base of +0.0 samples, without reading one: out[i] = +0.0 +
// (float)(from[i] x gain) (a product of -0.0 gives +0.0, as the sum does).
void sum_scaled_onto_zero(const float* from, std::size_t n, double gain, float* out) noexcept;
// `survey` of n samples, and in the same pass whether `sum_scaled_onto_zero` at unity
// gain gives back every one of them to the bit, denormals flushed or not (`unchanged`):
// none is -0.0 (the sum gives +0.0), a NaN (it may give another) or a subnormal
// (flushed, it gives +0.0).
struct TapSurvey {
    Survey survey;
    bool unchanged;
};
TapSurvey survey_tap(const float* samples, std::size_t n) noexcept;

// Writes `frames` interleaved stereo frames as (left + right) / 2 into a ring of
// `size` samples, starting at slot `count` mod size; returns count + frames.
std::uint64_t write_mono(const float* stereo, std::size_t frames, float* ring, std::size_t size,
                         std::uint64_t count) noexcept;

}  // namespace korvel::engine::passes
