#include "zov/now_playing/child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <unicode/unistr.h>

#include <cstring>
#include <utility>

extern char** environ;

namespace zov::now_playing {

std::variant<Child, std::string> Child::spawn(const std::string& program, const std::vector<std::string>& args) {
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return std::string(std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
    std::vector<std::string> owned;
    owned.reserve(args.size() + 1);
    owned.push_back(program);
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    if (error != 0) {
        ::close(pipe_ends[0]);
        return std::string(std::strerror(error));
    }
    return Child(pid, pipe_ends[0]);
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), output_(std::exchange(other.output_, -1)), reaped_(other.reaped_) {}

Child::~Child() {
    close_output();
    if (pid_ > 0 && !reaped_) {
        kill();
        wait();
    }
}

void Child::close_output() {
    if (output_ >= 0) ::close(output_);
    output_ = -1;
}

void Child::kill() {
    if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);
}

std::string Child::wait() {
    if (reaped_ || pid_ <= 0) return "no child to wait for";
    int status = 0;
    for (;;) {
        const pid_t got = ::waitpid(pid_, &status, 0);
        if (got == pid_) break;
        if (got < 0 && errno == EINTR) continue;
        reaped_ = true;  // nothing left to wait for
        return std::strerror(errno);
    }
    reaped_ = true;
    return status_words(status);
}

std::optional<std::string> Child::try_wait() {
    if (reaped_ || pid_ <= 0) return std::string();
    int status = 0;
    const pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == 0) return std::nullopt;
    if (got < 0) return std::string();
    reaped_ = true;
    return status_words(status);
}

std::string status_words(int status) {
    if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const char* abbrev = ::sigabbrev_np(sig);
        return "signal: " + std::to_string(sig) + (abbrev ? std::string(" (SIG") + abbrev + ")" : std::string());
    }
    return "wait status: " + std::to_string(status);
}

std::string utf8_replaced(std::string_view bytes) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size()))).toUTF8String(out);
    return out;
}

}  // namespace zov::now_playing
