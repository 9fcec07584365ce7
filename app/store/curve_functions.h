#pragma once
// The application's only road to a filter's response: three C functions over the DSP core's
// band design and graphic solver, so that what the application draws is computed by the
// formulas the daemon plays. Pure; any thread. They keep nothing, report nothing and do not
// check their pointers: the caller passes arrays of the stated lengths.

#include <cstddef>
#include <cstdint>

extern "C" {

// The level in dB of one band at each of `count` frequencies (Hz) into `out_db`. A type code
// that names no shape, and a band at or above 0.49 times the rate, give 0 dB everywhere; a
// `q` not above 0 leaves the bandwidth (octaves) to govern. A notch read at its very centre
// gives a deep but finite floor.
void eq_band_response_db(std::uint8_t type, bool matched, const double* frequencies_hz, double* out_db,
                         std::size_t count, double frequency_hz, double gain_db, double bandwidth_octaves, double q,
                         double rate_hz);

// The width of every graphic band, in octaves (1.5).
double eq_graphic_octaves(void);

// The ten band gains (dB) whose combined response meets the ten slider levels at their
// centres; bands whose centre is at or above 0.49 times the rate stay at 0.
void eq_graphic_solve(const double* targets_db, bool matched, double* gains_db, double rate_hz);
}
