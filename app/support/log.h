#pragma once
// The application's log: plain lines that begin "korvel: ". Lines go to standard error
// until the application installs its log file; tests install a sink to read them.

#include <functional>
#include <string>
#include <string_view>

namespace korvel::app {

// Any thread.
void appLog(std::string_view line);

// Replaces where lines go; an empty function restores standard error. Returns the sink
// it replaced.
using LogSink = std::function<void(std::string_view)>;
LogSink setLogSink(LogSink sink);

}  // namespace korvel::app
