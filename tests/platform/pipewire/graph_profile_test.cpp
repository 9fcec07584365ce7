// The graph profiler's log read as each cycle's time in a group of nodes, from lines as
// pw-profiler writes them.
#include "tests/platform/pipewire/graph_profile.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_folder.h"

namespace korvel::testing {
namespace {

// A line: the driver's four fields, then per follower its id, signal, awake, finish,
// waiting and busy time (microseconds past the cycle's start), status and a spare; a
// blank slot of eight where a follower logged before went away.
std::string line(const std::vector<std::vector<std::string>>& followers) {
    std::string out = "42643\t355\t0\t42666\t";
    for (const auto& f : followers)
        for (std::size_t i = 0; i < 8; ++i) out += (f.empty() ? std::string(" ") : f[i]) + "\t";
    return out + "\n";
}

TEST(GraphProfileLog, EachCycleSumsItsGroupsNodesOnceAndReadsPastTheSlotsOfNodesGone) {
    const std::string announced =
        "logging driver 30\n"
        "logging follower 44 (\"korvel.io.24.1\")\n"
        "logging follower 66 (\"korvel.io.lanes\")\n"
        "logging follower 55 (\"paplay\")\n"
        "logging follower 59 (\"korvel.tap.0\")\n";
    const std::vector<std::string> io = {"44", "269", "269", "269", "0", "0", "3", "0"};
    const std::vector<std::string> lanes = {"66", "91", "128", "145", "37", "17", "3", "0"};
    const std::vector<std::string> player = {"55", "2", "38", "61", "36", "23", "3", "0"};
    const std::vector<std::string> tap = {"59", "105", "147", "258", "42", "111", "3", "0"};
    // The lanes run inside the tap's call: counted once, the tap's span holding theirs.
    const std::vector<std::string> nested = {"66", "150", "160", "200", "10", "40", "3", "0"};
    zov::testing::TempFolder dir;
    const auto log = dir / "profiler.log";
    std::ofstream(log) << line({io, lanes, player, tap})  // all four: 0 + 17 + 111
                       << line({io, {}, player, tap})     // the lanes gone: 0 + 111
                       << line({io, nested, tap})         // 111 + 40 over a 111 us span
                       << line({io, {}});                 // the IO node alone, with nothing to do
    const auto cycles = busy_us_per_cycle(announced, log, {named_from("korvel."), named_from("paplay")});
    const std::vector<std::vector<double>> want = {{128, 111, 111, 0}, {23, 23}};
    ASSERT_EQ(cycles.size(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k) {
        ASSERT_EQ(cycles[k].size(), want[k].size()) << "group " << k;
        for (std::size_t i = 0; i < want[k].size(); ++i) EXPECT_NEAR(cycles[k][i], want[k][i], 1e-9) << "group " << k << ", cycle " << i;
    }
}

}  // namespace
}  // namespace korvel::testing
