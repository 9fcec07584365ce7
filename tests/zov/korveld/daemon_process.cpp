/*
 * Forks and execs korveld as a child of the test, then follows it through a pipe for its standard
 * output, a log file for its standard error, and waitpid for its end. Output arrives only when
 * some method drains the pipe into one growing string, so the waits for the listening line and for
 * the end both drain as they poll. The port is known once the listening line has been parsed, and
 * the end status is kept once the child has been reaped. The destructor kills and reaps a child
 * whose end was not yet seen. Small helpers read and write files, poll a condition and describe a
 * process's state.
 */
#include "tests/zov/korveld/daemon_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/machine_load.h"
#include "tests/support/proc_text.h"

extern char** environ;

namespace korvel::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// None means the file could not be opened; a file that opens but whose size cannot be had gives an
// empty string.
std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // One read of the whole file: copying a stream buffer into a string stream takes
    // seconds for the daemon's own binary.
    std::string content;
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (!error) {
        content.resize(size);
        in.read(content.data(), static_cast<std::streamsize>(size));
        // The file may shrink between the size query and the read, so the string is cut to the
        // bytes that really came.
        content.resize(static_cast<std::size_t>(in.gcount()));
    }
    return content;
}

void write_file(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string run_state(pid_t pid) {
    // After the name, which may hold spaces and parentheses: the state, then the user
    // and system clock ticks as the 12th and 13th fields.
    const std::string stat = proc_text("/proc/" + std::to_string(pid) + "/stat", 4096);
    // The last parenthesis is the one to find, as the name itself may contain some.
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos) return "its state unknown";
    std::istringstream fields(stat.substr(name_end + 1));
    std::string state, field;
    fields >> state;
    // Skips the ten fields between the state and the two tick counts. At 100 ticks a second, 250
    // user and 50 system ticks print as 3 s.
    for (int i = 0; i < 10; ++i) fields >> field;
    long user = 0, system = 0;
    fields >> user >> system;
    std::ostringstream text;
    text << "in state " << state << " with " << static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK))
         << " s of processor time";
    return text.str();
}

bool eventually(const std::function<bool()>& ready, std::chrono::seconds deadline) {
    auto until = Clock::now() + deadline;
    // The condition is tested before the clock, so it runs at least once even with a deadline of
    // zero.
    while (!ready()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::unique_ptr<DaemonProcess> DaemonProcess::start(const std::vector<std::string>& args, const EnvChanges& env) {
    return start_from(KORVELD_PATH, args, env);
}

std::unique_ptr<DaemonProcess> DaemonProcess::start_from(const fs::path& program, const std::vector<std::string>& args,
                                                         const EnvChanges& env) {
    std::unique_ptr<DaemonProcess> process(new DaemonProcess());
    process->owned_logs_ = std::make_unique<TempFolder>();
    process->logs_ = process->owned_logs_.get();
    const std::string stderr_path = (process->logs_->path() / "stderr").string();

    // These strings own the bytes that argv and envp point into, so neither vector may change once
    // the pointers are taken. All of it is built before the fork, which leaves the child only
    // system calls to make.
    std::vector<std::string> arg_text{program.string()};
    arg_text.insert(arg_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view item(*entry);
        bool changed = false;
        // Compares the whole name up to the equals sign: a change to "PATH" drops "PATH=/bin" but
        // keeps "PATHS=x". Inherited entries named in the changes are dropped here, and those with
        // a value are added back below.
        for (const auto& [name, value] : env) changed = changed || item.substr(0, item.find('=')) == name;
        if (!changed) env_text.emplace_back(item);
    }
    for (const auto& [name, value] : env) {
        if (value) env_text.push_back(name + "=" + *value);
    }
    std::vector<char*> argv, envp;
    for (auto& a : arg_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2];
    // Close-on-exec keeps other programs the test starts from holding the write end, which would
    // hide the end of output. The child's dup2 onto descriptor 1 yields a copy without that flag.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Taken before the fork so the child can tell whether its parent died before the death signal
    // was set; in that case the signal would never come.
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
        // The daemon ends with the test (the thread that started it): one killed by its
        // timeout would otherwise leave it running, recording into a folder nobody reads.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
        int err = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out[1], 1);
        ::dup2(err, 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // With the parent's write end closed, a read reports end of output once the child's side has
    // closed.
    process->pid_ = pid;
    process->stdout_fd_ = out[0];
    return process;
}

std::unique_ptr<DaemonProcess> DaemonProcess::start_listening(const fs::path& data,
                                                              const std::vector<std::string>& extra,
                                                              const EnvChanges& env) {
    // Port 0 has the system pick a free port, so the number must come from the listening line.
    std::vector<std::string> args{"--no-audio", "--port", "0", "--data", data.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    auto process = start(args, env);
    if (!process->wait_listening()) {
        ADD_FAILURE() << process->not_listening();
        return nullptr;
    }
    return process;
}

DaemonProcess::~DaemonProcess() {
    // Once the child has been reaped its pid may belong to another process, so it is signalled
    // only while no end is recorded.
    if (!ended_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (stdout_fd_ >= 0) ::close(stdout_fd_);
}

void DaemonProcess::drain_stdout(int timeout_ms) {
    // After end of output the descriptor is -1 and this returns at once, without waiting out the
    // timeout.
    if (stdout_fd_ < 0) return;
    pollfd entry{stdout_fd_, POLLIN, 0};
    if (::poll(&entry, 1, timeout_ms) <= 0) return;
    char chunk[4096];
    // One read of at most 4096 bytes per call; since poll reported the pipe ready, it does not
    // block.
    ssize_t n = ::read(stdout_fd_, chunk, sizeof chunk);
    if (n > 0) {
        stdout_.append(chunk, static_cast<std::size_t>(n));
    } else {
        ::close(stdout_fd_);
        stdout_fd_ = -1;
    }
}

std::optional<std::uint16_t> DaemonProcess::wait_listening(std::chrono::seconds deadline) {
    const std::string prefix = "zov listening on http://127.0.0.1:";
    const auto began = Clock::now();
    const auto until = began + deadline;
    for (;;) {
        // Past the deadline, one last look at what came without waiting: a test held up
        // longer than the bound (a machine that stalled) still sees a line written in time.
        const bool last = Clock::now() >= until;
        auto at = stdout_.find(prefix);
        // The line must be complete before the port is parsed: with "80" read and "80\n" still to
        // come, port 8080 would be taken as 80.
        if (at == std::string::npos || stdout_.find('\n', at) == std::string::npos) {
            drain_stdout(last ? 0 : 50);
            at = stdout_.find(prefix);
        }
        waited_ = Clock::now() - began;
        if (at != std::string::npos && stdout_.find('\n', at) != std::string::npos) {
            port_ = static_cast<std::uint16_t>(std::stoul(stdout_.substr(at + prefix.size())));
            return port_;
        }
        // A closed pipe can bring no more text, so the wait ends before its deadline.
        if (last || stdout_fd_ < 0) return std::nullopt;
    }
}

std::string DaemonProcess::not_listening() {
    std::ostringstream text;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(waited_);
    text << "korveld printed no listening line in " << waited.count() / 1000.0 << " s of waiting";
    // A daemon that closed its standard output is on its way out: a moment to see how.
    const auto ended = wait_ended(std::chrono::seconds(stdout_fd_ < 0 ? 5 : 0));
    if (!ended)
        text << "; it still runs, " << run_state(pid_) << "\n" << machine_load();
    else if (ended->exited)
        text << "; it exited with status " << ended->status;
    else
        text << "; it was ended by signal " << ended->status;
    text << "\nits standard output:\n" << stdout_text() << "\nits standard error:\n" << stderr_text();
    return text.str();
}

std::optional<Ended> DaemonProcess::wait_ended(std::chrono::seconds deadline) {
    // A reaped child cannot be waited for again, so later calls answer from the stored result.
    if (ended_) return ended_;
    auto until = Clock::now() + deadline;
    for (;;) {
        int status = 0;
        // Without WUNTRACED a child held by SIGSTOP is not reported, so it still counts as
        // running.
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // An exit with status 3 gives {true, 3}; a death by SIGKILL gives {false, 9}.
            ended_ = WIFEXITED(status) ? Ended{true, WEXITSTATUS(status)} : Ended{false, WTERMSIG(status)};
            return ended_;
        }
        if (Clock::now() > until) return std::nullopt;
        // Draining goes on during the wait because a daemon blocked on a full pipe could never
        // reach its exit.
        drain_stdout(20);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void DaemonProcess::signal(int number) { ::kill(pid_, number); }

::testing::AssertionResult DaemonProcess::stop(std::chrono::seconds deadline) {
    signal(SIGTERM);
    const auto ended = wait_ended(deadline);
    if (!ended) return ::testing::AssertionFailure() << "korveld did not end after SIGTERM; its standard error:\n" << stderr_text();
    // The daemon has to handle SIGTERM and exit with 0; dying from the signal itself gives {false,
    // 15} and fails.
    if (!ended->exited || ended->status != 0) {
        return ::testing::AssertionFailure() << "korveld " << (ended->exited ? "exited with status " : "ended by signal ")
                                             << ended->status << "; its standard error:\n" << stderr_text();
    }
    return ::testing::AssertionSuccess();
}

std::string DaemonProcess::stdout_text() {
    drain_stdout(0);
    return stdout_;
}

std::string DaemonProcess::stderr_text() const {
    // Read afresh from the file on each call, so it also works after the daemon has ended, for as
    // long as this object keeps the folder.
    return read_file(logs_->path() / "stderr").value_or("");
}

}  // namespace korvel::testing
