#pragma once
// Runs a shell command and reads what it prints (standard output), giving it `limit` to
// end: a command that outlives it is killed with every process it started (it runs in a
// process group of its own). Empty when the command did not end in time; what it printed
// until then is not kept, being no answer.

#include <chrono>
#include <optional>
#include <string>

namespace korvel::testing {

std::optional<std::string> run_bounded(const std::string& command, std::chrono::milliseconds limit);

}  // namespace korvel::testing
