#include "app/system/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

extern char** environ;

namespace korvel::app {

pid_t spawnQuietly(const std::string& program, const std::vector<std::string>& arguments, int outFd) {
    // A path that names no executable fails here, the same whether or not the C library
    // reports a failed exec itself.
    if (program.find('/') != std::string::npos && ::access(program.c_str(), X_OK) != 0) return -1;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (outFd >= 0)
        ::posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    else
        ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return pid;
}

namespace {

// Through the system calls themselves: the C library's declarations of these lack C
// linkage in C++ on some versions.
int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); }
int pidfdSignal(int fd, int number) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, number, nullptr, 0u)); }

class PidfdChild final : public ChildProcess {
public:
    PidfdChild(pid_t pid, int fd, Ended ended) : pid_(pid), fd_(fd), ended_(std::move(ended)) {}

    pid_t pid() const override { return pid_; }
    bool running() const override { return running_.load(); }
    void signal(int number) override {
        std::lock_guard guard(lock_);
        // The pidfd stays open until the child is reaped, so it names this child only.
        if (running_.load() && fd_ >= 0) pidfdSignal(fd_, number);
    }
    void clearTerminationHandler() override {
        std::lock_guard guard(lock_);
        ended_ = nullptr;
    }

    // The watcher: waits for the end, reaps, tells the handler.
    void watch() {
        pollfd p{fd_, POLLIN, 0};
        while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
        siginfo_t info{};
        while (::waitid(P_PIDFD, static_cast<id_t>(fd_), &info, WEXITED) < 0 && errno == EINTR) {
        }
        Ended ended;
        {
            std::lock_guard guard(lock_);
            ended = std::move(ended_);
        }
        // Told before it counts as ended, so whoever sees it ended sees it told. A signal
        // meanwhile reaches nothing: the pidfd names the reaped child.
        if (ended) ended(info.si_code != CLD_EXITED, info.si_status);
        std::lock_guard guard(lock_);
        running_.store(false);
        ::close(fd_);
        fd_ = -1;
    }

private:
    const pid_t pid_;
    std::mutex lock_;
    int fd_;                            // guarded by lock_
    Ended ended_;                       // guarded by lock_
    std::atomic<bool> running_{true};  // written under lock_
};

}  // namespace

std::shared_ptr<ChildProcess> startWatchedChild(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments, ChildProcess::Ended ended) {
    pid_t pid = spawnQuietly(program.string(), arguments);
    if (pid < 0) throw std::system_error(errno, std::generic_category(), "starting " + program.string());
    // Nobody else reaps our children, so the id names this child until we wait for it.
    int fd = pidfdOpen(pid);
    if (fd < 0) {
        int error = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        throw std::system_error(error, std::generic_category(), "watching " + program.string());
    }
    auto child = std::make_shared<PidfdChild>(pid, fd, std::move(ended));
    std::thread([child] { child->watch(); }).detach();
    return child;
}

}  // namespace korvel::app
