#include "eq-core/limited_passes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "base/cycle_code.h"

namespace korvel::eq {
namespace {

typedef double Doubles __attribute__((vector_size(32)));
typedef std::int64_t Wide __attribute__((vector_size(32)));
typedef float Floats __attribute__((vector_size(16)));
typedef std::uint32_t Words __attribute__((vector_size(16)));

constexpr std::int64_t kMagnitude = 0x7fff'ffff'ffff'ffff;
constexpr std::int64_t kExponent = 0x7ff0'0000'0000'0000;

// The peaks of four frames held as two vectors of two frames each, the left and right
// magnitudes compared as the cut meter compares them: the left kept only above 0 (so a
// NaN is 0), the right only where it is larger (so a NaN never wins). The peaks come in
// the order frames 0, 2, 1, 3, which keeps each shuffle within the vector's halves.
inline void frame_peaks(const Doubles& first, const Doubles& second, Doubles& peaks) noexcept {
    const Doubles a = (Doubles)((Wide)first & kMagnitude), b = (Doubles)((Wide)second & kMagnitude);
    const Doubles left = __builtin_shufflevector(a, b, 0, 4, 2, 6);
    const Doubles right = __builtin_shufflevector(a, b, 1, 5, 3, 7);
    const Doubles most = (Doubles)((Wide)left & (left > 0.0));
    const Wide larger = right > most;
    peaks = (Doubles)(((Wide)right & larger) | ((Wide)most & ~larger));
}

inline double frame_peak(double left, double right) noexcept {
    const double l = std::fabs(left), r = std::fabs(right);
    const double most = l > 0.0 ? l : 0.0;
    return r > most ? r : most;
}

// Four samples written as floats, one that is not finite as 0, counting into `bad` those
// that are NaN or beyond 1.0 and raising `most` to the largest magnitude kept.
inline void write_four(const Doubles& x, float* out, Words& bad, Words& most) noexcept {
    const Words bits = (Words)__builtin_convertvector(x, Floats);
    const Words magnitude = bits & 0x7fff'ffffu;
    bad -= (Words)(magnitude > 0x3f80'0000u);  // a true lane is -1
    const Words finite = (Words)(magnitude < 0x7f80'0000u);
    const Words kept = bits & finite;
    std::memcpy(out, &kept, sizeof kept);
    const Words kept_magnitude = magnitude & finite;
    most = kept_magnitude > most ? kept_magnitude : most;
}

// Four frames' peaks over what each is compared with, folded into the lanes of the
// smallest ratio and of whether any was below `clip_ratio`, where `earlier` is above 0.
inline void fold_four(const Doubles& peaks, const Floats& earlier, double clip_ratio, Floats& low, Wide& below) noexcept {
    const Doubles r = peaks / __builtin_convertvector(earlier, Doubles);
    const Floats rounded = __builtin_convertvector(r, Floats);
    const auto counted = earlier > 0.0f;
    below |= (r < clip_ratio) & __builtin_convertvector(counted, Wide);
    const auto take = counted & (rounded < low);
    low = (Floats)(((Words)rounded & (Words)take) | ((Words)low & ~(Words)take));
}

// The lanes folded into `least` and `clipped`; the smallest of a set does not depend on
// the order.
inline void fold_lanes(const Floats& low, const Wide& below, float& least, bool& clipped) noexcept {
    for (std::size_t l = 0; l < 4; ++l) {
        least = low[l] < least ? low[l] : least;
        clipped = clipped || below[l] != 0;
    }
}

// One frame's peak over what it is compared with, folded in the same way.
inline void fold_one(double peak, float earlier, double clip_ratio, float& least, bool& clipped) noexcept {
    const bool counted = earlier > 0.0f;
    const double r = peak / static_cast<double>(earlier);
    const float rounded = static_cast<float>(r);
    clipped = clipped || (counted && r < clip_ratio);
    least = counted && rounded < least ? rounded : least;
}

}  // namespace

KORVEL_CYCLE_CODE __attribute__((target_clones("avx2", "default")))
void cut_ratios(const double* largest, const float* earlier, std::size_t n, double clip_ratio, float& least,
                bool& clipped) noexcept {
    Floats low = {least, least, least, least};
    Wide below = {};
    std::size_t j = 0;
    for (; j + 4 <= n; j += 4) {
        Doubles a;
        Floats e;
        std::memcpy(&a, largest + j, sizeof a);
        std::memcpy(&e, earlier + j, sizeof e);
        fold_four(a, e, clip_ratio, low, below);
    }
    fold_lanes(low, below, least, clipped);
    for (; j < n; ++j) fold_one(largest[j], earlier[j], clip_ratio, least, clipped);
}

KORVEL_CYCLE_CODE __attribute__((target_clones("avx2", "default")))
std::uint64_t scaled_peaks(const float* in, std::size_t frames, double gain, double* out, float* peaks) noexcept {
    Wide bad = {};
    std::size_t j = 0;
    for (; j + 4 <= frames; j += 4) {
        Floats lo, hi;
        std::memcpy(&lo, in + 2 * j, sizeof lo);
        std::memcpy(&hi, in + 2 * j + 4, sizeof hi);
        const Doubles x = __builtin_convertvector(lo, Doubles) * gain;
        const Doubles y = __builtin_convertvector(hi, Doubles) * gain;
        const Wide x_finite = ((Wide)x & kExponent) != kExponent, y_finite = ((Wide)y & kExponent) != kExponent;
        bad += (x_finite + 1) + (y_finite + 1);  // a finite lane is -1
        const Doubles kept_x = (Doubles)((Wide)x & x_finite), kept_y = (Doubles)((Wide)y & y_finite);
        std::memcpy(out + 2 * j, &kept_x, sizeof kept_x);
        std::memcpy(out + 2 * j + 4, &kept_y, sizeof kept_y);
        Doubles most;
        frame_peaks(kept_x, kept_y, most);
        const Floats mixed = __builtin_convertvector(most, Floats);
        const Floats p = __builtin_shufflevector(mixed, mixed, 0, 2, 1, 3);
        std::memcpy(peaks + j, &p, sizeof p);
    }
    std::uint64_t count = 0;
    for (std::size_t l = 0; l < 4; ++l) count += static_cast<std::uint64_t>(bad[l]);
    for (; j < frames; ++j) {
        double kept[2];
        for (std::size_t c = 0; c < 2; ++c) {
            const double x = static_cast<double>(in[2 * j + c]) * gain;
            const bool finite = (std::bit_cast<std::uint64_t>(x) & 0x7ff0'0000'0000'0000u) != 0x7ff0'0000'0000'0000u;
            count += !finite;
            kept[c] = out[2 * j + c] = finite ? x : 0.0;
        }
        peaks[j] = static_cast<float>(frame_peak(kept[0], kept[1]));
    }
    return count;
}

KORVEL_CYCLE_CODE __attribute__((target_clones("avx2", "default")))
std::uint64_t written_cut(const double* samples, const float* earlier, std::size_t frames, double clip_ratio,
                          float* out, std::uint32_t& loudest, float& least, bool& clipped) noexcept {
    Words bad = {}, most = {};
    Floats low = {least, least, least, least};
    Wide below = {};
    std::size_t j = 0;
    for (; j + 4 <= frames; j += 4) {
        Doubles x, y;
        Floats in_order;
        std::memcpy(&x, samples + 2 * j, sizeof x);
        std::memcpy(&y, samples + 2 * j + 4, sizeof y);
        std::memcpy(&in_order, earlier + j, sizeof in_order);
        // In the order of the peaks; the smallest ratio and whether any clipped do not
        // depend on it.
        const Floats e = __builtin_shufflevector(in_order, in_order, 0, 2, 1, 3);
        write_four(x, out + 2 * j, bad, most);
        write_four(y, out + 2 * j + 4, bad, most);
        Doubles peak;
        frame_peaks(x, y, peak);
        fold_four(peak, e, clip_ratio, low, below);
    }
    std::uint64_t count = 0;
    std::uint32_t largest = loudest;
    for (std::size_t l = 0; l < 4; ++l) {
        count += bad[l];
        largest = std::max(largest, most[l]);
    }
    fold_lanes(low, below, least, clipped);
    for (; j < frames; ++j) {
        for (std::size_t c = 0; c < 2; ++c) {
            const float y = static_cast<float>(samples[2 * j + c]);
            const std::uint32_t magnitude = std::bit_cast<std::uint32_t>(y) & 0x7fff'ffffu;
            count += magnitude > 0x3f80'0000u;
            const bool finite = magnitude < 0x7f80'0000u;
            out[2 * j + c] = finite ? y : 0.0f;
            largest = std::max(largest, finite ? magnitude : 0u);
        }
        fold_one(frame_peak(samples[2 * j], samples[2 * j + 1]), earlier[j], clip_ratio, least, clipped);
    }
    loudest = largest;
    return count;
}

}  // namespace korvel::eq
