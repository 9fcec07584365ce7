#pragma once
// A measurement microphone's calibration, read from the text file the user supplies:
// data lines of a frequency (Hz), a deviation (dB) and optionally a phase, comment
// lines starting with "#", ";" or "*", and at most one sensitivity line ("Sens Factor
// =..."). Its deviation at any frequency is interpolated over the logarithm of the
// frequency and held flat beyond the ends.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::app {

class Defaults;

struct MicCalibration {
    static constexpr std::size_t kMaxBytes = 262'144;

    std::vector<double> frequencies;  // strictly increasing, 1 to 24,000 Hz; at least two
    std::vector<double> db;           // -100 to +100, one per frequency
    std::optional<double> sensitivity;

    // Throws MeasurementError(invalidCalibration) on any fault.
    static MicCalibration parse(std::string_view text);
    double response(double frequencyHz) const;
};

// The calibration texts kept per microphone in the user's defaults, under
// "measurement.calibration." and the microphone's uid, exactly as supplied.
class MicCalibrations {
public:
    explicit MicCalibrations(std::shared_ptr<Defaults> defaults) : defaults_(std::move(defaults)) {}
    static std::string key(const std::string& uid) { return "measurement.calibration." + uid; }
    // None when nothing is stored; throws invalidCalibration when the stored text no
    // longer parses.
    std::optional<MicCalibration> get(const std::string& uid) const;
    // Parses first: a text that is no calibration is refused and the stored one stays.
    void set(const std::string& text, const std::string& uid);

private:
    std::shared_ptr<Defaults> defaults_;
};

}  // namespace korvel::app
