#include "app/store/store_tasks.h"

#include <algorithm>

namespace korvel::app {

namespace {
// (g++ 12 miscompiles a `co_await` inside a condition: the token is taken first.)
Task<void> unlessCancelled(Task<void> task) {
    CancelToken token = co_await currentToken();
    if (!token.cancelled()) co_await std::move(task);
}
}  // namespace

Job startKept(Executor& main, std::vector<ScopedJob>& jobs, Task<void> task) {
    std::erase_if(jobs, [](const ScopedJob& job) { return job.job().done(); });
    Job job = spawn(main, unlessCancelled(std::move(task)));
    jobs.emplace_back(job);
    return job;
}

}  // namespace korvel::app
