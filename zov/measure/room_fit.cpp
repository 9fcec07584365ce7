/*
 * Reads a fit request from JSON, tests its curve against a fixed logarithmic frequency grid and
 * builds the plugin's message. Reading settles only the shape and the number types; lengths,
 * ranges and grid positions are left to `bounded`, and `fit_message` checks nothing itself, so
 * `bounded` belongs between the two.
 */
#include "zov/measure/room_fit.h"

#include <array>
#include <cmath>
#include <string_view>

#include "base/json.h"
#include "zov/measure/fields.h"

namespace zov::room_fit {

namespace json = korvel::json;

namespace {

// The position here is the field number the callback in `read` gets and `require` takes, so
// reordering the names means changing both.
constexpr std::array<std::string_view, 2> kRoomFitFields = {"frequencies", "equalization"};
constexpr measure::RecordShape kRoomFitShape{"struct RoomFitRequest", kRoomFitFields};

constexpr double kGridStartHz = 30.0;
constexpr double kGridToleranceHz = 0.001;
constexpr double kLowestDb = -12.0;
constexpr double kHighestDb = 6.0;

std::vector<double> numbers(const json::Value& value, std::string_view key) {
    if (!value.is_array())
        throw json::Error("invalid type: " + std::string(json::kind_name(value)) + ", expected a sequence for `" +
                          std::string(key) + "`");
    std::vector<double> out;
    out.reserve(value.size());
    for (const json::Value& item : value) out.push_back(json::to_f64(item, key));
    return out;
}

}  // namespace

RoomFitRequest RoomFitRequest::read(const json::Value& value) {
    RoomFitRequest r;
    auto seen = measure::read_fields(value, kRoomFitShape, [&](std::size_t field, const json::Value& v) {
        (field == 0 ? r.frequencies : r.equalization) = numbers(v, kRoomFitFields[field]);
    });
    measure::require(seen, kRoomFitShape, {0, 1});
    return r;
}

// Computed from the index, so rounding doesn't add up from point to point: point 24 is 60 Hz,
// point 201 about 9960 Hz.
double grid_hz(std::size_t i) { return kGridStartHz * std::exp2(static_cast<double>(i) / 24.0); }

bool bounded(const RoomFitRequest& request) {
    const std::size_t n = request.frequencies.size();
    // Equal lengths are settled first, since the loop indexes both arrays with one counter.
    if (n < kFewestPoints || n > kMostPoints || request.equalization.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const double hz = request.frequencies[i];
        const double db = request.equalization[i];
        // Frequencies rounded to three decimals pass, being off by at most 0.0005 Hz; two decimals
        // can miss by 0.005.
        if (!std::isfinite(hz) || !(std::abs(hz - grid_hz(i)) <= kGridToleranceHz)) return false;
        if (!std::isfinite(db) || db < kLowestDb || db > kHighestDb) return false;
    }
    return true;
}

json::Value fit_message(const RoomFitRequest& request) {
    json::Value message{{"type", "fit"},
                        {"frequencies", request.frequencies},
                        {"equalization", request.equalization},
                        {"bass", 0},
                        {"tilt", 0},
                        {"bands", 10}};
    return message;
}

}  // namespace zov::room_fit
