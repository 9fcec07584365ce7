#pragma once
// Fitting filter bands to a correction curve: up to a given number of peaking and shelf
// bands whose summed level follows the curve as closely as they can, judged as the RMS
// difference in dB over log frequency (each point weighted by the octaves around it).
//
// Bands are added one at a time where the remaining difference is largest, and after
// every addition all of them are moved together by a bounded gradient optimiser
// (NLopt's L-BFGS) on their frequencies, gains and Qs.
//
// Any thread but the audio thread. A curve of more than 512 points is read at 512 points
// evenly spread in log frequency for the fit, which bounds its cost: ten bands to a
// headphone's correction take about 0.2 s, twenty to the largest curve about 1 s.

#include <cstddef>
#include <span>
#include <vector>

#include "eq-core/band.h"

namespace korvel_personal_autoeq {

// A curve in dB over frequencies in Hz that rise strictly, each above 0 and below 24 kHz.
struct Curve {
    std::vector<double> hz;
    std::vector<double> db;
};

struct Fitted {
    std::vector<korvel::eq::Band> bands;  // in ascending frequency
    double rms_db = 0.0;                  // weighted RMS of the curve minus the bands' level
};

// Bands lie between the curve's first and last frequency (and within 20 Hz to 20 kHz),
// their gains within the curve's own range widened to at least -12 to +6 dB, peaking Qs
// from 0.25 to 6 and shelf Qs from 0.4 to 1. Fewer bands come back when more would not
// bring the curve closer. `curve` holds at least two points.
Fitted fit(const Curve& curve, std::size_t count);

// The summed level in dB of `bands` at each frequency, as the equaliser plays them at
// `rate_hz` (48 kHz, the rate fits are judged at, unless told) without analogue matching.
std::vector<double> level_db(std::span<const korvel::eq::Band> bands, std::span<const double> hz,
                             double rate_hz = 48000.0);

}  // namespace korvel_personal_autoeq
