#pragma once
// Work on many items at once, shared out among a few threads: item i goes to worker
// i mod the workers, each worker a thread but the first, which is the caller's. Fewer
// than `per_worker` items per worker would not repay a thread; at most `max_workers`.
// When the system gives no thread, the caller does that share too. Returns when every
// item is done. `each` must be safe to call for different items at once.

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace zov {

template <class Each>
void shared_out(std::size_t count, std::size_t per_worker, std::size_t max_workers, const Each& each) {
    const std::size_t workers =
        count < per_worker * 2 ? 1
                               : std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), max_workers,
                                                        count / per_worker});
    const auto share = [&](std::size_t w) {
        for (std::size_t i = w; i < count; i += workers) each(i);
    };
    std::vector<std::thread> threads;
    for (std::size_t w = 1; w < workers; ++w) {
        try {
            threads.emplace_back(share, w);
        } catch (const std::system_error&) {
            share(w);  // no thread to be had: the caller does that share too
        }
    }
    share(0);
    for (std::thread& t : threads) t.join();
}

}  // namespace zov
