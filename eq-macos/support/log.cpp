/*
 * Formats time stamps, limits repeated lines by key and writes to standard error. The limit is the
 * caller's part: line() does not consult due(). The table of keys inside due() is state shared
 * between threads and has its own mutex.
 */
#include "eq-macos/support/log.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <utility>
#include <vector>

namespace korvel::engine::log {

// Times before the epoch are shown as the epoch. Milliseconds are cut, not rounded: 7,999,999 ns
// gives "007".
std::string stamp_at(std::int64_t seconds, std::int64_t nanoseconds) {
    if (seconds < 0) seconds = nanoseconds = 0;
    int millis = static_cast<int>(nanoseconds / 1'000'000);
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    char text[64];
    if (!::localtime_r(&t, &local)) {
        // Without a local time to break down, the stamp falls back to plain seconds and
        // milliseconds.
        std::snprintf(text, sizeof text, "%lld.%03d", static_cast<long long>(seconds), millis);
        return text;
    }
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis);
    return text;
}

std::string stamp() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    if (ns < 0) ns = 0;
    return stamp_at(ns / 1'000'000'000, ns % 1'000'000'000);
}

bool due(std::string_view key, std::chrono::steady_clock::time_point now) {
    static std::mutex mutex;
    static std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> said;  // guarded by mutex
    std::lock_guard lock(mutex);
    for (auto& [k, at] : said) {
        if (k != key) continue;
        if (now - at >= std::chrono::seconds(1)) {
            // Only a granted pass moves the instant: after one at 0 s, a call at 0.6 s is refused
            // and one at 1.1 s is granted, so steady repeats cannot silence a key for good.
            at = now;
            return true;
        }
        return false;
    }
    said.emplace_back(std::string(key), now);
    return true;
}

bool due(std::string_view key) { return due(key, std::chrono::steady_clock::now()); }

void line(std::string_view text) {
    std::string whole = stamp();
    whole += ' ';
    whole += text;
    whole += '\n';
    // The line goes out in a single fwrite because stdio locks the stream per call; written in
    // pieces, lines of two threads could mix.
    std::fwrite(whole.data(), 1, whole.size(), stderr);
}

void plain(std::string_view text) {
    std::string whole(text);
    whole += '\n';
    std::fwrite(whole.data(), 1, whole.size(), stderr);
}

}  // namespace korvel::engine::log
