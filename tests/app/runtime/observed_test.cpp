#include "app/runtime/observed.h"

#include <string>

#include <gtest/gtest.h>

using namespace korvel::app;

TEST(Observed, TrackedReadsCallTheirWatcherOnceOnTheNextSet) {
    Observed<int> volume(3);
    Observed<std::string> name(std::string("Flat"));
    Observed<bool> unrelated(false);
    int changes = 0;
    int seen = track([&] { return volume.get() + static_cast<int>(name.get().size()); }, [&] { ++changes; });
    EXPECT_EQ(seen, 7);
    unrelated.set(true);
    EXPECT_EQ(changes, 0);
    volume.set(3);  // equal values notify all the same
    EXPECT_EQ(changes, 1);
    name.set("Bass");  // the watch already fired; it is not called again
    volume.set(4);
    EXPECT_EQ(changes, 1);

    // peek() is not a dependency; a nested scope's reads count for the outer scope too.
    int inner = 0, outer = 0;
    track(
        [&] {
            unrelated.peek();
            track([&] { return volume.get(); }, [&] { ++inner; });
        },
        [&] { ++outer; });
    unrelated.set(false);
    EXPECT_EQ(outer, 0);
    volume.set(5);
    EXPECT_EQ(inner, 1);
    EXPECT_EQ(outer, 1);
}

TEST(Observed, ObserversHearEverySetUntilDropped) {
    Observed<int> value;
    int heard = 0;
    {
        Observation watching = value.observe([&] { ++heard; });
        value.set(1);
        value.modify([](int& v) { v += 1; });
        EXPECT_EQ(value.peek(), 2);
    }
    value.set(3);
    EXPECT_EQ(heard, 2);
}
