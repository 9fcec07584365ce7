/*
 * Turns band parameters into levels by designing a biquad and evaluating its transfer function at
 * each requested frequency, and passes slider levels to the graphic solver. Callers hand in plain
 * arrays and the results are written straight into theirs; no state outlives a call.
 */
#include "app/store/curve_functions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "eq-core/biquad.h"
#include "eq-core/graphic.h"

namespace {

// The floor of a level: a zero of the numerator (a notch at its centre) reads here, not as
// minus infinity, so that sums and comparisons of curves stay finite.
constexpr double kFloorPower = 1e-30;  // -300 dB

}  // namespace

extern "C" void eq_band_response_db(std::uint8_t type, bool matched, const double* frequencies_hz, double* out_db,
                                    std::size_t count, double frequency_hz, double gain_db, double bandwidth_octaves,
                                    double q, double rate_hz) {
    using namespace korvel::eq;
    // A code without a shape leaves this identity in place, whose power is 1 everywhere, hence 0
    // dB.
    Biquad c = Biquad::identity();
    if (auto shape = band_type_from_code(type)) {
        Band band;
        band.type = *shape;
        band.frequency = frequency_hz;
        band.gain = gain_db;
        band.bandwidth = bandwidth_octaves;
        if (q > 0) band.q = q;
        c = Biquad::design(band, matched, rate_hz);
    }
    for (std::size_t i = 0; i < count; ++i) {
        // The frequency as an angle per sample: 12000 Hz at a rate of 48000 gives π/2.
        const double w = 2 * std::numbers::pi * frequencies_hz[i] / rate_hz;
        const double c1 = std::cos(w), c2 = std::cos(2 * w), s1 = std::sin(w), s2 = std::sin(2 * w);
        // Real and imaginary parts of numerator and denominator, with a0 taken as 1. Both
        // imaginary parts carry the opposite sign, which squaring removes.
        const double nr = c.b0 + c.b1 * c1 + c.b2 * c2, ni = c.b1 * s1 + c.b2 * s2;
        const double dr = 1 + c.a1 * c1 + c.a2 * c2, di = c.a1 * s1 + c.a2 * s2;
        const double power = (nr * nr + ni * ni) / (dr * dr + di * di);
        out_db[i] = 10 * std::log10(std::max(power, kFloorPower));
    }
}

extern "C" double eq_graphic_octaves(void) { return korvel::eq::graphic::kBandwidthOctaves; }

extern "C" void eq_graphic_solve(const double* targets_db, bool matched, double* gains_db, double rate_hz) {
    korvel::eq::graphic::Levels targets;
    // The core's `Levels` sets how many values are read.
    std::copy(targets_db, targets_db + targets.size(), targets.begin());
    const auto gains = korvel::eq::graphic::solve(targets, matched, rate_hz);
    std::copy(gains.begin(), gains.end(), gains_db);
}
