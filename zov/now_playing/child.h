#pragma once
// A child process whose standard output the daemon reads: standard input from the
// null device or a pipe the daemon writes (never blocking on it), standard output to a pipe, standard error the daemon's own or a second
// pipe. Started through no shell; the pipes' ends are closed on exec elsewhere, so no
// other child keeps them open. The child is killed when the thread that started it ends, so
// it never outlives the daemon: the thread that spawns a child must wait for it.

#include <sys/types.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zov::now_playing {

class Child {
public:
    // Where the child's standard error goes: the daemon's own, or a pipe read through
    // `errors()`.
    enum class Errors { inherited, piped };
    // Where its standard input comes from: the null device, or a pipe written through
    // `input()`.
    enum class Input { none, piped };

    // Starts `program` with `args` (not including the program), or the system's error.
    static std::variant<Child, std::string> spawn(const std::string& program, const std::vector<std::string>& args,
                                                  Errors errors = Errors::inherited, Input input = Input::none);

    Child(Child&& other) noexcept;
    Child& operator=(Child&&) = delete;
    Child(const Child&) = delete;
    ~Child();  // closes the output; a child still running is killed and waited for

    pid_t pid() const { return pid_; }
    // The read end of the child's standard output; -1 once closed.
    int output() const { return output_; }
    // The read end of its standard error when piped; -1 otherwise. Closed with the child.
    int errors() const { return errors_; }
    // The write end of its standard input when piped (writes never block); -1 otherwise.
    int input() const { return input_; }
    void close_input();
    void close_output();
    // SIGKILL; an error (the child ended already) is ignored.
    void kill();
    // Waits for the child to end: "exit status: N", "signal: N (NAME)" or the error.
    std::string wait();
    // Without waiting: the same words once it ended, none while it runs, or the error
    // of asking as an empty text.
    std::optional<std::string> try_wait();

private:
    Child(pid_t pid, int output, int errors, int input) : pid_(pid), output_(output), errors_(errors), input_(input) {}
    pid_t pid_ = -1;
    int output_ = -1;
    int errors_ = -1;
    int input_ = -1;
    bool reaped_ = false;
};

// Cuts what a file descriptor gives into lines: a line ends at a line feed, which is
// removed; each line is decoded as UTF-8 with invalid sequences replaced. A line longer
// than `max_line` bytes (0: no limit) is handed on in pieces of that length.
class LineSplitter {
public:
    explicit LineSplitter(std::size_t max_line = 0) : max_line_(max_line) {}
    // One read of up to 8192 bytes, handing on the lines it completes. False at the end,
    // at a read error, and when a descriptor that does not block has nothing now.
    template <class OnLine>
    bool read_once(int fd, OnLine&& on_line);
    // Hands on a last line that has no line feed.
    template <class OnLine>
    void finish(OnLine&& on_line);

private:
    std::size_t max_line_;
    std::string pending_;
};

// Reads a file descriptor line by line through an 8192-byte buffer, as `LineSplitter`
// cuts it; a last line without a line feed is handed on too. Returns at the end or at
// the first read error.
template <class OnLine>
void read_lines(int fd, OnLine&& on_line);

// Reads a child's standard output line by line as `read_lines` does and, meanwhile, the
// lines of its piped standard error through `error_lines`, so that neither pipe fills
// while the other is read. Returns at the output's end or first read error; what the
// child writes to its standard error after that is left for `drain_lines`.
template <class OnLine, class OnError>
void read_lines(int fd, OnLine&& on_line, int errors, LineSplitter& error_lines, OnError&& on_error);

// Hands on the lines `fd` holds now without waiting for more, then a last line without a
// line feed. For a child's standard error once the child has ended.
template <class OnLine>
void drain_lines(int fd, LineSplitter& lines, OnLine&& on_line);

// Invalid UTF-8 sequences replaced by U+FFFD.
std::string utf8_replaced(std::string_view bytes);

}  // namespace zov::now_playing

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace zov::now_playing {

template <class OnLine>
bool LineSplitter::read_once(int fd, OnLine&& on_line) {
    char buffer[8192];
    ssize_t n;
    do n = ::read(fd, buffer, sizeof buffer);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = pending_.find('\n', start);
        const std::size_t length = end == std::string::npos ? pending_.size() - start : end - start;
        // A line over the limit goes in pieces; one still open, once it reaches it.
        if (max_line_ != 0 && (end == std::string::npos ? length >= max_line_ : length > max_line_)) {
            on_line(utf8_replaced(std::string_view(pending_).substr(start, max_line_)));
            start += max_line_;
            continue;
        }
        if (end == std::string::npos) break;
        on_line(utf8_replaced(std::string_view(pending_).substr(start, length)));
        start = end + 1;
    }
    pending_.erase(0, start);
    return true;
}

template <class OnLine>
void LineSplitter::finish(OnLine&& on_line) {
    if (!pending_.empty()) on_line(utf8_replaced(pending_));
    pending_.clear();
}

template <class OnLine>
void read_lines(int fd, OnLine&& on_line) {
    LineSplitter lines;
    while (lines.read_once(fd, on_line)) {
    }
    lines.finish(on_line);
}

template <class OnLine, class OnError>
void read_lines(int fd, OnLine&& on_line, int errors, LineSplitter& error_lines, OnError&& on_error) {
    if (errors < 0) return read_lines(fd, on_line);
    LineSplitter lines;
    pollfd watched[2] = {{fd, POLLIN, 0}, {errors, POLLIN, 0}};
    for (;;) {
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // A descriptor at its end is no longer watched (poll skips negative ones).
        if (watched[1].revents != 0 && !error_lines.read_once(errors, on_error)) watched[1].fd = -1;
        if (watched[0].revents != 0 && !lines.read_once(fd, on_line)) break;
    }
    lines.finish(on_line);
}

template <class OnLine>
void drain_lines(int fd, LineSplitter& lines, OnLine&& on_line) {
    if (fd < 0) return;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0)
        while (lines.read_once(fd, on_line)) {
        }
    lines.finish(on_line);
}

}  // namespace zov::now_playing
