#pragma once
// The engine's log lines: a local time stamp in front of every line, and a limit of
// one line per key and second for lines that could repeat many times a second.
// Neither may be called on the IO thread.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvel::engine::log {

// Any thread. The local time as "2026-01-02T09:05:03.007".
std::string stamp();
// The same for a time given as seconds and nanoseconds since the epoch.
std::string stamp_at(std::int64_t seconds, std::int64_t nanoseconds);

// Any thread. True when `key` has not passed in the last whole second (by `now`,
// a monotonic instant); records the pass. Keys are kept for the process's life.
bool due(std::string_view key, std::chrono::steady_clock::time_point now);
bool due(std::string_view key);

// Any thread. Writes `text` to standard error as one line, after the stamp and a
// blank; `plain` writes it without the stamp.
void line(std::string_view text);
void plain(std::string_view text);

}  // namespace korvel::engine::log
