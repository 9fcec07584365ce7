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

// --- writing ------------------------------------------------------------------

// What the preset being written is.
struct Source {
    bool graphic = false;  // its first ten band gains are graphic-EQ slider values
    bool matched = false;  // the matched biquad design is selected

    // The preset that plays at 48 kHz: for a graphic source the bells the graphic-EQ
    // solver makes of the sliders (a missing band counts as 0 dB), else a copy of the
    // bands; `global` is copied either way.
    static Preset curve(const Source& source, const Preset& preset);
};

// What the export route passes besides the preset.
struct ExportInfo {
    std::string name;     // written in the heading comment
    std::string version;  // the daemon's version text, written likewise
    Source source;
    bool auto_preamp = false;  // the GraphicEQ form then peaks at 0 dB
};

// The 127 frequencies of the GraphicEQ form, also the grid of the parametric form's
// fidelity test.
inline constexpr std::size_t kGridSize = 127;
extern const double kExportGridHz[kGridSize];

// A number as the parametric form writes it: seven significant digits in fixed-point
// notation, trailing zeros and point removed; "0" for zero and non-finite values.
std::string number(double x);

// A band's channel label: "all" (every channel, or both 0 and 1), "L", "R", or nothing
// for a band on neither channel.
std::optional<std::string> channel(const Band& band);

// The parametric form: a heading, a Preamp line and one Filter line per band (with
// Channel lines when some band is on one side only). Throws Error, naming the band,
// for a band that APO would play more than 0.1 dB differently at 48 kHz.
std::string export_parametric(const Preset& preset, const ExportInfo& info);

// The one-line GraphicEQ form: the channel-0 response at the 127 grid frequencies.
// Throws Error when some band is not on both channels.
std::string export_graphic_eq(const Preset& preset, const ExportInfo& info);

// The word in double quotes with \", \\, \t, \r, \n, \0 escaped and other characters that
// do not print written \u{hex}; what error messages show of the user's text.
std::string quoted(std::string_view word);

}  // namespace korvel::eq::apo
