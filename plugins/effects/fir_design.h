#pragma once
// FIR filters from a magnitude response, by frequency sampling on an FFT grid:
// - linear phase: the zero-phase impulse of the magnitude, centred and windowed, so the
//   filter delays every frequency by exactly half its length;
// - minimum phase: the magnitude's minimum-phase impulse by the folded real cepstrum,
//   which puts the energy first and adds no delay of its own.
// Control thread: both allocate and plan FFTs.

#include <cstddef>
#include <functional>
#include <vector>

namespace korvel_effects {

// The magnitude as a linear gain at a frequency in Hz (0 to fs/2).
using Magnitude = std::function<double(double freq_hz)>;

// `taps` (a power of two from 64) coefficients; the delay is taps / 2 frames.
std::vector<double> linear_phase(const Magnitude& magnitude, std::size_t taps, double fs_hz);

// `taps` coefficients (a power of two from 64), designed on a grid 4 times finer and
// faded out over their last eighth.
std::vector<double> minimum_phase(const Magnitude& magnitude, std::size_t taps, double fs_hz);

}  // namespace korvel_effects
