#pragma once
// One connection of the local server: its socket and parser, the exchange with the
// thread that answers its current request, the channel that request answers through,
// and the stream a request may take the connection over as.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "zov/http/request.h"
#include "zov/http/server.h"
#include "zov/http/timed_socket.h"

namespace zov::http::wire {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

// What became of a connection's current request.
enum class Outcome { pending, replied, taken, dropped };

// The streams open at once, shared by the server and every stream it handed out.
struct StreamCount {
    explicit StreamCount(std::size_t max) : max(max) {}
    const std::size_t max;
    std::atomic<std::size_t> open{0};

    bool take() {
        std::size_t now = open.load();
        do {
            if (now >= max) return false;
        } while (!open.compare_exchange_weak(now, now + 1));
        return true;
    }
};

// A connection being served, shared by its thread and the channel of its current request.
struct Connection {
    Connection(tcp::socket socket, const Limits& limits, std::shared_ptr<StreamCount> streams)
        : socket(std::move(socket)), buffer(limits.header_bytes + limits.line_bytes), limits(limits),
          streams(std::move(streams)) {
        this->socket.write_timeout = limits.stall;
    }

    TimedSocket socket;
    // Bounded, so that a line the parser must see whole (a chunk-size line with its
    // extensions, a trailer field) cannot grow without end.
    beast::flat_buffer buffer;
    std::optional<bhttp::request_parser<bhttp::buffer_body>> parser;
    Limits limits;
    std::shared_ptr<StreamCount> streams;

    // While the connection waits for a request head, another client may evict it when
    // every slot is taken. `waiting` and the eviction are guarded by `waiting_lock`, so
    // the socket is never shut down once its thread has moved on.
    std::mutex waiting_lock;
    bool waiting = false;
    bool evicted = false;
    bool kept = false;  // it has been answered and kept alive
    std::chrono::steady_clock::time_point waiting_since;
    // The head being waited for has begun to arrive, at `begun_at`.
    bool begun = false;
    std::chrono::steady_clock::time_point begun_at;

    void wait_for_head(bool on) {
        std::lock_guard guard(waiting_lock);
        waiting = on && !evicted;
        begun = false;
        if (on) waiting_since = std::chrono::steady_clock::now();
    }
    void head_begun() {
        std::lock_guard guard(waiting_lock);
        begun = true;
        begun_at = std::chrono::steady_clock::now();
    }
    // Closes the connection when it waits for a head of which nothing has arrived, so
    // that no request that is on its way is lost.
    bool evict();

    // The exchange with the thread that handles the current request.
    std::mutex lock;
    std::condition_variable changed;
    Outcome outcome = Outcome::pending;  // guarded by `lock`
    // Counts the requests of this connection, so that a request's channel, which may
    // outlive its answer, never settles the next request. Guarded by `lock`.
    std::uint64_t generation = 0;
    request::Reply reply;                // guarded by `lock`
    bool body_whole = false;  // the body was read to its end
    std::string body;         // the body read before the request was handed on

    // Reads the body into `out`, at most `max` bytes, within the body's time. Returns
    // whether it was read to its end; `error` is set when the read failed.
    bool read_body(std::size_t max, std::string& out, error_code& error);

    // Writes `reply`, whose body it takes rather than copies.
    bool write_reply(request::Reply reply, unsigned version, bool keep_alive, bool head_only = false);

    void linger_close() { socket.linger_close(limits.linger, limits.linger_bytes); }

    void refuse(std::uint16_t status, const std::string& sentence) { write_reply(error_reply(status, sentence), 11, false); }

    static request::Reply error_reply(std::uint16_t status, const std::string& sentence);
};

// The channel of the request `generation` of `connection`: its body, its answer, or
// the connection taken over as a stream.
std::unique_ptr<request::Channel> local_channel(std::shared_ptr<Connection> connection, std::uint64_t generation);

}  // namespace zov::http::wire
