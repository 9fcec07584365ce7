#pragma once
// The daemon's log lines: every line that the daemon (and the audio engine) writes to
// standard error begins with the local time stamp and a blank. Lines that could repeat
// many times a second pass `due` first.
//
// Neither function may be called on the audio IO thread.

#include <chrono>
#include <ctime>
#include <string>
#include <string_view>

namespace zov::log {

// The current local time as "YYYY-MM-DDTHH:MM:SS.mmm"; when the local time cannot be
// had, the whole seconds since 1970, "." and the milliseconds. Any thread.
std::string stamp();

// `stamp` for a given moment: seconds and nanoseconds since 1970 (a time before 1970
// stamps as 1970). Any thread.
std::string stamp_at(std::time_t seconds, long nanoseconds);

// True at most once a second for each key: the first call with a key answers true, a
// later one only when at least one whole second has passed since the last true.
// Keys are remembered for the life of the process. Any thread.
bool due(std::string_view key);
bool due_at(std::string_view key, std::chrono::steady_clock::time_point now);

// Writes `stamp`, a blank, the text and a line feed to standard error in one write.
void line(std::string_view text);
// Writes the text and a line feed to standard error, unstamped.
void plain(std::string_view text);

}  // namespace zov::log
