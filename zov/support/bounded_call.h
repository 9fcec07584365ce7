#pragma once
// A call into code the daemon does not trust to return (a plugin's configure, a fit),
// made on a plain thread of its own so that the caller can give up after a bound: a
// call that hangs keeps only its own thread, and its result, should it ever come, is
// dropped. Any thread but the audio thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "zov/support/threads.h"

namespace zov {

// What `work` returned within `wait`; none when it overran, or when no thread could be
// started for it (`started` then says false). `work` must not throw.
template <class T>
std::optional<T> call_within(std::string_view name, std::chrono::milliseconds wait, std::function<T()> work,
                             bool* started = nullptr) {
    struct Shared {
        std::mutex lock;
        std::condition_variable done_cv;
        std::optional<T> result;  // guarded by `lock`
    };
    auto shared = std::make_shared<Shared>();
    try {
        threads::spawn_plain(name, [shared, work = std::move(work)] {
            T result = work();
            std::lock_guard guard(shared->lock);
            shared->result = std::move(result);
            shared->done_cv.notify_all();
        });
    } catch (const std::system_error&) {
        if (started) *started = false;
        return std::nullopt;
    }
    if (started) *started = true;
    std::unique_lock guard(shared->lock);
    shared->done_cv.wait_for(guard, wait, [&] { return shared->result.has_value(); });
    return std::move(shared->result);
}

}  // namespace zov
