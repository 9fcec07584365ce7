#pragma once
// The one thread on which the application's keyring calls run, so that the main thread
// never waits on the Secret Service; its calls run one at a time, in the order posted.
// Never destroyed: a call the service never answers may still hold it while the process
// exits.

#include <chrono>
#include <string>

#include "app/runtime/executor.h"

namespace korvel::app {

Executor& keyringThread();

// A pause as the log says it: "15 s", "250 ms".
std::string pauseText(std::chrono::milliseconds pause);

}  // namespace korvel::app
