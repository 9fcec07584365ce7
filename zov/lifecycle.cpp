/*
 * Handles how the daemon process starts, stays up and ends. Starts are counted in a small text
 * file that is rewritten at each start and removed once a run has lasted long enough. Stopping can
 * begin from a signal, a vanished parent or a vanished application; each is watched by its own
 * thread, which runs the caller's cleanup and then leaves through exit_now. STOPPING links them:
 * the signal handler uses it to tell a first signal from a later one, and the other threads read
 * it to stand back during a shutdown.
 */
#include "zov/lifecycle.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "base/whole_file.h"
#include "eq-macos/io/shared.h"
#include "platform/process/process.h"
#include "zov/options.h"
#include "zov/store/store.h"
#include "zov/support/log.h"
#include "zov/support/pacing.h"
#include "zov/support/threads.h"

namespace zov::lifecycle {

std::atomic<bool> STOPPING{false};

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Write end of the signal pipe; -1 until the handlers are installed.
std::atomic<int> WAKE{-1};

// Call this straight after the failing call, since later calls may overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

// The result is a view into the argument and lives no longer than its text; a line of only white
// space gives an empty view.
std::string_view trim(std::string_view text) {
    const char* space = " \t\r\n\v\f";
    auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

// Runs in signal context, so it does no more than flip the flag and write one byte; logging and
// cleanup wait for the "signals" thread. With STOPPING already set, by an earlier signal or by the
// app keeper, the default action is restored and the signal raised again, which ends the process
// even when the cleanup hangs.
void signalled(int signal) {
    int saved = errno;
    if (STOPPING.exchange(true)) {
        ::signal(signal, SIG_DFL);
        ::raise(signal);
    } else {
        unsigned char byte = static_cast<unsigned char>(signal);
        int fd = WAKE.load();
        if (fd >= 0) {
            [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
        }
    }
    // The interrupted code may be about to read errno, which the write can change.
    errno = saved;
}

}  // namespace

void quiet_on_io_thread() { threads::set_io_thread_test(&korvel::engine::on_io_thread); }

std::optional<fs::path> home() {
    const char* variable = std::getenv("HOME");
    if (variable != nullptr && *variable != '\0') return fs::path(variable);
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // The entry's strings point into the buffer, so the path is built from them before the buffer
    // goes away.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && *found->pw_dir != '\0') {
        return fs::path(found->pw_dir);
    }
    return std::nullopt;
}

std::error_code log_to(const std::string& written, std::uintmax_t limit_bytes) {
    fs::path path(written);
    // Only a first component that is exactly "~" expands: "~/logs/a.log" does, "~name/a.log" does
    // not.
    if (!path.empty() && *path.begin() == "~") {
        if (auto folder = home()) {
            fs::path expanded = *folder;
            for (auto part = std::next(path.begin()); part != path.end(); ++part) expanded /= *part;
            path = expanded;
        }
    }
    std::error_code error;
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), error);
        if (error) return error;
    }
    auto size = fs::file_size(path, error);
    // A file that does not exist yet reports an error here and simply skips the rotation. An
    // earlier ".1" file is replaced, so at most one old log is kept.
    if (!error && size > limit_bytes) {
        fs::path rotated = path;
        rotated += ".1";
        fs::rename(path, rotated, error);
        if (error) return error;
    }
    error.clear();
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return last_error();
    // Text still buffered belongs to the old destination and must leave before the descriptors
    // change.
    std::fflush(stdout);
    std::fflush(stderr);
    if (::dup2(fd, STDOUT_FILENO) < 0 || ::dup2(fd, STDERR_FILENO) < 0) {
        // Saved before the close, which could change errno.
        error = last_error();
        ::close(fd);
        return error;
    }
    ::close(fd);
    return {};
}

std::uint64_t count_start(const fs::path& starts, std::uint64_t now_seconds) {
    std::string text;
    {
        std::ifstream in(starts, std::ios::binary);
        if (in) {
            std::stringstream all;
            all << in.rdbuf();
            text = all.str();
        } else if (errno != ENOENT) {
            log::line("zov: reading starts from " + starts.string() + ": " + last_error().message());
        }
    }
    std::string kept;
    std::uint64_t count = 0;
    std::string_view rest(text);
    while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string_view line = trim(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        auto when = parse_unsigned<std::uint64_t>(line);
        // Drops lines that are not numbers, starts dated in the future (the clock was set back)
        // and starts 120 s old or older. The future check must come first, or the unsigned
        // subtraction would wrap. At 1000, a start at 881 counts and one at 880 does not.
        if (!when || *when > now_seconds || now_seconds - *when >= kStartWindowSeconds) continue;
        kept += std::to_string(*when) + "\n";
        ++count;
    }
    kept += std::to_string(now_seconds) + "\n";
    ++count;
    // Not flushed: the count guards against a crash loop of this process, and a crash
    // never loses what it wrote; a power cut may lose this one start, which only counts
    // the next start one lower. A flush here would hold the listening line for as long as
    // the disk is busy with others' writes: over a second beside a large write.
    korvel::WholeFileOptions unflushed;
    unflushed.flushed = false;
    // A failed write is only logged: the returned count still holds for this start, but the next
    // start won't see it.
    if (auto failure = korvel::write_whole_file(starts, kept, unflushed)) {
        log::line("zov: counting starts in " + starts.string() + ": " + failure->text());
    }
    return count;
}

std::optional<std::string> safe_mode(std::uint64_t count) {
    if (count < kSafeModeStarts) return std::nullopt;
    // The window is given in whole minutes: 120 / 60 reads as "2 minutes".
    return "zov started " + std::to_string(count) + " times in " + std::to_string(kStartWindowSeconds / 60) +
           " minutes, so it's running without downloaded plugins. They stay off until you try them again in "
           "Plugins.";
}

void forget_starts(const fs::path& starts) {
    std::error_code error;
    fs::remove(starts, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        log::line("zov: forgetting starts in " + starts.string() + ": " + error.message());
    }
}

void on_signals(std::function<void()> stop) {
    int ends[2];
    // Without a pipe no handler is installed, so the signals keep the action they had.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        log::line("zov: no pipe for signals: " + last_error().message());
        return;
    }
    // Stored before the handlers go in, so that the very first signal finds a descriptor to write
    // to.
    WAKE.store(ends[1]);
    struct sigaction action{};
    action.sa_handler = signalled;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);

    int reader = ends[0];
    threads::spawn_critical("signals", [reader, stop = std::move(stop)] {
        unsigned char byte = 0;
        for (;;) {
            ssize_t n = ::read(reader, &byte, 1);
            if (n == 1) break;
            if (n < 0 && errno == EINTR) continue;
            return;  // no writer left, or the pipe failed: nothing more to wait for
        }
        log::line("zov: signal " + std::to_string(byte) + ": stopping");
        stop();
        log::line("zov: stopped");
        exit_now(0);
    });
}

void forget_when_stable(fs::path starts) {
    threads::spawn_critical("stable", [starts = std::move(starts)] {
        std::this_thread::sleep_for(std::chrono::seconds(kStableSeconds));
        // A daemon that is already stopping keeps its record, so a short run still counts towards
        // the next start's total.
        if (!STOPPING.load()) forget_starts(starts);
    });
}

void watch_parent(pid_t parent, std::function<void()> cleanup) {
    threads::spawn_critical("parent", [parent, cleanup = std::move(cleanup)] {
        for (;;) {
            std::this_thread::sleep_for(500ms);
            // The system gives an orphan a new parent, so a changed id means the old one has
            // exited. Comparing with the caller's id also catches a parent that went before this
            // thread began.
            if (korvel::platform::process::parent_id() != parent) break;
        }
        log::line("zov: the program that started korveld is gone: stopping");
        cleanup();
        exit_now(0);
    });
}

void keep_app(std::string executable, std::function<void()> cleanup) {
    threads::spawn_critical("keep-app", [executable = std::move(executable), cleanup = std::move(cleanup)] {
        using Clock = std::chrono::steady_clock;
        // Each instant is "none" while its flag is false.
        Clock::time_point running_since{}, missing_since{}, next_attempt{};
        bool running_known = false, missing_known = false, attempt_known = false;
        const auto tick = pacing().keep_app_tick;
        auto wait = 3 * tick;
        for (;;) {
            running_known = false;
            for (;;) {
                std::this_thread::sleep_for(tick);
                if (STOPPING.load()) return;
                bool running = true;  // a process list that can't be read counts as running
                if (auto paths = korvel::platform::process::executables()) {
                    running = false;
                    for (const auto& path : *paths) running = running || path == executable;
                }
                auto now = Clock::now();
                if (running) {
                    if (!running_known) running_since = now;
                    running_known = true;
                    missing_known = false;
                    // Only 60 ticks of unbroken running clear the back-off; an application that
                    // keeps dying sooner keeps its growing waits.
                    if (now - running_since >= 60 * tick) {
                        attempt_known = false;
                        wait = 3 * tick;
                    }
                    continue;
                }
                running_known = false;
                if (!missing_known) missing_since = now;
                missing_known = true;
                // The application must stay missing for 3 ticks, so a quick restart by someone
                // else is not answered with a second launch.
                if (now - missing_since < 3 * tick) continue;
                if (attempt_known && now < next_attempt) continue;
                next_attempt = now + wait;
                attempt_known = true;
                // Together with the doubling after the launch this spaces the attempts 3, 6, 12,
                // 24, 48 and then 60 ticks apart.
                wait = std::min(wait, 30 * tick);
                break;
            }
            struct stat info{};
            if (::stat(executable.c_str(), &info) != 0) {
                log::line("zov: " + executable + " is gone: stopping");
                // Set before the cleanup, so that the "stable" thread leaves the starts alone and
                // a signal arriving meanwhile ends the process at once.
                STOPPING.store(true);
                cleanup();
                exit_now(0);
            }
            log::line("zov: korvel isn't running: opening it again");
            if (auto error = korvel::platform::process::spawn_detached(executable, {})) {
                // A failed launch is not retried at once; it counts as an attempt and waits like
                // any other.
                log::line("zov: opening " + executable + ": " + *error);
            }
            wait *= 2;
        }
    });
}

void exit_now(int status) {
    // _exit skips static destructors and exit handlers, which could pull state from under threads
    // still running, but it also skips the stream flush, so that is done here.
    std::fflush(nullptr);
    ::_exit(status);
}

}  // namespace zov::lifecycle
