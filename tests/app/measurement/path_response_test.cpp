// The test signal's path as the room measurement takes it out of a run: the playing
// preset's curves and the plugin stages' as GET /response gives them, read onto the room
// grid and heard as one microphone hears both channels; checked against the cookbook's
// response at the grid's own frequencies.
#include <gtest/gtest.h>

#include <cmath>

#include "app/measurement/measurement_error.h"
#include "app/measurement/path_response.h"
#include "tests/support/cookbook.h"

namespace korvel::app {
namespace {
namespace path_response_test {

constexpr double kRateHz = 48000;

// A reply over the daemon's grid of `points` log-spaced frequencies from 20 Hz to 20 kHz.
PathResponse reply(int points, double (*left)(double), double (*right)(double)) {
    PathResponse r;
    // Left is channel 0 and right is channel 1. Both get one value per frequency, the equal
    // lengths that onRoomGrid() insists on.
    r.channels.resize(2);
    for (int i = 0; i < points; ++i) {
        // Equal ratios between neighbours: i = 0 gives 20 Hz and i = points - 1 gives 20 * 1000 =
        // 20000 Hz. The division needs at least two points.
        const double f = 20 * std::pow(1000.0, double(i) / (points - 1));
        r.frequencies.push_back(f);
        r.channels[0].push_back(left(f));
        r.channels[1].push_back(right(f));
    }
    return r;
}

double bell(double f) { return korvel::testing::cookbook_peak_db(116, -6, 1.4, f, kRateHz); }
double shelf(double f) { return korvel::testing::cookbook_shelf_db(false, 4000, 3, 0.7071068, f, kRateHz); }
double flat(double) { return 0; }
// Finite, so the arithmetic stays finite, yet its power of 1e-20 adds nothing noticeable to a
// channel at 0 dB.
double silent(double) { return -200; }

TEST(PathResponse, ThePresetAndItsStagesAreReadOntoTheRoomGridAsTheMicrophoneHearsBothChannels) {
    struct Case {
        const char* what;
        double (*left)(double);
        double (*right)(double);
        double stage_db;                    // a plugin stage's level everywhere (0: none)
        double (*expected)(double);
    };
    // Averages powers, not decibels: 0 and -200 dB give 10 * log10(0.5), about -3.01 dB, where a
    // plain mean would give -100. Equal inputs come back unchanged, so the bell cases expect the
    // bell itself. It is static so that the lambdas below can use it without a capture; with one
    // they would not convert to function pointers.
    static const auto power_mean = [](double a, double b) {
        return 10 * std::log10((std::pow(10.0, a / 10) + std::pow(10.0, b / 10)) / 2);
    };
    const Case cases[] = {
        {"a bell on both channels", bell, bell, 0, bell},
        {"a bell and a stage lowering by 2 dB", bell, bell, -2, [](double f) { return bell(f) - 2; }},
        {"a shelf on the left only", shelf, flat, 0, [](double f) { return power_mean(shelf(f), 0); }},
        {"the right channel silenced", flat, silent, 0, [](double) { return power_mean(0, -200); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PathResponse r = reply(2000, c.left, c.right);
        // With no stage the plugins stay unset, so those cases also cover a reply without them.
        if (c.stage_db != 0)
            r.plugins = std::vector<PluginCurve>{{"stage", std::vector<double>(r.frequencies.size(), c.stage_db), std::nullopt}};
        const std::vector<double> got = r.onRoomGrid();
        ASSERT_EQ(got.size(), RoomRun::kPoints);
        for (std::size_t i = 0; i < got.size(); ++i) {
            const double f = RoomRun::frequencies()[i];
            // At 2000 points neighbouring frequencies lie about 0.35 % apart, close enough for
            // values read between them to stay within 0.01 dB.
            ASSERT_NEAR(got[i], c.expected(f), 0.01) << f << " Hz";
        }
    }
}

TEST(PathResponse, ARunLosesThePathsLevelChangeAndKeepsItsLengthAndLevel) {
    const std::vector<double> path = reply(2000, bell, bell).onRoomGrid();
    // The level differs from the curve's -30, so a level taken from the curve would show up below.
    const RoomRun heard(std::vector<double>(RoomRun::kPoints, -30.0), 10.5, -31.0);
    const RoomRun room = withoutPath(heard, path);
    // The path is subtracted in decibels: where it lowers by 6 dB, a heard -30 becomes -24.
    for (std::size_t i = 0; i < RoomRun::kPoints; ++i) EXPECT_DOUBLE_EQ(room.db()[i], -30.0 - path[i]);
    EXPECT_EQ(room.seconds(), 10.5);
    EXPECT_EQ(room.levelDB(), -31.0);
}

TEST(PathResponse, RepliesThatCannotBeReadOntoTheGridAreRefused) {
    struct Case {
        const char* what;
        void (*spoil)(PathResponse&);
    };
    const Case cases[] = {
        {"one channel", [](PathResponse& r) { r.channels.pop_back(); }},
        {"a curve shorter than the frequencies", [](PathResponse& r) { r.channels[1].pop_back(); }},
        {"a stage curve of another length", [](PathResponse& r) { r.plugins = std::vector<PluginCurve>{{"s", {0.0}, std::nullopt}}; }},
        {"frequencies that stop below the grid's top", [](PathResponse& r) {
             r.frequencies.resize(1000), r.channels[0].resize(1000), r.channels[1].resize(1000);
         }},
        {"frequencies that start above the grid's foot", [](PathResponse& r) {
             // The reply now spans 32 Hz to 32 kHz, so only the low end is left uncovered.
             for (double& f : r.frequencies) f *= 1.6;
         }},
        {"frequencies out of order", [](PathResponse& r) { std::swap(r.frequencies[10], r.frequencies[11]); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, so one case's damage cannot reach the next.
        PathResponse r = reply(200, flat, flat);
        c.spoil(r);
        try {
            r.onRoomGrid();
            // Reached only when nothing was thrown. The try block stands in for EXPECT_THROW
            // because the error's kind is checked too.
            ADD_FAILURE() << "read";
        } catch (const MeasurementError& e) {
            EXPECT_EQ(e.kind, MeasurementError::Kind::unavailable);
        }
    }
    // A path of one value cannot be matched to a run of kPoints values.
    EXPECT_THROW(withoutPath(RoomRun(std::vector<double>(RoomRun::kPoints, -30.0), 10, -30), {1.0}), MeasurementError);
}

}  // namespace path_response_test
}  // namespace
}  // namespace korvel::app
