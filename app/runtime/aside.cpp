#include "app/runtime/aside.h"

#include "app/runtime/worker_executor.h"

namespace korvel::app {

Executor& asideWorker() {
    static WorkerExecutor worker("korvel-aside");
    return worker;
}

}  // namespace korvel::app
