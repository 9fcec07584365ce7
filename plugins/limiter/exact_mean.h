#pragma once
// A running sum of values from 0 to 2, kept exactly, and its mean rounded once.
//
// The limiter's moving average adds one gain and removes another every frame. A
// floating-point running sum would drift with every add and subtract; this sum is a
// fixed-point integer whose unit is the smallest double (2^-1074), wide enough for any
// double in [0, 2) and a million of them, so adding and removing are exact and the mean
// is the true mean rounded to the nearest double (ties to even). A window that holds one
// value throughout therefore averages to that value to the last bit, whatever its length.
//
// Adding and removing touch two or three words; the mean costs two 128-by-64-bit
// divisions and a scan of the low words. No allocation. One thread at a time.

#include <array>
#include <cstddef>
#include <cstdint>

namespace korvel_limiter {

class ExactMean {
public:
    // `value` must be a finite double in [0, 2); -0 counts as 0.
    void add(double value) noexcept;
    // Removes a value added before.
    void subtract(double value) noexcept;
    // The sum over `count` (at least 1), rounded to the nearest double, ties to even.
    double mean(std::uint64_t count) const noexcept;

    friend bool operator==(const ExactMean&, const ExactMean&) = default;

private:
    // 1152 bits: 1074 below the binary point, 78 above it.
    std::array<std::uint64_t, 18> words_{};  // little-endian: words_[0] is the lowest
};

}  // namespace korvel_limiter
