#pragma once
// Asks the user for a folder: through the desktop's file chooser portal where the
// desktop has one, else through Qt's own dialog. The portal is waited for on a thread of
// its own; the answer (none when the user cancelled) comes on the main thread. Main
// thread only.

#include <functional>
#include <optional>
#include <string>

#include "app/runtime/executor.h"

namespace korvel::app {

void chooseFolder(Executor& main, std::string title, std::function<void(std::optional<std::string>)> answer);

}  // namespace korvel::app
