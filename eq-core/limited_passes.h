#pragma once
// The renderer's passes over a chunk of stereo frames that the limiter takes whole, each
// folding the cut meter's look at the frames into a pass that already reads every
// sample, so that the chunk is read once on each side of the limiter; and the meter's
// fold of ratios on its own, which they share.
//
// scaled_peaks: out[i] = in[i] x gain, a product that is not finite as 0, and each
// frame's peak (the larger magnitude of its two samples as written) into peaks; returns
// how many products were not finite.
// cut_ratios: largest[j] / earlier[j], where earlier[j] is above 0, folded into `least`
// (the smallest ratio, as a float) and `clipped` (any below `clip_ratio`).
// written_cut: each sample as a float into out, one that is not finite as 0; returns
// how many were NaN or beyond +-1 and raises `loudest` to the bits of the largest
// magnitude written. At the same time each frame's peak (its two magnitudes taken so
// that a NaN never wins) is folded as cut_ratios folds `largest`.
//
// The folded passes give the bits of the separate ones: the same multiplies,
// conversions, comparisons and divisions, sample by sample; the smallest ratio and
// whether any clipped do not depend on the order the frames are folded in.
// Audio thread: they allocate nothing and take no lock.

#include <cstddef>
#include <cstdint>

namespace korvel::eq {

std::uint64_t scaled_peaks(const float* in, std::size_t frames, double gain, double* out, float* peaks) noexcept;
void cut_ratios(const double* largest, const float* earlier, std::size_t n, double clip_ratio, float& least,
                bool& clipped) noexcept;
std::uint64_t written_cut(const double* samples, const float* earlier, std::size_t frames, double clip_ratio,
                          float* out, std::uint32_t& loudest, float& least, bool& clipped) noexcept;

}  // namespace korvel::eq
