/*
 * Hands each line to the installed sink or, without one, writes it to standard error behind its
 * local time.
 */
#include "app/support/log.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <utility>

namespace korvel::app {
namespace {

std::mutex sinkLock;
LogSink sink;  // guarded by sinkLock

}  // namespace

void appLog(std::string_view line) {
    LogSink current;
    {
        // Copied under the lock but called after its release, so a sink may itself call `appLog`
        // or `setLogSink` without deadlock; a sink just replaced can still get a line.
        std::lock_guard guard(sinkLock);
        current = sink;
    }
    if (current) {
        current(line);
        return;
    }
    // Each line carries its local time to the millisecond, as a log read later needs.
    const std::string stamp = logTime(std::chrono::system_clock::now());
    std::fprintf(stderr, "%s %.*s\n", stamp.c_str(), static_cast<int>(line.size()), line.data());
}

std::string logTime(std::chrono::system_clock::time_point at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    const std::size_t written = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() % 1000;
    char out[48];
    // The milliseconds are padded to three digits: 7 becomes ".007", so stamps keep one width.
    std::snprintf(out, sizeof out, "%.*s.%03d", static_cast<int>(written), text, static_cast<int>(millis));
    return out;
}

LogSink setLogSink(LogSink next) {
    std::lock_guard guard(sinkLock);
    return std::exchange(sink, std::move(next));
}

}  // namespace korvel::app
