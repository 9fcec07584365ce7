#include "eq-macos/io/passes.h"

#include <algorithm>
#include <bit>

#include "base/cycle_code.h"

namespace korvel::engine::passes {

// Each pass is built for AVX2 as well, chosen at load on processors that have it
// (integer and plain float operations only, so the results are the same).
KORVEL_CYCLE_CODE __attribute__((target_clones("avx2", "default")))
bool all_zero(const float* samples, std::size_t n) noexcept {
    // In blocks, so that sound (which is seldom zero for long) answers after the first.
    constexpr std::size_t kBlock = 64;
    std::size_t i = 0;
    for (; i + kBlock <= n; i += kBlock) {
        std::uint32_t heard = 0;
        for (std::size_t j = 0; j < kBlock; ++j) heard |= std::bit_cast<std::uint32_t>(samples[i + j]);
        if (heard != 0) return false;
    }
    std::uint32_t heard = 0;
    for (; i < n; ++i) heard |= std::bit_cast<std::uint32_t>(samples[i]);
    return heard == 0;
}

KORVEL_CYCLE_CODE __attribute__((target_clones("avx2", "default")))
float largest_magnitude(const float* samples, std::size_t n) noexcept {
    // Non-negative floats order like their bit patterns, and every NaN and infinity
    // has an exponent of all ones: clamping the largest magnitude's bits to those of
    // +infinity makes both count as +infinity, with integer maxima only (signed, which
    // SSE2 compares four at a time; a magnitude's bits are never negative). The clamp
    // is monotonic, so it is taken once, after the maximum.
    constexpr std::int32_t kInfinity = 0x7f80'0000;
    std::int32_t most = 0;
    for (std::size_t i = 0; i < n; ++i) most = std::max(most, std::bit_cast<std::int32_t>(samples[i]) & 0x7fff'ffff);
    most = std::min(most, kInfinity);
    return std::bit_cast<float>(most);
}

KORVEL_CYCLE_CODE __attribute__((target_clones("avx2", "default")))
Survey survey(const float* samples, std::size_t n) noexcept {
    constexpr std::int32_t kInfinity = 0x7f80'0000;
    std::uint32_t heard = 0;
    std::int32_t most = 0;
    for (std::size_t i = 0; i < n; ++i) {
        heard |= std::bit_cast<std::uint32_t>(samples[i]);
        most = std::max(most, std::bit_cast<std::int32_t>(samples[i]) & 0x7fff'ffff);
    }
    return Survey{heard == 0, std::bit_cast<float>(std::min(most, kInfinity))};
}

KORVEL_CYCLE_CODE __attribute__((target_clones("avx2", "default")))
float copy_largest(const float* from, std::size_t n, float* to) noexcept {
    constexpr std::int32_t kInfinity = 0x7f80'0000;
    std::int32_t most = 0;
    for (std::size_t i = 0; i < n; ++i) {
        to[i] = from[i];
        most = std::max(most, std::bit_cast<std::int32_t>(from[i]) & 0x7fff'ffff);
    }
    return std::bit_cast<float>(std::min(most, kInfinity));
}

KORVEL_CYCLE_CODE __attribute__((target_clones("avx2", "default")))
float split_largest(const float* __restrict stereo, std::size_t frames, float* __restrict left,
                    float* __restrict right) noexcept {
    constexpr std::int32_t kInfinity = 0x7f80'0000;
    std::int32_t most = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        const float l = stereo[2 * f], r = stereo[2 * f + 1];
        left[f] = l;
        right[f] = r;
        most = std::max(most, std::bit_cast<std::int32_t>(l) & 0x7fff'ffff);
        most = std::max(most, std::bit_cast<std::int32_t>(r) & 0x7fff'ffff);
    }
    return std::bit_cast<float>(std::min(most, kInfinity));
}

KORVEL_CYCLE_CODE __attribute__((target_clones("avx2", "default")))
void add_scaled(const float* __restrict from, std::size_t n, double gain, float* __restrict target) noexcept {
    for (std::size_t i = 0; i < n; ++i) target[i] += static_cast<float>(from[i] * gain);
}

KORVEL_CYCLE_CODE __attribute__((target_clones("avx2", "default")))
void sum_scaled(const float* __restrict base, const float* __restrict from, std::size_t n, double gain,
                float* __restrict out) noexcept {
    for (std::size_t i = 0; i < n; ++i) out[i] = base[i] + static_cast<float>(from[i] * gain);
}

KORVEL_CYCLE_CODE __attribute__((target_clones("avx2", "default")))
TapSurvey survey_tap(const float* samples, std::size_t n) noexcept {
    constexpr std::int32_t kInfinity = 0x7f80'0000;
    std::uint32_t heard = 0;
    std::int32_t most = 0, odd = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Without its sign a sample is a non-negative integer: below the least normal's
        // pattern it is a zero or a subnormal (of which only +0.0, no bit at all, sums
        // back to itself), and above infinity's a NaN.
        const std::int32_t b = std::bit_cast<std::int32_t>(samples[i]), a = b & 0x7fff'ffff;
        heard |= static_cast<std::uint32_t>(b);
        most = std::max(most, a);
        odd |= static_cast<std::int32_t>(a < 0x0080'0000 && b != 0) | static_cast<std::int32_t>(a > 0x7f80'0000);
    }
    return TapSurvey{Survey{heard == 0, std::bit_cast<float>(std::min(most, kInfinity))}, odd == 0};
}

KORVEL_CYCLE_CODE __attribute__((target_clones("avx2", "default")))
void sum_scaled_onto_zero(const float* __restrict from, std::size_t n, double gain, float* __restrict out) noexcept {
    for (std::size_t i = 0; i < n; ++i) out[i] = 0.0f + static_cast<float>(from[i] * gain);
}

KORVEL_CYCLE_CODE __attribute__((target_clones("avx2", "default")))
std::uint64_t write_mono(const float* stereo, std::size_t frames, float* ring, std::size_t size,
                         std::uint64_t count) noexcept {
    std::size_t done = 0;
    while (done < frames) {
        const std::size_t slot = static_cast<std::size_t>(count % size);
        const std::size_t run = std::min(frames - done, size - slot);
        const float* from = stereo + 2 * done;
        float* to = ring + slot;
        for (std::size_t f = 0; f < run; ++f) to[f] = 0.5f * (from[2 * f] + from[2 * f + 1]);
        done += run;
        count += run;
    }
    return count;
}

}  // namespace korvel::engine::passes
