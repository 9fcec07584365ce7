#pragma once
// One measured run on the room grid: 202 points spaced 1/24 octave from 30 Hz. A run
// only comes into being through its validating constructor, so it always holds 202
// finite levels, lasts at least a run's length (10 s, room_run_length.h) and has a
// finite overall level.

#include <cstddef>
#include <vector>

namespace korvel::app {

class RoomRun {
public:
    static constexpr std::size_t kPoints = 202;
    // The grid: point j at 30 * 2^(j/24) Hz, 30 Hz to 9959.73 Hz.
    static const std::vector<double>& frequencies();

    // Throws MeasurementError(invalidRun) for a wrong count, a non-finite level, a run
    // shorter than a run's length or a non-finite length or level.
    RoomRun(std::vector<double> db, double seconds, double levelDB);

    const std::vector<double>& db() const { return db_; }
    double seconds() const { return seconds_; }
    double levelDB() const { return levelDB_; }
    // The grid indices, increasing, more than 6 dB below the power average of the nine
    // points around them (fewer at the ends).
    std::vector<std::size_t> nulls() const;

private:
    std::vector<double> db_;
    double seconds_;
    double levelDB_;
};

}  // namespace korvel::app
