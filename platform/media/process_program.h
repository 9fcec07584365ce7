#pragma once
// The program a process runs, as the kernel tells it: what another program says of itself
// on the bus (its names, its desktop entry) can be anything, the file its process was
// started from cannot.

#include <sys/types.h>

#include <optional>
#include <string>

namespace korvel::platform::media {

// The file the process `pid` runs (its /proc entry's "exe"); none when the process is gone
// or isn't this user's to read. A program replaced on disk as it runs reads as its path.
std::optional<std::string> programOf(pid_t pid);

}  // namespace korvel::platform::media
