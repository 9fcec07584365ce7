/*
 * Turns the daemon's response curves into one level change per point of the room grid and takes
 * that out of a measured run. The request's reply goes to onRoomGrid, which adds the plugin stages
 * to the preset for each channel, resamples both sums with at and averages their powers;
 * withoutPath then subtracts the outcome point by point. Replies of the wrong shape or range end
 * in unusable, so a caller gets a complete curve or an exception.
 */
#include "app/measurement/path_response.h"

#include <algorithm>
#include <cmath>

#include "app/json/coding.h"
#include "app/measurement/measurement_error.h"

namespace korvel::app {

namespace {

// The most points the daemon computes: 1/200 octave apart, fine beside the grid's 1/24.
constexpr int kPoints = 2000;

[[noreturn]] void unusable() { throw MeasurementError(MeasurementError::Kind::unavailable); }

// `curve` (one value per reply frequency) at `f`, read linearly on a log-frequency scale.
double at(const std::vector<double>& frequencies, const std::vector<double>& curve, double f) {
    // Relies on the ascending, positive frequencies onRoomGrid has checked. A point past either
    // end of the reply is refused, not extrapolated.
    const auto above = std::lower_bound(frequencies.begin(), frequencies.end(), f);
    if (above == frequencies.end()) unusable();
    const auto j = static_cast<std::size_t>(above - frequencies.begin());
    if (*above == f || j == 0) {
        if (*above != f) unusable();
        return curve[j];
    }
    // Here f lies strictly between two neighbours. With neighbours at 100 and 400 Hz, 200 Hz gives
    // t = 0.5, the mean of their values.
    const double lo = std::log(frequencies[j - 1]), hi = std::log(frequencies[j]);
    const double t = (std::log(f) - lo) / (hi - lo);
    return curve[j - 1] + t * (curve[j] - curve[j - 1]);
}

}  // namespace

std::vector<double> PathResponse::onRoomGrid() const {
    const std::size_t n = frequencies.size();
    if (n < 2 || channels.size() != 2 || !std::is_sorted(frequencies.begin(), frequencies.end()) ||
        frequencies.front() <= 0)
        unusable();
    // Each channel's curve through the preset and then every stage.
    std::vector<std::vector<double>> side = channels;
    for (auto& c : side)
        if (c.size() != n) unusable();
    for (const PluginCurve& stage : plugins.value_or(std::vector<PluginCurve>{})) {
        // A stage without a right curve of its own changes both channels alike.
        const std::vector<double>& right = stage.right ? *stage.right : stage.db;
        if (stage.db.size() != n || right.size() != n) unusable();
        for (std::size_t i = 0; i < n; ++i) side[0][i] += stage.db[i], side[1][i] += right[i];
    }
    std::vector<double> out;
    out.reserve(RoomRun::kPoints);
    for (double f : RoomRun::frequencies()) {
        const double left = at(frequencies, side[0], f), right = at(frequencies, side[1], f);
        // Powers are averaged, not decibels: 10 dB and 0 dB give 10 * log10((10 + 1) / 2), about
        // 7.4 dB.
        const double db = 10 * std::log10((std::pow(10.0, left / 10) + std::pow(10.0, right / 10)) / 2);
        if (!std::isfinite(db)) unusable();
        out.push_back(db);
    }
    return out;
}

Task<std::vector<double>> pathOnRoomGrid(ZovClient client) {
    const std::string path = "/response?points=" + std::to_string(kPoints);
    auto reply = co_await client.revisioned<PathResponse>("GET", path);
    co_return reply.reply.onRoomGrid();
}

RoomRun withoutPath(const RoomRun& run, const std::vector<double>& path) {
    std::vector<double> db = run.db();
    if (path.size() != db.size()) unusable();
    for (std::size_t i = 0; i < db.size(); ++i) db[i] -= path[i];
    return RoomRun(std::move(db), run.seconds(), run.levelDB());
}

}  // namespace korvel::app

namespace korvel::app::json {

template struct RecordCoding<PathResponse>;

}  // namespace korvel::app::json
