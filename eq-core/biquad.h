#pragma once
// Second-order filter sections: the designs that turn a band into coefficients, and
// the running section the equaliser filters with.
//
// Designs are pure values computed on any thread; `design` and `apple` allocate
// nothing. `Section::process` runs on the audio thread.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "eq-core/band.h"

namespace korvel::eq {

// H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
struct Biquad {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0;
    double a1 = 0.0, a2 = 0.0;

    static constexpr Biquad identity() noexcept { return Biquad{}; }

    // The section that plays `band` at `fs` Hz: the identity for a bypassed band or one
    // at or above 0.49 fs; with `matched`, the magnitude-matched section where it is
    // strictly closer to the analogue prototype than the cookbook section.
    static Biquad design(const Band& band, bool matched, double fs_hz) noexcept;
    // The audio EQ cookbook section, term for term.
    static Biquad apple(const Band& band, double fs_hz) noexcept;
    // Largest deviation in dB of `biquad` from `band`'s analogue prototype, over 48
    // frequencies from 20 Hz to 0.45 fs.
    static double analog_error(const Biquad& biquad, const Band& band, double fs_hz) noexcept;
    // Frequencies (Hz) of the response's maxima and minima strictly inside (0, fs/2):
    // 0 to 2 values.
    static std::vector<double> extrema(const Biquad& biquad, double fs_hz);

    // The sines and cosines of w and 2w that a level at w needs: computed once for
    // every section of a cascade.
    struct Phasor {
        double c1, c2, s1, s2;
        static Phasor at(double w) noexcept {
            return Phasor{std::cos(w), std::cos(2.0 * w), std::sin(w), std::sin(2.0 * w)};
        }
    };

    // 10 log10 |H(e^jw)|^2 at w = 2 pi f / fs (radians per sample).
    double level_db(double w) const noexcept { return level_db(Phasor::at(w)); }
    // The same at the phasor of w.
    double level_db(const Phasor& p) const noexcept;
    // Frames for the impulse response to fall by 1e30, plus the two state values;
    // UINT64_MAX when the section does not decay.
    std::uint64_t decay_frames() const noexcept;
    // Frames for the impulse response to fall by 1e3 (60 dB), plus the two state values:
    // how long the section, started from rest, takes to play as it goes on playing (what
    // it then lacks of its response is below 0.01 dB). UINT64_MAX when the section does
    // not decay.
    std::uint64_t settle_frames() const noexcept;

    friend bool operator==(const Biquad&, const Biquad&) = default;
};

// Sum over `sections` of their levels in dB at f_hz.
double response_db(std::span<const Biquad> sections, double f_hz, double fs_hz) noexcept;

// The analogue prototype's level in dB at f_hz, as the designs refer to it.
double prototype_db(const Band& band, double f_hz) noexcept;

// One running filter section of the equaliser: transposed direct form II.
struct Section {
    std::size_t index = 0;  // the band's position in its preset
    Biquad biquad;
    double s1 = 0.0, s2 = 0.0;  // written only by the thread that filters

    // One sample through the section. New state below 1e-30 in magnitude is stored
    // as 0 so that a decaying tail never turns denormal (NaN is kept).
    double process(double x) noexcept {
        const Biquad& c = biquad;
        double y = c.b0 * x + s1;
        double n1 = c.b1 * x - c.a1 * y + s2;
        double n2 = c.b2 * x - c.a2 * y;
        s1 = std::fabs(n1) < 1e-30 ? 0.0 : n1;
        s2 = std::fabs(n2) < 1e-30 ? 0.0 : n2;
        return y;
    }
};

}  // namespace korvel::eq
