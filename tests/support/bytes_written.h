#pragma once
// How many bytes the calling thread has handed the system to write so far (its "wchar"
// in /proc): what a write costs in bytes, whatever the disk and the load.

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>

#include "tests/support/proc_text.h"

namespace korvel::testing {

// The count, or nothing when the system keeps none.
inline std::optional<std::uint64_t> bytes_written_by_this_thread() {
    std::istringstream io(proc_text("/proc/thread-self/io"));
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "wchar:") return value;
    return std::nullopt;
}

}  // namespace korvel::testing
