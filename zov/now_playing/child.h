#pragma once
// A child process whose standard output the daemon reads: standard input from the
// null device, standard output to a pipe, standard error the daemon's own. Started
// through no shell; the pipe's ends are closed on exec elsewhere, so no other child
// keeps the output open. The child is killed when the thread that started it ends, so
// it never outlives the daemon: the thread that spawns a child must wait for it.

#include <sys/types.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zov::now_playing {

class Child {
public:
    // Starts `program` with `args` (not including the program), or the system's error.
    static std::variant<Child, std::string> spawn(const std::string& program, const std::vector<std::string>& args);

    Child(Child&& other) noexcept;
    Child& operator=(Child&&) = delete;
    Child(const Child&) = delete;
    ~Child();  // closes the output; a child still running is killed and waited for

    pid_t pid() const { return pid_; }
    // The read end of the child's standard output; -1 once closed.
    int output() const { return output_; }
    void close_output();
    // SIGKILL; an error (the child ended already) is ignored.
    void kill();
    // Waits for the child to end: "exit status: N", "signal: N (NAME)" or the error.
    std::string wait();
    // Without waiting: the same words once it ended, none while it runs, or the error
    // of asking as an empty text.
    std::optional<std::string> try_wait();

private:
    Child(pid_t pid, int output) : pid_(pid), output_(output) {}
    pid_t pid_ = -1;
    int output_ = -1;
    bool reaped_ = false;
};

// How a wait status reads: "exit status: 3", "signal: 9 (SIGKILL)".
std::string status_words(int status);

// Reads a file descriptor line by line through an 8192-byte buffer: a line ends at a
// line feed, which is removed; a last line without one is handed on too; each line is
// decoded as UTF-8 with invalid sequences replaced. Returns at the end or at the first
// read error.
template <class OnLine>
void read_lines(int fd, OnLine&& on_line);

// Invalid UTF-8 sequences replaced by U+FFFD.
std::string utf8_replaced(std::string_view bytes);

}  // namespace zov::now_playing

#include <unistd.h>

#include <cerrno>

namespace zov::now_playing {

template <class OnLine>
void read_lines(int fd, OnLine&& on_line) {
    char buffer[8192];
    std::string pending;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
            on_line(utf8_replaced(std::string_view(pending).substr(start, end - start)));
        pending.erase(0, start);
    }
    if (!pending.empty()) on_line(utf8_replaced(pending));
}

}  // namespace zov::now_playing
