#pragma once
// The fitted bands as the optimiser sees them: each band a point in a bounded space of
// (ln frequency, gain in dB, ln Q), and its level on a fixed set of frequencies together
// with the level's derivatives, so that a gradient optimiser can move it.
//
// Levels are those of the cookbook section the equaliser plays (no analogue matching)
// at 48 kHz, the rate the application draws and checks fitted curves at.
//
// Plain values; any thread, never the audio thread (everything here allocates).

#include <array>
#include <complex>
#include <cstddef>
#include <span>
#include <vector>

#include "eq-core/band.h"
#include "eq-core/biquad.h"

namespace korvel_personal_autoeq {

inline constexpr double kRateHz = 48000.0;

enum class Shape { peak, low_shelf, high_shelf };

// One band's free parameters.
struct Params {
    double ln_hz = 0.0;
    double gain_db = 0.0;
    double ln_q = 0.0;

    static constexpr std::size_t size = 3;
};

struct ModelBand {
    Shape shape = Shape::peak;
    Params params;
};

// The equaliser's band for a model band: its shape, frequency, gain and Q, with the
// bandwidth that Q gives.
korvel::eq::Band to_band(const ModelBand& band);
korvel::eq::Biquad section(Shape shape, const Params& params);

// The frequencies a fit is judged on, with the unit phasors e^-jw and e^-2jw of each.
class Grid {
public:
    explicit Grid(std::span<const double> hz);

    std::size_t size() const { return hz_.size(); }
    std::span<const double> hz() const { return hz_; }

    // The level in dB of `biquad` at every frequency, into `out`.
    void levels(const korvel::eq::Biquad& biquad, std::span<double> out) const;

    // The gradient of sum_i weight[i] * level_i(band) with respect to the band's three
    // parameters, where level_i is the band's level at frequency i: the chain rule
    // through the section's five coefficients, whose derivatives are taken by central
    // differences of the design.
    std::array<double, Params::size> gradient(const ModelBand& band, std::span<const double> weight) const;

private:
    std::vector<double> hz_;
    std::vector<double> c1_, s1_, c2_, s2_;
};

}  // namespace korvel_personal_autoeq
