#pragma once
// The body of POST /measure/fit: a room correction curve on the 1/24-octave grid that
// starts at 30 Hz, which the "personal-autoeq" plugin turns into filter bands.

#include <cstddef>
#include <optional>
#include <vector>

#include "base/json_fwd.h"

namespace zov::room_fit {

struct RoomFitRequest {
    std::vector<double> frequencies;   // Hz, point i at 30 * 2^(i/24)
    std::vector<double> equalization;  // dB at each point

    // Both members required, others refused; throws korvel::json::Error.
    static RoomFitRequest read(const korvel::json::Value& value);
};

// A request carries the first 20 to 202 points of the grid.
inline constexpr std::size_t kFewestPoints = 20;
inline constexpr std::size_t kMostPoints = 202;

// Grid point i in Hz.
double grid_hz(std::size_t i);

// Whether the curve is a bounded prefix of the grid: 20 to 202 points in both arrays,
// each frequency finite and within 0.001 Hz of its grid point, each value finite and
// from -12 to +6 dB.
bool bounded(const RoomFitRequest& request);

// The fit request the plugin is sent: {"type": "fit", the two arrays, "bass": 0,
// "tilt": 0, "bands": 10}.
korvel::json::Value fit_message(const RoomFitRequest& request);

}  // namespace zov::room_fit
