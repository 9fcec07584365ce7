#pragma once
// The store's log lines: one line each on standard error, which the daemon sends to
// its log file.

#include <string>
#include <string_view>

namespace zov {

// The local-time text that begins a stamped daemon log line (`log::stamp`).
std::string log_stamp();

// Writes `line` and a line break to standard error in one call.
void log_line(std::string_view line);

}  // namespace zov
