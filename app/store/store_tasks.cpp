#include "app/store/store_tasks.h"

#include <algorithm>

#include "app/runtime/unless_cancelled.h"

namespace korvel::app {

Job startKept(Executor& main, std::vector<ScopedJob>& jobs, Task<void> task) {
    std::erase_if(jobs, [](const ScopedJob& job) { return job.job().done(); });
    Job job = spawn(main, unlessCancelled(std::move(task)));
    jobs.emplace_back(job);
    return job;
}

}  // namespace korvel::app
