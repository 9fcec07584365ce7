#pragma once
// `unlessCancelled`: a task that does not begin when its job was cancelled before its
// first step. A spawned task always begins, so that what it settles at its end (its
// waiters, its flags) is settled; it then meets `Cancelled` at its first wait. A task
// that reads its owner before that wait (a window, a session) is spawned through this,
// since an owner cancels its jobs as it goes and the first step comes from the queue.

#include <utility>

#include "app/runtime/task.h"

namespace korvel::app {

inline Task<void> unlessCancelled(Task<void> task) {
    // (g++ 12 miscompiles a `co_await` inside a condition: the token is taken first.)
    CancelToken token = co_await currentToken();
    if (!token.cancelled()) co_await std::move(task);
}

}  // namespace korvel::app
