#pragma once
// Reading a microphone calibration file the user picked or dropped: only a regular file
// is read, opened without blocking (a pipe or device never holds the main thread), and
// at most one byte more than the longest calibration text, so a longer file is refused
// by the parse rather than read whole. Bytes that are no UTF-8 become U+FFFD.

#include <filesystem>
#include <string>

namespace korvel::app {

// The text, or empty when the path is no regular file or cannot be read.
std::string readCalibrationFile(const std::filesystem::path& path);

}  // namespace korvel::app
