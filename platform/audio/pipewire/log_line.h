#pragma once
// A line of this layer's own on standard error, the daemon's log, after the local time
// as the daemon stamps its lines.

#include <string>

namespace korvel::audio {

void log_line(const std::string& text);

}  // namespace korvel::audio
