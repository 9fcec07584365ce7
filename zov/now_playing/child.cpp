/*
 * Starts a child process with its standard streams redirected, reports a failed start as an error
 * text, and ends and reaps the child. `spawn` makes all pipes before forking and learns through an
 * extra pipe whether the exec worked, so a returned `Child` stands for a program that really
 * started. From then on the object owns the process and the descriptors, and `reaped_` records
 * that the process id must no longer be used.
 */
#include "zov/now_playing/child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <unicode/unistr.h>

#include <cstring>
#include <utility>

#include "base/status_text.h"

extern char** environ;

namespace zov::now_playing {

namespace {

// `from` as the child's descriptor `to`, kept open across exec (dup2 onto itself would
// leave the close-on-exec flag set). Async-signal-safe.
bool onto(int from, int to) {
    if (from == to) return ::fcntl(to, F_SETFD, 0) == 0;
    return ::dup2(from, to) >= 0;
}

}  // namespace

std::variant<Child, std::string> Child::spawn(const std::string& program, const std::vector<std::string>& args,
                                              Errors errors, Input input) {
    // Everything the child needs is made before the fork: between fork and exec a child
    // of a threaded process may only make async-signal-safe calls.
    std::vector<std::string> owned;
    owned.reserve(args.size() + 1);
    owned.push_back(program);
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `owned`, which must not change or go away before the
    // exec.
    for (std::string& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return std::string(std::strerror(errno));
    int error_ends[2] = {-1, -1};
    if (errors == Errors::piped && ::pipe2(error_ends, O_CLOEXEC) != 0) {
        // Saved first, since `close` may overwrite errno.
        const int error = errno;
        ::close(pipe_ends[0]);
        ::close(pipe_ends[1]);
        return std::string(std::strerror(error));
    }
    int input_ends[2] = {-1, -1};
    if (input == Input::piped && ::pipe2(input_ends, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(pipe_ends[0]);
        ::close(pipe_ends[1]);
        for (int end : error_ends)
            if (end >= 0) ::close(end);
        return std::string(std::strerror(error));
    }
    // The flag belongs to the write end alone; the child's reads from the other end still block.
    if (input_ends[1] >= 0) (void)::fcntl(input_ends[1], F_SETFL, O_NONBLOCK);
    // Closes the input pipe as well. Each closed end becomes -1, so ends closed earlier are
    // skipped and no descriptor is closed twice.
    auto close_error_ends = [&] {
        for (int* ends : {error_ends, input_ends})
            for (int i = 0; i < 2; ++i)
                if (ends[i] >= 0) ::close(std::exchange(ends[i], -1));
    };
    // The child writes its errno here when it cannot be made or run; a successful exec
    // closes it empty.
    int failed_ends[2];
    if (::pipe2(failed_ends, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(pipe_ends[0]);
        ::close(pipe_ends[1]);
        close_error_ends();
        return std::string(std::strerror(error));
    }
    // Taken before the fork for the child to compare with: if the parent died before `prctl` took
    // effect, no death signal would come, but `getppid` would already differ.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child ends with the thread that started it: a daemon killed outright leaves
        // no adapter behind holding what it inherited.
        int error = 0;
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) error = errno;
        else if (::getppid() != parent) error = ESRCH;  // the parent is gone already
        if (error == 0) {
            const int null = input_ends[0] >= 0 ? input_ends[0] : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (null < 0 || !onto(null, 0) || !onto(pipe_ends[1], 1) || (error_ends[1] >= 0 && !onto(error_ends[1], 2)))
                error = errno;
            else {
                ::execve(program.c_str(), argv.data(), environ);
                // Reached only when the exec failed, as a successful one doesn't return.
                error = errno;
            }
        }
        [[maybe_unused]] const ssize_t told = ::write(failed_ends[1], &error, sizeof error);
        ::_exit(127);
    }
    const int fork_error = errno;
    ::close(pipe_ends[1]);
    ::close(failed_ends[1]);
    // The parent must drop its copies of the child's ends. While it held the write end of the
    // error pipe, reading that pipe would never come to an end.
    if (error_ends[1] >= 0) ::close(std::exchange(error_ends[1], -1));
    if (input_ends[0] >= 0) ::close(std::exchange(input_ends[0], -1));
    if (pid < 0) {
        ::close(pipe_ends[0]);
        ::close(failed_ends[0]);
        close_error_ends();
        return std::string(std::strerror(fork_error));
    }
    int error = 0;
    ssize_t got;
    // Blocks until the child has either started the program or failed. A successful exec closes
    // the pipe and gives 0 bytes; a missing program gives a whole int holding ENOENT. This needs
    // the parent's own write end closed first, or the read would never return.
    do got = ::read(failed_ends[0], &error, sizeof error);
    while (got < 0 && errno == EINTR);
    ::close(failed_ends[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
        ::close(pipe_ends[0]);
        close_error_ends();
        int status = 0;
        // The failed child still has to be reaped, or it would stay behind as a zombie.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return std::string(std::strerror(error));
    }
    return Child(pid, pipe_ends[0], error_ends[0], input_ends[1]);
}

// The source is left with -1 everywhere, so its destructor closes and kills nothing.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      output_(std::exchange(other.output_, -1)),
      errors_(std::exchange(other.errors_, -1)),
      input_(std::exchange(other.input_, -1)),
      reaped_(other.reaped_) {}

Child::~Child() {
    close_input();
    close_output();
    if (errors_ >= 0) ::close(errors_);
    // Killing comes first, because waiting for a child that keeps running would block the
    // destructor.
    if (pid_ > 0 && !reaped_) {
        kill();
        wait();
    }
}

void Child::close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
}

void Child::close_output() {
    if (output_ >= 0) ::close(output_);
    output_ = -1;
}

void Child::kill() {
    // Once reaped, the process id may belong to another process, so it is not signalled any more.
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
    return korvel::wait_status_text(status);
}

std::optional<std::string> Child::try_wait() {
    if (reaped_ || pid_ <= 0) return std::string();
    int status = 0;
    const pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == 0) return std::nullopt;
    // `reaped_` stays false here, so the caller can still `kill` and `wait`, as `Adapter::run`
    // does.
    if (got < 0) return std::string();
    reaped_ = true;
    return korvel::wait_status_text(status);
}

std::string utf8_replaced(std::string_view bytes) {
    std::string out;
    // The text goes to UTF-16 and back; the first conversion is what puts U+FFFD in place of
    // invalid sequences.
    icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size()))).toUTF8String(out);
    return out;
}

}  // namespace zov::now_playing
