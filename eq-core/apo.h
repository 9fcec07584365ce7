#pragma once
// Equalizer APO text: the filter lists of APO configurations, AutoEq ParametricEQ files
// and REW filter-settings exports, read into a preset and written back from one.
//
// Pure functions of their arguments; any thread. Never called from the audio thread.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "eq-core/preset.h"

namespace korvel::eq::apo {

// A text that does not read, or a preset that cannot be written. what() is the one-line
// sentence users see: "line 3: expected ON or OFF", "band 2: bad width Q nan".
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The largest text `parse` reads and the most lines it takes.
inline constexpr std::size_t kMaxTextBytes = 262144;
inline constexpr std::size_t kMaxLines = 10000;

// Reads a filter list into a preset whose global is 0 dB (the preamp line is not read:
// imported presets get the automatic preamp). Band channel indices are checked against
// `channels`. Throws Error naming the first offending line; no partial preset.
Preset parse(std::string_view text, std::size_t channels);

// A number as APO text carries it: optional sign, digits with an optional point and
// fraction, optional exponent, or inf, infinity, nan in any case. No white space, no
// grouping, no decimal comma. Nothing when the word is not such a number.
std::optional<double> read_number(std::string_view word);

// The word in double quotes with \", \\, \t, \r, \n, \0 escaped and other characters that
// do not print written \u{hex}; what error messages show of the user's text.
std::string quoted(std::string_view word);

}  // namespace korvel::eq::apo
