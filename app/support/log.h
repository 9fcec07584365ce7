#pragma once
// The application's log: plain lines that begin "korvel: ". Lines go to standard error
// (the application's log file once it installs it), each after its local time
// ("2026-03-14 09:26:53.589 korvel: …"); tests install a sink to read them as logged.

#include <chrono>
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

// The time a log line starts with: local, "YYYY-MM-DD HH:MM:SS.mmm".
std::string logTime(std::chrono::system_clock::time_point at);

}  // namespace korvel::app
