/*
 * Makes a local-time stamp and writes whole lines to standard error; log_line adds no stamp
 * itself, so a caller that wants one puts it in the line.
 */
#include "zov/store_log.h"

#include <unistd.h>

#include <ctime>

namespace zov {

std::string log_stamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return "?";
    char text[32];
    std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text, n);
}

void log_line(std::string_view line) {
    std::string whole(line);
    whole.push_back('\n');
    // One write, so that lines from several threads do not interleave.
    const char* p = whole.data();
    std::size_t left = whole.size();
    while (left > 0) {
        // A short write goes on from where it stopped; an error drops the rest of the line.
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace zov
