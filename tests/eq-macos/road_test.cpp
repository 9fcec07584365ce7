// The road a chain takes to a running engine: one row per (what plays, what is
// asked) case, with the road and whether the limiter is built again.

#include <gtest/gtest.h>

#include "eq-macos/engine/road.h"

namespace korvel::engine {
namespace {
namespace road_test {

struct Row {
    const char* what;
    Played played;
    Asked asked;
    Route expected;
};

// Played: silent, neutral, output busy, graph known. Asked: chain, factory changed.
const Row kRows[] = {
    {"a silent engine takes no chain", {true, false, false, true}, {true, true}, {Road::none, false}},
    {"a silent engine ignores a busy output", {true, false, true, false}, {false, false}, {Road::none, false}},
    {"a held output takes a whole pair", {false, false, true, true}, {true, false}, {Road::output, true}},
    {"a held output takes the neutral chain as a pair", {false, true, true, false}, {false, false},
     {Road::output, true}},
    {"neutral after neutral is nothing new", {false, true, false, true}, {false, true}, {Road::none, false}},
    {"the neutral chain replaces a chain whole and drops the limiter", {false, false, false, true}, {false, false},
     {Road::whole, true}},
    {"an edit keeps the running limiter", {false, false, false, true}, {true, false}, {Road::edit, false}},
    {"an edit with another factory builds its limiter", {false, false, false, true}, {true, true},
     {Road::edit, true}},
    {"a chain after the neutral one builds its limiter", {false, true, false, true}, {true, false},
     {Road::edit, true}},
    {"an unknown graph hands the chain whole", {false, false, false, false}, {true, false}, {Road::whole, false}},
    {"an unknown graph with another factory", {false, false, false, false}, {true, true}, {Road::whole, true}},
};

TEST(Road, EachCaseTakesItsRoad) {
    for (const Row& row : kRows) {
        const Route got = choose_road(row.played, row.asked);
        EXPECT_EQ(got.road, row.expected.road) << row.what;
        EXPECT_EQ(got.new_limiter, row.expected.new_limiter) << row.what;
    }
}

}  // namespace road_test
}  // namespace
}  // namespace korvel::engine
