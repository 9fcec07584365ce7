#pragma once
// A known "room" on a private PipeWire: a filter chain that hears the speakers (the null
// sink "test.speakers") through two shelves and two bells and is a virtual microphone
// "test.mic". Its response comes from the cookbook formulas, independently of the
// server's filters and of the application's analysis; curves are compared by their
// shape over a third of an octave, levelled at the mids.
//
// The tests that measure it make runs of 3 s rather than 10 s (`shortenRoomRuns`): read
// against the noise as played, a run of one noise period and a bit reads the room as
// closely as a long one (within 0.1 dB here). The microphone hears the room 12 dB up, a
// flat gain its shape does not show: the test signal rises from -60 dBFS at 3 dB a
// second, so a short run hears only the start of its rise, and a run's level must stay
// as far above the -60 dB that counts as too quiet as a whole run's does (about -41 dB
// then, against -53 dB without the gain, and a trial correction's preamp takes 6 dB
// more off the second run).

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/measurement/room_run.h"
#include "tests/support/cookbook.h"

namespace korvel::testing {

inline constexpr const char* kRoomMic = "test.mic";
inline constexpr double kRoomRateHz = 48000;

// Runs of 3 s from the next run on. The application reads the length once, at its first
// run, so a test calls this before one.
inline void shortenRoomRuns() { ::setenv("KORVEL_ROOM_RUN_MS", "3000", 1); }

inline const std::string kKnownRoom = R"(
context.modules = [
  { name = libpipewire-module-filter-chain
    args = {
      node.description = "Test Room"
      filter.graph = {
        nodes = [
          { type = builtin name = low label = bq_lowshelf control = { "Freq" = 120.0 "Q" = 0.7071068 "Gain" = 5.0 } }
          { type = builtin name = mid label = bq_peaking control = { "Freq" = 400.0 "Q" = 1.4 "Gain" = -6.0 } }
          { type = builtin name = bell label = bq_peaking control = { "Freq" = 1800.0 "Q" = 2.0 "Gain" = 4.0 } }
          { type = builtin name = high label = bq_highshelf control = { "Freq" = 5000.0 "Q" = 0.7071068 "Gain" = -5.0 } }
          # The microphone's 12 dB, in two halves: this server's mixer leaves a lone input's gain unapplied.
          { type = builtin name = mic label = mixer control = { "Gain 1" = 2.0 "Gain 2" = 2.0 } }
        ]
        links = [
          { output = "low:Out" input = "mid:In" }
          { output = "mid:Out" input = "bell:In" }
          { output = "bell:Out" input = "high:In" }
          { output = "high:Out" input = "mic:In 1" }
          { output = "high:Out" input = "mic:In 2" }
        ]
        inputs = [ "low:In" ]
        outputs = [ "mic:Out" ]
      }
      audio.rate = 48000
      audio.channels = 1
      audio.position = [ MONO ]
      capture.props = { node.name = "test.room" target.object = "test.speakers" stream.capture.sink = true
                        node.dont-reconnect = true }
      playback.props = { node.name = "test.mic" node.description = "Test Microphone" media.class = "Audio/Source" }
    }
  }
]
)";

// The room's response in dB at `f`, by the cookbook.
inline double knownRoomDb(double f) {
    return cookbook_shelf_db(true, 120, 5, 0.7071068, f, kRoomRateHz) + cookbook_peak_db(400, -6, 1.4, f, kRoomRateHz) +
           cookbook_peak_db(1800, 4, 2.0, f, kRoomRateHz) + cookbook_shelf_db(false, 5000, -5, 0.7071068, f, kRoomRateHz);
}

inline std::vector<double> knownRoomOnGrid() {
    const auto& f = app::RoomRun::frequencies();
    std::vector<double> out(f.size());
    for (std::size_t i = 0; i < f.size(); ++i) out[i] = knownRoomDb(f[i]);
    return out;
}

// A curve on the run grid smoothed over a third of an octave (nine grid points, fewer at
// the ends) and set to mean 0 over the grid points from 500 Hz to 2 kHz, so that curves
// of unlike levels compare.
inline std::vector<double> roomShape(const std::vector<double>& db) {
    const auto& f = app::RoomRun::frequencies();
    std::vector<double> out(db.size());
    for (std::size_t i = 0; i < db.size(); ++i) {
        const std::size_t from = i >= 4 ? i - 4 : 0, to = std::min(i + 4, db.size() - 1);
        double sum = 0;
        for (std::size_t j = from; j <= to; ++j) sum += db[j];
        out[i] = sum / static_cast<double>(to - from + 1);
    }
    double mean = 0;
    int n = 0;
    for (std::size_t i = 0; i < f.size(); ++i)
        if (f[i] >= 500 && f[i] <= 2000) mean += out[i], ++n;
    for (double& v : out) v -= mean / n;
    return out;
}

// The largest difference of two shaped curves from 50 Hz to 10 kHz, and where it is.
struct Worst {
    double db = 0;
    double hz = 0;
};
inline Worst largestDifference(const std::vector<double>& a, const std::vector<double>& b) {
    const auto& f = app::RoomRun::frequencies();
    Worst worst;
    for (std::size_t i = 0; i < f.size(); ++i)
        if (f[i] >= 50 && f[i] <= 10000 && std::abs(a[i] - b[i]) > worst.db) worst = {std::abs(a[i] - b[i]), f[i]};
    return worst;
}

// The root mean square of a shaped curve from 50 Hz to 10 kHz: its deviation from flat.
inline double deviationFromFlat(const std::vector<double>& shaped) {
    const auto& f = app::RoomRun::frequencies();
    double sum = 0;
    int n = 0;
    for (std::size_t i = 0; i < f.size(); ++i)
        if (f[i] >= 50 && f[i] <= 10000) sum += shaped[i] * shaped[i], ++n;
    return std::sqrt(sum / n);
}

}  // namespace korvel::testing
