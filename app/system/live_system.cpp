// The live table of the effects boundary on Linux. Programs run through posix_spawn
// (never a shell with our text in it), process looks read /proc, the daemon's service
// is a systemd user unit, the login item is an XDG autostart entry, and network calls go
// through the application's Qt transport. The music app is the media player on the session
// bus (MPRIS), started as the desktop's default player for audio; accessibility, key-tap
// and cloud services have no counterpart here and answer their neutral values.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/client/network.h"
#include "app/client/app_message.h"
#include "app/system/child_process.h"
#include "app/system/desktop_entry.h"
#include "app/system/desktop_music.h"
#include "app/runtime/worker_executor.h"
#include "app/system/live_effects.h"
#include "app/system/page_fetch.h"
#include "app/system/subprocess.h"
#include "app/system/zip_folder.h"
#include "app/support/log.h"
#include "base/status_text.h"
#include "base/whole_file.h"
#include "platform/desktop/sound_settings.h"
#include "platform/files/user_dirs.h"
#include "platform/process/process.h"

namespace korvel::app {
namespace {

using Path = std::filesystem::path;

// Waits for the child; its exit status, or none when it was killed by a signal or the
// time-out passed (then it is killed).
std::optional<std::int32_t> await(pid_t pid, std::optional<std::chrono::milliseconds> timeout) {
    auto giveUp = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::milliseconds(0));
    for (;;) {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, timeout ? WNOHANG : 0);
        if (done == pid) return WIFEXITED(status) ? std::optional<std::int32_t>(WEXITSTATUS(status)) : std::nullopt;
        if (done < 0 && errno != EINTR) return std::nullopt;
        if (timeout && std::chrono::steady_clock::now() >= giveUp) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return std::nullopt;
        }
        if (timeout) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Runs blocking work on a thread of its own and completes with its result.
template <class T, class F>
Async<T> offThread(F work) {
    return Async<T>([work](Completion<T> done, Executor&) -> typename Async<T>::Abort {
        std::thread([work, done] {
            try {
                done.resolve(work());
            } catch (...) {
                done.fail(std::current_exception());
            }
        }).detach();
        return nullptr;
    });
}

Task<std::optional<std::int32_t>> runProgram(Path executable, std::vector<std::string> arguments,
                                             std::chrono::milliseconds timeout) {
    // The time-out runs on a clock of its own thread, whatever clock the caller's executor
    // keeps; the answer comes back on the caller's executor.
    static WorkerExecutor* const programs = new WorkerExecutor("korvel-programs");
    Executor& caller = co_await currentExecutor();
    co_await switchTo(*programs);
    auto run = Subprocess::run(std::move(executable), std::move(arguments), timeout, Subprocess::spawnChild);
    auto status = co_await std::move(run);
    co_await switchTo(caller);
    co_return status;
}

// How long a program the application asks something may take, and how much of what it
// writes is kept: a stopped sound server or user manager must not hold the caller, nor a
// runaway program fill its memory.
constexpr std::chrono::seconds kProgramLimit{5};
constexpr std::size_t kProgramOutputLimit = 16u << 20;

struct ProgramRun {
    std::optional<std::int32_t> status;  // none: it did not start, a signal ended it or it ran out of time
    std::string out;                     // its first kProgramOutputLimit bytes
    bool late = false;                   // killed at the time limit
};

// The output and exit status of a program, waited for on this thread for at most `limit`;
// a program still running then is killed.
ProgramRun runHere(const std::string& program, const std::vector<std::string>& arguments,
                   std::chrono::milliseconds limit) {
    ProgramRun run;
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return run;
    pid_t pid = spawnQuietly(program, arguments, pipe[1]);
    ::close(pipe[1]);
    if (pid < 0) {
        ::close(pipe[0]);
        return run;
    }
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.late = true;
            break;
        }
        pollfd ready{pipe[0], POLLIN, 0};
        const int r = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        if (r == 0) continue;
        const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        // Past the limit the rest is read and dropped, so the program never blocks on a full pipe.
        const std::size_t room = kProgramOutputLimit - std::min(run.out.size(), kProgramOutputLimit);
        run.out.append(buffer, std::min(room, static_cast<std::size_t>(n)));
    }
    ::close(pipe[0]);
    if (run.late) {
        ::kill(pid, SIGKILL);
        (void)await(pid, std::nullopt);
        return run;
    }
    // The output ended: the program is ending; what is left of the limit bounds the wait.
    const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now()),
                               std::chrono::milliseconds(1));
    run.status = await(pid, left);
    return run;
}

// A limit as a log line says it: "5 s", "250 ms".
std::string spanText(std::chrono::milliseconds span) {
    if (span.count() % 1000 == 0) return std::to_string(span.count() / 1000) + " s";
    return std::to_string(span.count()) + " ms";
}

Task<std::optional<std::string>> programOutput(std::string executable, std::vector<std::string> arguments,
                                               std::chrono::milliseconds limit) {
    auto run = offThread<std::optional<std::string>>([executable, arguments, limit]() -> std::optional<std::string> {
        ProgramRun done = runHere(executable, arguments, limit);
        if (done.late) {
            appLog("korvel: " + executable + " didn't answer within " + spanText(limit));
            return std::nullopt;
        }
        return std::move(done.out);
    });
    co_return co_await std::move(run);
}

ServiceStatus unitStatus(const std::string& unit, std::chrono::milliseconds limit) {
    auto [status, out, late] = runHere("systemctl", {"--user", "is-enabled", unit}, limit);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    if (out == "enabled" || out == "enabled-runtime" || out == "linked" || out == "alias") return ServiceStatus::enabled;
    // No answer at all (no user manager running) counts as no unit.
    if (out == "not-found" || !status || out.empty()) return ServiceStatus::notFound;
    return ServiceStatus::notRegistered;
}

void unitCommand(std::vector<std::string> verb, const std::optional<std::string>& unit, std::chrono::milliseconds limit) {
    std::vector<std::string> arguments{"--user"};
    arguments.insert(arguments.end(), verb.begin(), verb.end());
    if (unit) arguments.push_back(*unit);
    auto [status, out, late] = runHere("systemctl", arguments, limit);
    std::string command = "systemctl";
    for (const auto& a : arguments) command += " " + a;
    if (late) throw SystemFailure(command + " didn't answer in time");
    if (status != 0) throw SystemFailure(command + " failed");
}

// The user's home folder, as the session names it.
Path sessionHome() {
    const char* home = std::getenv("HOME");
    return Path(home && *home ? home : "/");
}

// Where the user's own units live: the user's config folder's systemd/user.
Path userUnit(const std::string& unit) {
    // The name is ours, but a path never comes from a name unchecked.
    if (unit.empty() || unit.find('/') != std::string::npos || unit.starts_with(".") || !unit.ends_with(".service"))
        throw SystemFailure("not a unit name: " + unit);
    return platform::files::config_home(sessionHome()) / "systemd" / "user" / unit;
}

// A unit file's text as it is; none when there is none, it cannot be read or it is past
// 64 KiB (no unit of ours is that long).
std::optional<std::string> unitText(const Path& file) {
    constexpr std::size_t kMost = 64 * 1024;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(kMost + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad() || static_cast<std::size_t>(in.gcount()) > kMost) return std::nullopt;
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

// Writes a file others read (a unit, an autostart entry) whole in its folder, made when
// missing; `what` names it in the failure.
void installWhole(const Path& file, const std::string& text, const std::string& what) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) throw SystemFailure("the " + what + "'s folder could not be made: " + ec.message());
    WholeFileOptions readable;
    readable.mode = 0644;
    if (auto failure = write_whole_file(file, text, readable))
        throw SystemFailure("the " + what + " could not be written: " + failure->text());
}

Path autostartPath() { return platform::files::config_home(sessionHome()) / "autostart" / "korvel.desktop"; }

ProcessLook lookAt(std::int32_t pid) {
    if (pid <= 0) return ProcessLook::unknown();
    const std::string dir = "/proc/" + std::to_string(pid);
    if (auto path = platform::process::executable_of(pid)) {
        // A replaced executable reads as "<path> (deleted)": the process still runs it.
        if (path->ends_with(" (deleted)")) path->resize(path->size() - 10);
        return ProcessLook::running(*path);
    }
    if (::access(dir.c_str(), F_OK) != 0 && errno == ENOENT) return ProcessLook::gone();
    return ProcessLook::unknown();
}

Task<HttpExchange> send(HttpRequest request) {
    auto exchange = qtTransport(std::move(request));
    co_return co_await std::move(exchange);
}

}  // namespace

namespace {

// Installs `unit` (its text, when given) for the user's service manager and enables it.
void registerUnit(const std::string& unit, const std::optional<std::string>& text, std::chrono::milliseconds limit) {
    const Path file = userUnit(unit);
    const std::optional<std::string> there = unitText(file);
    if (text && there != text) {
        installWhole(file, *text, "unit");
        try {
            unitCommand({"daemon-reload"}, std::nullopt, limit);
            unitCommand({"enable"}, unit, limit);
            // A daemon that a left-over unit started runs what that unit said:
            // the rewritten one's takes its place.
            if (there) unitCommand({"try-restart"}, unit, limit);
        } catch (...) {
            // No user manager took it: no unit stays behind for a later one to find.
            std::error_code ec;
            std::filesystem::remove(file, ec);
            throw;
        }
        if (there) appLog("korvel: " + unit + " ran something else; it was written again");
        return;
    }
    unitCommand({"enable"}, unit, limit);
}

// Stops and disables `unit` and removes the file this application installed for it.
void unregisterUnit(const std::string& unit, std::chrono::milliseconds limit) {
    // Disabling alone leaves the unit running: the daemon stops with its unit.
    std::exception_ptr failed;
    try {
        unitCommand({"disable", "--now"}, unit, limit);
    } catch (...) {
        failed = std::current_exception();
    }
    // The unit this application installed goes with it, whatever the manager said.
    std::error_code ec;
    if (std::filesystem::remove(userUnit(unit), ec) && !failed) {
        try {
            unitCommand({"daemon-reload"}, std::nullopt, limit);
        } catch (const SystemFailure& failure) {
            appLog(std::string("korvel: ") + failure.what());
        }
    }
    if (failed) std::rethrow_exception(failed);
}

// Programs this application runs or starts, each within `limit`.
void processCalls(LiveEffects::Calls& c, std::chrono::milliseconds limit) {
    c.runProgram = runProgram;
    c.programOutput = [limit](std::string executable, std::vector<std::string> arguments) {
        return programOutput(std::move(executable), std::move(arguments), limit);
    };
    c.startZov = [](Path executable, std::vector<std::string> arguments) {
        auto child = startWatchedChild(executable, arguments, [](bool signalled, int code) {
            appLog("korvel: zov exited (" + (signalled ? signal_text(code) : "exit status: " + std::to_string(code)) + ")");
        });
        return StartedChild{child->pid(), child};
    };
    c.startRelauncher = [] {
        // Waits for this process to end, then opens the application again. The path
        // reaches the shell as an argument, never as part of its script.
        auto self = platform::process::self_executable();
        if (!self) throw SystemFailure("the application's own path cannot be read");
        std::string script = "while kill -0 " + std::to_string(::getpid()) +
                             " 2>/dev/null; do sleep 0.2; done; exec \"$0\"";
        if (auto error = platform::process::spawn_detached("/bin/sh", {"-c", script, *self}))
            throw SystemFailure(*error);
    };
}

// The desktop's sound settings and its music player on the bus at `musicBus`.
void desktopCalls(LiveEffects::Calls& c, const std::optional<std::string>& musicBus) {
    c.soundSettings = []() -> std::optional<std::string> {
        const auto& here = platform::desktop::soundSettingsHere();
        return here ? std::optional<std::string>(here->title) : std::nullopt;
    };
    c.openSoundSettings = [] {
        const auto& here = platform::desktop::soundSettingsHere();
        if (!here) return false;
        if (auto error = platform::desktop::openSoundSettings(*here)) {
            appLog("korvel: the sound settings did not open: " + *error);
            return false;
        }
        return true;
    };
    c.launchMusic = [] { launchDesktopMusic(); };
    c.musicState = [musicBus]() -> Task<std::optional<MusicState>> {
        auto read = offThread<std::optional<MusicState>>([musicBus] { return desktopMusicState(musicBus); });
        co_return co_await std::move(read);
    };
    c.followMusic = [musicBus](std::function<void()> changed) -> std::shared_ptr<void> {
        return followDesktopMusic(std::move(changed), musicBus);
    };
    c.pauseMusic = [musicBus]() -> Task<bool> {
        auto pause = offThread<bool>([musicBus] { return pauseDesktopMusic(musicBus); });
        co_return co_await std::move(pause);
    };
    c.playingMusic = [musicBus]() -> Task<std::vector<std::string>> {
        auto names = offThread<std::vector<std::string>>([musicBus] { return playingDesktopMusic(musicBus); });
        co_return co_await std::move(names);
    };
}

// The daemon's user unit and the application's login item.
void serviceCalls(LiveEffects::Calls& c, std::chrono::milliseconds limit) {
    c.agentStatus = [limit](std::string unit) -> Task<ServiceStatus> {
        auto read = offThread<ServiceStatus>([unit, limit] { return unitStatus(unit, limit); });
        co_return co_await std::move(read);
    };
    c.registerAgent = [limit](std::string unit, std::optional<std::string> text) -> Task<void> {
        auto work = offThread<bool>([unit, text, limit] {
            registerUnit(unit, text, limit);
            return true;
        });
        co_await std::move(work);
    };
    c.unregisterAgent = [limit](std::string unit) -> Task<void> {
        auto work = offThread<bool>([unit, limit] {
            unregisterUnit(unit, limit);
            return true;
        });
        co_await std::move(work);
    };
    c.loginItemStatus = [] {
        std::error_code ec;
        return std::filesystem::exists(autostartPath(), ec) ? ServiceStatus::enabled : ServiceStatus::notRegistered;
    };
    c.registerLoginItem = [] {
        auto self = platform::process::self_executable();
        if (!self) throw SystemFailure("the application's own path cannot be read");
        installWhole(autostartPath(), autostartEntry(*self), "autostart entry");
    };
    c.unregisterLoginItem = [] {
        std::error_code ec;
        std::filesystem::remove(autostartPath(), ec);
        if (ec) throw std::system_error(ec);
    };
}

// The table whose programs get `limit` each, its music player on the bus at `musicBus`
// (none: the session's).
LiveEffects::Calls linuxCalls(std::chrono::milliseconds limit, std::optional<std::string> musicBus = std::nullopt) {
    LiveEffects::Calls c = LiveEffects::inertCalls();
    processCalls(c, limit);
    desktopCalls(c, musicBus);
    serviceCalls(c, limit);
    c.zipFolder = [](Path folder, Path archive) { zipFolder(folder, archive); };
    c.process = lookAt;
    c.send = send;
    c.fetchPage = [](std::string url) { return fetchPage(std::move(url), PagePolicy::spotify(), qtTransport); };
    return c;
}

}  // namespace

const LiveEffects& LiveEffects::system() {
    static const LiveEffects table(linuxCalls(kProgramLimit));
    return table;
}

LiveEffects LiveEffects::system(std::chrono::milliseconds programLimit) {
    return LiveEffects(linuxCalls(std::clamp(programLimit, std::chrono::milliseconds(1),
                                             std::chrono::milliseconds(kProgramLimit))));
}

LiveEffects LiveEffects::system(std::chrono::milliseconds programLimit, std::string musicBus) {
    return LiveEffects(linuxCalls(std::clamp(programLimit, std::chrono::milliseconds(1),
                                             std::chrono::milliseconds(kProgramLimit)),
                                  std::move(musicBus)));
}

}  // namespace korvel::app
