#pragma once
// Cases run side by side, each on a thread of its own with a korveld of its own: cases
// that count spans of time (a sleeping thread shows only by not waking while time
// passes), whose spans need not wait for one another's. Each case names itself in `what`.

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace korvel::testing {

template <typename Case, std::size_t N>
void side_by_side(const Case (&cases)[N], const std::function<void(const Case&)>& run) {
    std::vector<std::thread> threads;
    for (const Case& c : cases)
        threads.emplace_back([&run, &c] {
            SCOPED_TRACE(c.what);
            run(c);
        });
    for (std::thread& t : threads) t.join();
}

}  // namespace korvel::testing
