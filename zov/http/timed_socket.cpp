#include "zov/http/timed_socket.h"

#include <fcntl.h>

#include <cerrno>

namespace zov::http::wire {

void close_on_exec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

// Waits until the socket is ready for `events`; false, with `timed_out`, when it stays
// unready for `timeout`.
bool wait_ready(int fd, short events, std::chrono::milliseconds timeout, error_code& error) {
    pollfd entry{fd, events, 0};
    for (;;) {
        int n = ::poll(&entry, 1, static_cast<int>(timeout.count()));
        if (n > 0) return true;
        if (n == 0) {
            error = asio::error::timed_out;
            return false;
        }
        if (errno != EINTR) {
            error = error_code(errno, boost::system::system_category());
            return false;
        }
    }
}

bool would_block(const error_code& error) {
    return error == asio::error::would_block || error == asio::error::try_again;
}

}  // namespace zov::http::wire
