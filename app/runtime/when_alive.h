#pragma once
// `whenAlive`: a task of an owner's that, once the owner is gone (`*alive` false when the
// task starts), gives the result type's default value without starting.

#include <memory>
#include <utility>

#include "app/runtime/task.h"

namespace korvel::app {

template <class T, class Make>
Task<T> whenAlive(std::shared_ptr<bool> alive, Make make) {
    if (!*alive) co_return T{};
    auto task = make();
    co_return co_await std::move(task);
}

}  // namespace korvel::app
