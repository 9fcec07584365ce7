#include "tests/platform/pipewire/bounded_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace korvel::testing {

namespace {

// What the caller and the keeper say over their socket, one byte each.
constexpr char kShellEnded = 'e';  // keeper: the shell has exited
constexpr char kLetGo = 'g';       // caller: the command ended in time; leave what it left running
constexpr char kEndAll = 'k';      // caller: end the command and all it started (so does a closed socket)

bool say(int socket, char word) { return ::send(socket, &word, 1, MSG_NOSIGNAL) == 1; }

// Sends SIGKILL to every child this process has now.
void kill_children() {
    const int list = ::open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
    if (list < 0) return;
    std::array<char, 512> chunk;
    pid_t pid = 0;
    ssize_t got;
    // "pid pid ... ", read in chunks that may split a number.
    while ((got = ::read(list, chunk.data(), chunk.size())) > 0 || (got < 0 && errno == EINTR))
        for (ssize_t i = 0; i < got; ++i) {
            if (chunk[i] >= '0' && chunk[i] <= '9') {
                pid = pid * 10 + (chunk[i] - '0');
            } else if (pid > 0) {
                ::kill(pid, SIGKILL);
                pid = 0;
            }
        }
    if (pid > 0) ::kill(pid, SIGKILL);
    ::close(list);
}

// Whether the shell has exited, leaving it to be reaped: until then its pid, and so its
// process group's, names none but it and its own.
bool has_exited(pid_t shell) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(shell), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid == shell;
    return errno == ECHILD;  // reaped already, which no one here does: gone all the same
}

// Ends the shell and everything it started. This process is their subreaper: whatever a
// killed process leaves (a child in another process group or session, a daemon's
// double fork) becomes a child of this one, which kills it in turn, so that once it has
// no children left to reap, none of them lives, not even as a zombie.
void end_every_descendant(pid_t shell) {
    ::kill(-shell, SIGKILL);  // the shell's own group at once
    for (;;) {
        kill_children();
        int status = 0;
        const pid_t reaped = ::waitpid(-1, &status, __WALL);
        if (reaped < 0 && errno == ECHILD) return;
    }
}

// The keeper: the subreaper of the shell that runs the command, which tells the caller
// when the shell has exited and, when told to (or when the caller is gone), ends the
// shell and all it started. Only system calls, being a fork of a process with threads.
[[noreturn]] void keep(const std::string& command, int out_write, int talk) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Children to wait for, whatever the caller chose: with SIGCHLD ignored the kernel
    // would reap them unseen, and the wait for the last of them end at once.
    struct sigaction waited{};
    waited.sa_handler = SIG_DFL;
    ::sigaction(SIGCHLD, &waited, nullptr);
    // vfork: the shell does no more than set up its standard output and exec.
    const pid_t shell = ::vfork();
    if (shell == 0) {
        ::setpgid(0, 0);
        ::dup2(out_write, STDOUT_FILENO);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(out_write);
    if (shell < 0) ::_exit(1);  // the caller hears the socket close: the command never ran
    const int shell_exit = static_cast<int>(::syscall(SYS_pidfd_open, shell, 0u));
    bool exited = false;
    for (;;) {
        std::array<pollfd, 2> waits{{{talk, POLLIN, 0}, {shell_exit, POLLIN, 0}}};
        const bool watched = !exited && shell_exit >= 0;
        // With no pidfd (an old kernel), the shell's end is looked for every 5 ms.
        const int ready = ::poll(waits.data(), watched ? 2 : 1, !exited && !watched ? 5 : -1);
        if (ready < 0 && errno != EINTR) break;
        if (!exited && has_exited(shell)) {
            exited = true;
            say(talk, kShellEnded);
        }
        if (waits[0].revents == 0) continue;
        char word = kEndAll;
        if (::recv(talk, &word, 1, 0) < 0 && errno == EINTR) continue;
        if (word != kLetGo) break;
        int status = 0;
        ::waitpid(shell, &status, 0);
        ::_exit(0);
    }
    end_every_descendant(shell);
    ::_exit(0);
}

// Waits up to `until` for the keeper to say the shell has exited.
bool shell_ends(int talk, std::chrono::steady_clock::time_point until) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd wait_for{talk, POLLIN, 0};
        const int ready = ::poll(&wait_for, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char word = 0;
        const ssize_t got = ::recv(talk, &word, 1, 0);
        if (got < 0 && errno == EINTR) continue;
        return got == 1 && word == kShellEnded;
    }
}

}  // namespace

std::optional<std::string> run_bounded(const std::string& command, std::chrono::milliseconds limit) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    int talk[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, talk) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return std::nullopt;
    }
    const pid_t keeper = ::fork();
    if (keeper == 0) {
        ::close(out[0]);
        ::close(talk[0]);
        keep(command, out[1], talk[1]);
    }
    ::close(out[1]);
    ::close(talk[1]);
    if (keeper < 0) {
        ::close(out[0]);
        ::close(talk[0]);
        return std::nullopt;
    }
    const auto until = std::chrono::steady_clock::now() + limit;
    std::string text;
    bool closed = false;  // every writer closed its end
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd wait_for{out[0], POLLIN, 0};
        const int ready = ::poll(&wait_for, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        std::array<char, 4096> chunk;
        const ssize_t got = ::read(out[0], chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            closed = got == 0;
            break;
        }
        text.append(chunk.data(), static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    // Its output closed, the command still has what is left of its time to end.
    const bool ended = closed && shell_ends(talk[0], until);
    say(talk[0], ended ? kLetGo : kEndAll);
    ::close(talk[0]);
    int status = 0;
    while (::waitpid(keeper, &status, 0) < 0 && errno == EINTR) {
    }
    if (ended) return text;
    return std::nullopt;
}

}  // namespace korvel::testing
