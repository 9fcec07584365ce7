#pragma once
// A socket of the local server whose every read and write gives up after a pause, for
// Beast's synchronous algorithms, and the waits it is made of.

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>

#include <boost/asio/ip/tcp.hpp>

namespace zov::http::wire {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

void close_on_exec(int fd);

// Waits until the socket is ready for `events`; false, with `timed_out`, when it stays
// unready for `timeout`.
bool wait_ready(int fd, short events, std::chrono::milliseconds timeout, error_code& error);

bool would_block(const error_code& error);

// A socket whose every read and write gives up after a pause, for Beast's synchronous
// algorithms. The socket itself does not block: each read and write is tried at once
// and waits for the socket only when it would block, so a request or an answer that
// can move now costs no wait.
class TimedSocket {
public:
    using executor_type = tcp::socket::executor_type;

    explicit TimedSocket(tcp::socket socket) : socket_(std::move(socket)) {
        error_code ignored;
        socket_.non_blocking(true, ignored);
    }
    executor_type get_executor() { return socket_.get_executor(); }
    tcp::socket& socket() { return socket_; }

    std::chrono::milliseconds read_timeout{10'000};
    std::chrono::milliseconds write_timeout{10'000};
    // When set, reads give up at this time however steadily bytes arrive.
    std::optional<std::chrono::steady_clock::time_point> read_deadline;

    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, error_code& error) {
        for (;;) {
            error = {};
            auto timeout = read_timeout;
            if (read_deadline) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(*read_deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) {
                    error = asio::error::timed_out;
                    return 0;
                }
                timeout = std::min(timeout, left);
            }
            std::size_t n = socket_.read_some(buffers, error);
            if (!would_block(error)) return n;
            if (!wait_ready(socket_.native_handle(), POLLIN, timeout, error)) return 0;
        }
    }
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers) {
        error_code error;
        std::size_t n = read_some(buffers, error);
        if (error) throw boost::system::system_error(error);
        return n;
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers, error_code& error) {
        for (;;) {
            error = {};
            std::size_t n = socket_.write_some(buffers, error);
            if (!would_block(error)) return n;
            if (!wait_ready(socket_.native_handle(), POLLOUT, write_timeout, error)) return 0;
        }
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers) {
        error_code error;
        std::size_t n = write_some(buffers, error);
        if (error) throw boost::system::system_error(error);
        return n;
    }

    void close() {
        error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

    // Whether the client has closed its end or the connection broke. A client of a
    // stream sends nothing after its request, so anything readable that is not data
    // counts as gone too.
    bool gone() {
        pollfd entry{socket_.native_handle(), POLLIN | POLLRDHUP, 0};
        if (::poll(&entry, 1, 0) <= 0) return false;
        if (entry.revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL)) return true;
        char byte;
        return ::recv(entry.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }

    // Closing with request bytes unread makes the kernel reset the connection, and the
    // client then mostly loses the answer it was sent. So this stops sending, reads and
    // drops what the client still sends for at most `linger` and `max_bytes`, and only
    // then closes.
    void linger_close(std::chrono::milliseconds linger, std::size_t max_bytes) {
        error_code error;
        socket_.shutdown(tcp::socket::shutdown_send, error);
        const auto deadline = std::chrono::steady_clock::now() + linger;
        char sink[16384];
        for (std::size_t drained = 0; !error && drained < max_bytes;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !wait_ready(socket_.native_handle(), POLLIN, left, error)) break;
            drained += socket_.read_some(asio::buffer(sink), error);
            if (would_block(error)) error = {};
        }
        close();
    }

private:
    tcp::socket socket_;
};

}  // namespace zov::http::wire
