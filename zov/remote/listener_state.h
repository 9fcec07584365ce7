#pragma once
// The HTTPS and plain phone listeners' shared state, between the accepting thread's loop
// (zov/remote/listener.cpp) and the serving of HTTP on one connection
// (zov/remote/listener_http.h), which is compiled apart once for each kind of stream.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>

#include "zov/remote/listener.h"

namespace zov::remote_http {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using asio::awaitable;

// Counting permits taken several at once without waiting and given back from any thread.
class Permits {
public:
    explicit Permits(std::uint64_t count) : free_(static_cast<std::int64_t>(std::min<std::uint64_t>(count, INT64_MAX))) {}
    bool take(std::uint64_t n) {
        if (n > UINT32_MAX) return false;
        std::int64_t have = free_.load();
        while (true) {
            if (have < static_cast<std::int64_t>(n)) return false;
            if (free_.compare_exchange_weak(have, have - static_cast<std::int64_t>(n))) return true;
        }
    }
    void give(std::uint64_t n) { free_.fetch_add(static_cast<std::int64_t>(n)); }

private:
    std::atomic<std::int64_t> free_;
};

struct Conn;
struct StreamQueue;

// The HTTPS listener's TLS set-up: the authority every request must name (the served
// certificate's host name and the bound port) and the server configuration of every
// handshake, which asks the served certificate each time.
struct Secure {
    std::string authority;
    std::shared_ptr<asio::ssl::context> config;
    std::shared_ptr<const Served> served;
    // The set-up, or "TLS: " and what the TLS library refused.
    static std::variant<Secure, std::string> make(std::shared_ptr<const Served> served, std::uint16_t bound_port);
};

// A wake-up that is kept when nobody waits for it. The listener thread only.
struct Notification {
    bool stored = false;
    std::function<void()> waiter;
    void notify() {
        if (!waiter) {
            stored = true;
            return;
        }
        auto wake = std::move(waiter);
        waiter = nullptr;
        wake();
    }
    bool take() { return std::exchange(stored, false); }
};

// One listener's state: shared by its thread, its connections and every exchange.
struct Shared : std::enable_shared_from_this<Shared> {
    Shared(Limits l, Gate g, Handler h)
        : limits(l),
          gate(std::move(g)),
          handler(std::make_shared<Handler>(std::move(h))),
          request_slots(l.request_slots),
          reserved_slots(l.reserved_slots),
          stream_slots(l.stream_slots),
          body_budget((l.body_budget + 1023) / 1024) {}

    std::unique_ptr<asio::io_context> io = std::make_unique<asio::io_context>(1);
    std::unique_ptr<tcp::acceptor> acceptor;
    std::optional<Secure> secure;                    // HTTPS listener only
    std::optional<std::string> fallback_authority;  // fallback listener only
    AllowedHosts allowed_hosts;                     // plain listener only
    std::uint16_t bound_port = 0;
    const Clock::time_point start = Clock::now();
    const Limits limits;
    const Gate gate;
    const std::shared_ptr<Handler> handler;
    Permits request_slots;
    Permits reserved_slots;
    Permits stream_slots;
    Permits body_budget;  // one permit per KiB
    std::mutex registry_lock;
    std::unordered_map<std::uint64_t, std::shared_ptr<Conn>> registry;  // guarded by registry_lock
    std::mutex phone_lock;
    std::map<std::string, std::uint64_t> phone_streams;  // cookie hash -> open streams; guarded by phone_lock
    std::uint64_t guest_streams = 0;                      // streams open for other than members; guarded by phone_lock
    // The event streams with pieces to write, woken together in one turn of the loop
    // (each stream on it once).
    std::mutex ready_lock;
    std::vector<std::shared_ptr<StreamQueue>> ready;  // guarded by ready_lock
    bool ready_posted = false;                        // guarded by ready_lock
    Notification shutdown;  // the listener thread only
    std::atomic<bool> stopping{false};
    std::thread::id thread_id;

    // Registers a new connection, evicting the idle one quiet longest when the registry
    // is full; none when every registered connection is busy. The listener thread.
    std::shared_ptr<Conn> admit(std::uint64_t id);
    // The authority every request must name: the HTTPS or the fallback one.
    std::optional<std::string> expected() const { return secure ? std::optional<std::string>(secure->authority) : fallback_authority; }

    // Runs `work` on the listener's loop; false once the loop has gone. Any thread.
    bool post(std::function<void()> work) {
        std::lock_guard guard(post_lock_);
        if (!alive_) return false;
        asio::post(*io, std::move(work));
        return true;
    }
    // Ends the loop for good: later posts are refused. The listener thread.
    void bury() {
        {
            std::lock_guard guard(post_lock_);
            alive_ = false;
        }
        acceptor.reset();
        io.reset();  // destroys every task still on the loop, which closes their sockets
    }
    std::uint64_t now_ms() const {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    }

private:
    std::mutex post_lock_;
    bool alive_ = true;  // guarded by post_lock_
};

// One admitted connection.
struct Conn : std::enable_shared_from_this<Conn> {
    Conn(std::weak_ptr<Shared> s, std::uint64_t i, std::uint64_t now) : shared(std::move(s)), id(i), last_active(now) {}
    std::weak_ptr<Shared> shared;
    const std::uint64_t id;
    std::atomic<std::uint64_t> last_active;
    std::atomic<std::uint64_t> requests{0};
    std::atomic<std::uint64_t> streams{0};
    std::atomic<bool> closing{false};
    std::function<void()> interrupt;  // listener thread only: closes the socket, ends waits

    // Tells the connection's task to end. Any thread.
    void close() {
        if (closing.exchange(true)) return;
        if (auto s = shared.lock())
            s->post([self = shared_from_this()] {
                if (self->interrupt) self->interrupt();
            });
    }
    bool idle() const { return requests.load() == 0 && streams.load() == 0; }
};

// Raises one of a connection's counters while it lives, on whatever thread it ends.
struct Count {
    Count(std::shared_ptr<Conn> c, std::atomic<std::uint64_t> Conn::*m) : conn(std::move(c)), member(m) {
        ((*conn).*member).fetch_add(1);
    }
    ~Count() { ((*conn).*member).fetch_sub(1); }
    Count(const Count&) = delete;
    Count& operator=(const Count&) = delete;
    std::shared_ptr<Conn> conn;
    std::atomic<std::uint64_t> Conn::*member;
};

// A connection's byte stream: reads and writes go straight to the socket, and each one
// that moves at least one byte stamps the connection's last activity, so TLS records,
// a body trickling in and an event stream's chunks all keep the connection from the
// reaper. Pending, failed and empty transfers leave the stamp alone.
class Tracked {
public:
    using executor_type = tcp::socket::executor_type;
    using lowest_layer_type = tcp::socket::lowest_layer_type;

    Tracked(tcp::socket& socket, std::shared_ptr<Conn> conn, Clock::time_point start)
        : socket_(socket), conn_(std::move(conn)), start_(start) {}

    executor_type get_executor() { return socket_.get_executor(); }
    lowest_layer_type& lowest_layer() { return socket_.lowest_layer(); }
    const lowest_layer_type& lowest_layer() const { return socket_.lowest_layer(); }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const Buffers& b) { socket_.async_read_some(b, stamping(std::move(handler))); }, token, buffers);
    }
    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const Buffers& b) { socket_.async_write_some(b, stamping(std::move(handler))); }, token, buffers);
    }

    // Writes what the socket takes now without waiting, stamping as a write does: the
    // bytes moved, 0 with `ec` would_block when it takes none. The listener thread,
    // while no write of the connection is pending.
    template <class Buffers>
    std::size_t send_now(const Buffers& buffers, boost::system::error_code& ec) {
        if (!socket_.non_blocking()) socket_.non_blocking(true, ec);
        if (ec) return 0;
        const std::size_t moved = socket_.write_some(buffers, ec);
        if (moved > 0) conn_->last_active = stamp(start_);
        return moved;
    }

private:
    // The connection's last activity, now.
    static std::uint64_t stamp(Clock::time_point start) {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    }
    // The handler, run on its own executor, after the stamp.
    template <class Handler>
    auto stamping(Handler handler) {
        auto executor = asio::get_associated_executor(handler, socket_.get_executor());
        return asio::bind_executor(executor, [conn = conn_, start = start_, handler = std::move(handler)](
                                                 boost::system::error_code ec, std::size_t moved) mutable {
            if (moved > 0) conn->last_active = stamp(start);
            std::move(handler)(ec, moved);
        });
    }

    tcp::socket& socket_;
    std::shared_ptr<Conn> conn_;
    Clock::time_point start_;
};

// The socket of one connection and, on the HTTPS listener, its TLS layer.
struct ConnIo {
    explicit ConnIo(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    std::optional<Tracked> tracked;
    std::unique_ptr<asio::ssl::stream<Tracked&>> tls;
    bool timed_out = false;
    std::function<void()> waiter;  // ends the wait the connection's task is in
};

// Runs `op` with a deadline: when it passes, the socket's pending operations are
// cancelled (the socket stays open, so an answer can still be written).
template <class Op>
awaitable<boost::system::error_code> timed(std::shared_ptr<ConnIo> io, std::chrono::nanoseconds limit, Op op) {
    asio::steady_timer timer(io->socket.get_executor());
    timer.expires_after(limit);
    io->timed_out = false;
    timer.async_wait([io](boost::system::error_code ec) {
        if (ec) return;
        io->timed_out = true;
        boost::system::error_code ignored;
        io->socket.cancel(ignored);
    });
    boost::system::error_code ec = co_await op();
    timer.cancel();
    co_return ec;
}

}  // namespace zov::remote_http
