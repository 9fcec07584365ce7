#pragma once
// The equaliser's filter kernel: a cascade of sections run over a block of frames, or
// over one frame, in the processor's best arithmetic.
//
// Two arithmetics exist. `plain` is the section step of Section::process, operation for
// operation. `fused` rounds once per multiply-add (processors with FMA); its results
// differ from plain ones in the last bits, never by more than rounding. The fused block
// kernels run the cascade as a wavefront: section j works on frame t - j while section
// j + 1 works on frame t - j - 1, so the sections' recursions overlap and several run
// side by side in one vector. The plain block kernels and frame kernels give the same
// bits, whatever the block sizes.
//
// Every kernel keeps the section step's rule that state below 1e-30 in magnitude is
// stored as 0, so that a decaying tail ends at exactly 0 and never turns denormal. The
// frame kernels and the plain block kernels flush after every step; the fused
// wavefront flushes where each run of up to 256 frames ends and where a block ends. So
// the fused block kernels give the fused frame kernels' bits except where a state is
// that small, and differ there by no more than such a state.
// Audio thread: no allocation, no locks.

#include <cstddef>
#include <vector>

#include "eq-core/biquad.h"

namespace korvel::eq::cascade {

struct Kernels {
    const char* name;  // "plain" or "fused"
    // `n` interleaved stereo frames in place, both channels through the same sections:
    // `left` holds the coefficients and the left states, `right` the right states.
    void (*stereo)(Section* left, Section* right, std::size_t count, double* frames, std::size_t n) noexcept;
    // `n` samples of one channel, `stride` doubles apart, in place.
    void (*mono)(Section* sections, std::size_t count, double* samples, std::size_t stride, std::size_t n) noexcept;
    // One frame's two samples, as `stereo` would.
    void (*stereo_frame)(Section* left, Section* right, std::size_t count, double* frame) noexcept;
    // One sample, as `mono` would.
    double (*mono_frame)(Section* sections, std::size_t count, double x) noexcept;
};

// The kernels for this processor: fused where it has FMA, chosen on first use.
const Kernels& kernels() noexcept;
// Every set of kernels this processor can run, plain first and the chosen one last,
// for tests and benchmarks.
const std::vector<const Kernels*>& available() noexcept;

}  // namespace korvel::eq::cascade
