#pragma once
// How busy the machine was, in one line for the message of a wait that gave up: it tells
// a daemon that hung from a machine that stalled under it (the run queue, the share of
// the last ten seconds in which tasks waited for a processor, for memory or for the
// disk, and the memory left).

#include <sstream>
#include <string>

#include "tests/support/proc_text.h"

namespace korvel::testing {

// The "some" share of the last ten seconds from a /proc/pressure file; empty when the
// kernel keeps none.
inline std::string stalled_share(const std::string& resource) {
    const std::string text = proc_text("/proc/pressure/" + resource, 4096);
    const auto at = text.find("avg10=");
    if (text.rfind("some ", 0) != 0 || at == std::string::npos) return {};
    return text.substr(at + 6, text.find(' ', at) - at - 6) + "%";
}

inline std::string machine_load() {
    std::ostringstream line;
    std::istringstream loads(proc_text("/proc/loadavg", 4096));
    std::string one, five, fifteen;
    loads >> one >> five >> fifteen;
    line << "the machine: load " << one << " " << five << " " << fifteen;
    const std::string cpu = stalled_share("cpu"), memory = stalled_share("memory"), io = stalled_share("io");
    if (!cpu.empty()) line << "; waiting in the last 10 s for a processor " << cpu << ", memory " << memory << ", the disk " << io;
    std::istringstream meminfo(proc_text("/proc/meminfo", 1 << 16));
    for (std::string name, unit; meminfo >> name;) {
        long kb = 0;
        meminfo >> kb >> unit;
        if (name == "MemAvailable:") line << "; " << kb / 1024 << " MB of memory available";
    }
    return line.str();
}

}  // namespace korvel::testing
