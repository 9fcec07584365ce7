#pragma once
// Runs a shell command and reads what it prints (standard output), giving it `limit` to
// end. A command that outlives it is killed with every process it started, wherever they
// went (another process group or session, a daemon's double fork): a keeper process, the
// subreaper of them all, kills and reaps them before this returns, and does the same should
// the caller die first. Empty when the command did not end in time; what it printed until
// then is not kept, being no answer. A command that ended in time keeps running what it
// started in the background.

#include <chrono>
#include <optional>
#include <string>

namespace korvel::testing {

std::optional<std::string> run_bounded(const std::string& command, std::chrono::milliseconds limit);

}  // namespace korvel::testing
