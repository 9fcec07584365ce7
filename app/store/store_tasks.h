#pragma once
// What the store starts: each task kept among `jobs`, which its owner cancels as it goes
// (finished ones are let go at the next start). A task cancelled before its first step
// does not begin: the store it would touch may be gone. Main thread only.

#include <vector>

#include "app/runtime/executor.h"
#include "app/runtime/task.h"

namespace korvel::app {

Job startKept(Executor& main, std::vector<ScopedJob>& jobs, Task<void> task);

}  // namespace korvel::app
