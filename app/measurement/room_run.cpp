/*
 * Checks and holds one run's levels on a fixed logarithmic grid, and finds the dips in them.
 */
#include "app/measurement/room_run.h"

#include <algorithm>
#include <cmath>

#include "app/measurement/measurement_error.h"
#include "app/measurement/room_run_length.h"

namespace korvel::app {

const std::vector<double>& RoomRun::frequencies() {
    // Built once, at the first call; point 24 is one octave up, 60 Hz.
    static const std::vector<double> grid = [] {
        std::vector<double> f(kPoints);
        for (std::size_t j = 0; j < kPoints; ++j) f[j] = 30.0 * std::pow(2.0, static_cast<double>(j) / 24.0);
        return f;
    }();
    return grid;
}

RoomRun::RoomRun(std::vector<double> db, double seconds, double levelDB)
    : db_(std::move(db)), seconds_(seconds), levelDB_(levelDB) {
    const bool finite = std::all_of(db_.begin(), db_.end(), [](double v) { return std::isfinite(v); });
    if (db_.size() != kPoints || !finite || !std::isfinite(seconds_) || seconds_ < roomRunSeconds() || !std::isfinite(levelDB_))
        throw MeasurementError(MeasurementError::Kind::invalidRun);
}

std::vector<std::size_t> RoomRun::nulls() const {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < db_.size(); ++i) {
        // The window is cut at the ends (i = 0 averages points 0 to 4); testing i first keeps the
        // unsigned index from wrapping.
        const std::size_t from = i >= 4 ? i - 4 : 0, to = std::min(i + 4, db_.size() - 1);
        double power = 0;
        for (std::size_t j = from; j <= to; ++j) power += std::pow(10.0, db_[j] / 10.0);
        power /= static_cast<double>(to - from + 1);
        // Eight points at 0 dB and one at -20 average about -0.5 dB in power, so the limit is -6.5
        // and the dip counts.
        if (db_[i] < 10 * std::log10(power) - 6) out.push_back(i);
    }
    return out;
}

}  // namespace korvel::app
