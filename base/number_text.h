#pragma once
// Shortest round-trip texts of doubles, in the two forms the system shows.

#include <cstddef>
#include <string>

namespace korvel {

// JSON form: the shortest digits that read back to the same double, always with a
// fraction or an exponent ("5.0", "0.1", "1e16", "1.5e-7"); plain notation for
// magnitudes from 1e-5 up to below 1e16. Callers write null for non-finite values.
std::string json_number_text(double value);
// The same text into `out`, which holds at least `kNumberChars`; returns its length.
inline constexpr std::size_t kNumberChars = 48;
std::size_t json_number_chars(double value, char* out);

// Human form used in error texts: whole values keep ".0", exponent form when the
// magnitude is not zero and below 1e-4, or 1e16 or more ("1e-5", "1e20");
// "NaN", "inf" and "-inf" for the non-finite values.
std::string float_text(double value);

}  // namespace korvel
