#pragma once
// The daemon's log lines share the engine's helpers: the local time stamp that begins
// every stamped line, the once-a-second limit per key, and the line writers.

#include "eq-macos/support/log.h"

namespace zov {
namespace log = korvel::engine::log;
}  // namespace zov
