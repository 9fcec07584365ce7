/*
 * Hands out one executor, made on the first call and shared by all callers, and words pauses for
 * the log.
 */
#include "app/secrets/keyring_thread.h"

#include "app/runtime/worker_executor.h"

namespace korvel::app {

Executor& keyringThread() {
    static WorkerExecutor* const thread = new WorkerExecutor("korvel-keyring");
    return *thread;
}

std::string pauseText(std::chrono::milliseconds pause) {
    const auto ms = pause.count();
    // Only whole seconds are shortened: 2000 gives "2 s", 1500 stays "1500 ms", and 0 gives "0 s".
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace korvel::app
