#pragma once
// A headphone's AutoEq measurement file: comma-separated columns under a header line,
// of which the daemon reads two, "frequency" (Hz) and "equalization" (dB), the curve
// that the personal fit corrects.

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zov::import {

struct Measurement {
    std::vector<double> frequencies;   // Hz, in row order, as read
    std::vector<double> equalization;  // dB, one per frequency
};

// Fewer data rows are refused: no fit works on so short a curve.
inline constexpr std::size_t kMinMeasurementRows = 20;

// The two columns of the file, or the sentence that refuses it: "no frequency column",
// "no equalization column", "bad row \"...\"" or "too few rows". There is no quoting:
// every comma separates cells; blank lines are skipped.
std::variant<Measurement, std::string> parse_measurement(std::string_view text);

}  // namespace zov::import
