#pragma once
// The ten-slider graphic equaliser: solving for the band gains whose combined response
// meets each slider at its centre frequency, and turning sliders into playable bands.
//
// Pure functions; any thread, never the audio thread (they design many sections).

#include <array>
#include <optional>
#include <vector>

#include "eq-core/band.h"

namespace korvel::eq::graphic {

inline constexpr std::array<double, 10> kCentersHz = {32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
inline constexpr double kBandwidthOctaves = 1.5;

using Levels = std::array<double, 10>;  // dB, one per centre

// The peak band of entry i with the given gain.
Band band(std::size_t index, double gain_db);

// Level change in dB at f of the ten bands with these gains (bands at or above 0.49 fs
// add nothing).
double sum_at(const Levels& gains_db, bool matched, double f_hz, double fs_hz);

// The band gains whose combined response equals each slider at its centre: three
// Newton passes over the entries below 0.49 fs; the others keep 0.
Levels solve(const Levels& sliders_db, bool matched, double fs_hz);

// The ten bands, in table order, with the solved gains.
std::vector<Band> realize(const Levels& sliders_db, bool matched, double fs_hz);

// The peak of those bands as `Preset::peak_db` gives it for a preset of `global_db`
// and them, to the bit, with what the solve keeps taken for their design.
double realized_peak_db(const Levels& sliders_db, double global_db, bool matched, double fs_hz);

// How far `quick_peak_db` may lie from `realized_peak_db` at most. The quick way's
// roundings fall elsewhere (each band's power ratio from its v at a probe where the
// exact one takes the designed coefficients, a logarithm of products where the exact
// one sums logarithms, the solve's inverse where it eliminates, and an exponential
// where it raises 10 to a power): some 1e-14 dB at the top, but the solve grows them,
// most where the bands crowd the lowest frequencies, to at most 4.2e-9 dB over 144,000
// slider sets of -24 to +24 dB up to 192 kHz. This is over 200 times that.
inline constexpr double kQuickPeakSlackDb = 1e-6;

// The peak `realized_peak_db` gives, within kQuickPeakSlackDb, at a fraction of its
// work, for the cookbook's sections with every entry below 0.49 fs at rates up to
// 192 kHz; none otherwise.
std::optional<double> quick_peak_db(const Levels& sliders_db, bool matched, double fs_hz);

// `headroom::automatic_preamp_db` of `realized_peak_db`, the same value: from the quick
// peak wherever the slack around it cannot reach a step of the preamp, from the exact
// peak for the few that lie that close to one.
double realized_preamp_db(const Levels& sliders_db, double global_db, bool matched, double fs_hz);

}  // namespace korvel::eq::graphic
