#pragma once
// The process side of the daemon: its home folder, its log file, the crash-loop guard
// ("zov.starts"), stopping on signals, stopping when the parent or the application goes,
// and reopening the application when it stops running.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

namespace zov::lifecycle {

// Set by the first stop signal and by the app keeper when the application is gone;
// never reset.
extern std::atomic<bool> STOPPING;

// Crash-loop guard: starts within this window count, and from `kSafeModeStarts` on the
// daemon runs without downloaded plugins; from `kPauseStarts` on it also waits first.
inline constexpr std::uint64_t kStartWindowSeconds = 120;
inline constexpr std::uint64_t kSafeModeStarts = 3;
inline constexpr std::uint64_t kPauseStarts = 4;
inline constexpr int kStableSeconds = 60;
inline constexpr std::uintmax_t kLogLimitBytes = 5'000'000;

// HOME when set and not empty, else the user database's home for this user, else none.
std::optional<std::filesystem::path> home();

// Redirects standard output and error to the log file `path` (a leading "~" component
// is the home folder), creating its folder and moving a file over `limit_bytes` to
// "<path>.1" first. Returns the error when any step fails; nothing is redirected then.
std::error_code log_to(const std::string& path, std::uintmax_t limit_bytes);

// Counts this start in "zov.starts" at `now_seconds` (seconds since 1970) and returns
// how many starts fall in the window, this one included.
std::uint64_t count_start(const std::filesystem::path& starts, std::uint64_t now_seconds);

// The safe-mode sentence for a start count, or none below `kSafeModeStarts`.
std::optional<std::string> safe_mode(std::uint64_t count);

// Removes "zov.starts".
void forget_starts(const std::filesystem::path& starts);

// Installs the handlers of SIGTERM, SIGINT and SIGHUP and starts the "signals" thread,
// which runs `stop` on the first signal and exits the process with status 0. A second
// signal during the stop ends the process at once.
void on_signals(std::function<void()> stop);

// Starts the "stable" thread: after `kStableSeconds` it forgets the starts, unless the
// daemon is stopping by then.
void forget_when_stable(std::filesystem::path starts);

// Starts the "parent" thread: when the parent process changes from `parent`, runs
// `cleanup` and exits with status 0.
void watch_parent(pid_t parent, std::function<void()> cleanup);

// Starts the "keep-app" thread for the application whose executable is `executable`:
// reopens the application whenever it has stopped running, and stops the daemon (with
// `cleanup`, then exit status 0) once its executable is gone.
void keep_app(std::string executable, std::function<void()> cleanup);

// Flushes standard output and error and ends the process with `status` at once.
[[noreturn]] void exit_now(int status);

// Installs the panic hook: an exception report is written on every thread but the
// audio engine's real-time thread, which must never wait on output. First thing at
// start.
void quiet_on_io_thread();

}  // namespace zov::lifecycle
