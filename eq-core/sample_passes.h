#pragma once
// The render's passes between the 32-bit samples it is given and the 64-bit frames its
// filters run on, one block at a time.
//
// widened: the samples as doubles, one that is not finite as +0, and every bit of the
// results OR-ed together in eight accumulators, sample i into lanes[i % 8] (so that a
// channel of an interleaved block whose channel count divides 8 has lanes of its own).
// narrowed: each double times preamp (+0 where that is not finite, counted), times
// trim, as a float; returns how many were replaced.
//
// Every set gives the bits of the plain loops the passes are defined by, whatever the
// processor's flush-to-zero and denormals-are-zero modes.
// Audio thread: the passes allocate nothing and take no lock. sample_passes() and
// available_sample_passes() are for building (the first call chooses and allocates).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvel::eq {

struct SamplePasses {
    const char* name;  // "plain" or "avx2"
    void (*widened)(const float* samples, std::size_t n, double* out, std::uint64_t* lanes) noexcept;
    std::uint64_t (*narrowed)(const double* scratch, std::size_t n, double preamp, double trim, float* out) noexcept;
};

// The passes for this processor: the AVX2 ones where it has AVX2.
const SamplePasses& sample_passes() noexcept;
// Every set this processor can run, plain first and the chosen one last, for tests and
// benchmarks.
const std::vector<const SamplePasses*>& available_sample_passes() noexcept;

}  // namespace korvel::eq
