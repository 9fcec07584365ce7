/*
 * Builds each message as one string and hands it to a write loop on standard error. `line` gets
 * its stamp through `stamp` and `stamp_at`, while `plain` skips both. Neither consults `due`, so a
 * caller that may repeat itself has to ask first. The key list inside `due_at` is the only state
 * kept between calls.
 */
#include "zov/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

namespace zov::log {
namespace {

// Writes all of `text` to standard error, retrying short and interrupted writes.
// A failed write is dropped: there is nowhere else to report it.
void write_stderr(const std::string& text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, data, left);
        if (n < 0) {
            // Nothing was taken, so the same bytes are tried again.
            if (errno == EINTR) continue;
            return;
        }
        // After 20 of 50 bytes are taken, the next pass starts at byte 20 with 30 left.
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace

std::string stamp_at(std::time_t seconds, long nanoseconds) {
    if (seconds < 0) {
        seconds = 0;
        // Cleared too, or a moment before 1970 would keep its fraction and stamp as later than
        // 1970.
        nanoseconds = 0;
    }
    // Cuts instead of rounding: 999,999,999 ns gives 999, never a four-digit 1000.
    int millis = static_cast<int>(nanoseconds / 1'000'000);
    char text[64];
    std::tm local{};
    if (::localtime_r(&seconds, &local) != nullptr) {
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis);
    } else {
        std::snprintf(text, sizeof text, "%lld.%03d", static_cast<long long>(seconds), millis);
    }
    return text;
}

std::string stamp() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return stamp_at(now.tv_sec, now.tv_nsec);
}

bool due_at(std::string_view key, std::chrono::steady_clock::time_point now) {
    // Guards the list of keys; held only for the search.
    static std::mutex said_lock;
    static std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> said;
    // Held through the update as well, so two threads bringing the same new key cannot both get
    // true.
    std::lock_guard guard(said_lock);
    for (auto& [k, when] : said) {
        if (k != key) continue;
        if (now - when >= std::chrono::seconds(1)) {
            // Only a true answer moves the time. After a true at 0 s, a call at 0.9 s is refused
            // and one at 1.0 s passes.
            when = now;
            return true;
        }
        return false;
    }
    said.emplace_back(std::string(key), now);
    return true;
}

bool due(std::string_view key) { return due_at(key, std::chrono::steady_clock::now()); }

void line(std::string_view text) {
    std::string out = stamp();
    out += ' ';
    out += text;
    out += '\n';
    write_stderr(out);
}

void plain(std::string_view text) {
    std::string out(text);
    out += '\n';
    write_stderr(out);
}

}  // namespace zov::log
