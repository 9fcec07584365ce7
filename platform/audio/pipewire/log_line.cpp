/*
 * Writes the text to standard error behind a local timestamp with milliseconds.
 */
#include "platform/audio/pipewire/log_line.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>

namespace korvel::audio {

void log_line(const std::string& text) {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    // Microseconds are cut, not rounded, and padded to three digits: 7,900 prints as .007.
    std::fprintf(stderr, "%s.%03ld %s\n", stamp, static_cast<long>(now.tv_usec / 1000), text.c_str());
}

}  // namespace korvel::audio
