#pragma once
// The equal-loudness contours of ISO 226:2003: the sound pressure level a pure tone
// needs at each frequency to sound as loud as a 1 kHz tone of a given loudness level.
// Pure functions; any thread.

namespace korvel_effects::iso226 {

// The lowest and highest frequencies of the standard's table, in Hz.
inline constexpr double kLowestHz = 20.0;
inline constexpr double kHighestHz = 12500.0;

// The level in dB SPL on the contour of `phon` at one of the standard's 29 frequencies,
// or between them interpolated in log frequency (outside them, the nearest one's level).
double spl_db(double freq_hz, double phon) noexcept;

// The lift in dB that makes sound heard at `listening_phon` keep the balance it has at
// `reference_phon`: how much more each frequency needs than 1 kHz on the quieter
// contour, less what it needs on the reference contour. 0 at 1 kHz.
double lift_db(double freq_hz, double listening_phon, double reference_phon) noexcept;

}  // namespace korvel_effects::iso226
