// The bounded lookup memory.

#include <gtest/gtest.h>

#include <unordered_map>

#include "zov/support/bounded_memory.h"

namespace zov {
namespace {
namespace bounded_memory_test {

// Keys 0 to 998 and then 999 make exactly 1000 entries, so taking the last free place empties
// nothing.
TEST(BoundedMemory, TheLookupMemoryEmptiesWholeWhenFull) {
    std::unordered_map<int, int> memory;
    for (int i = 0; i < 999; ++i) remember(memory, i, i);
    remember(memory, 999, 0);
    EXPECT_EQ(memory.size(), 1000u);
    remember(memory, 5, 55);
    EXPECT_EQ(memory.size(), 1000u) << "a known key never empties it";
    EXPECT_EQ(memory.at(5), 55);
    // Key 1000 is new and the map is full: the old entries go first, then this pair is stored.
    remember(memory, 1000, 1);
    EXPECT_EQ(memory.size(), 1u);
    EXPECT_EQ(memory.at(1000), 1);
}

}  // namespace bounded_memory_test
}  // namespace
}  // namespace zov
