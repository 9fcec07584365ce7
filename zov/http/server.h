#pragma once
// The local HTTP/1.1 server on 127.0.0.1.
//
// One thread accepts; each connection is then read on a thread of its own, taken from a
// pool of threads that go back to it when their connection ends, so that a new
// connection costs no thread start; a request whose head and body have
// arrived is queued, and `next` hands the queued requests out in arrival order (the
// daemon serves them one at a time on its main thread), unless it is a read served
// apart (below). A connection carries one request at a time: its thread waits until
// the request is answered, then writes the answer and reads the next one. Bodies are
// always read on the connection's thread, also when the client waits for a go-ahead
// ("Expect: 100-continue": the interim 100 goes out as soon as the head is read), so a
// slow client never holds up the loop.
//
// A body is held in memory up to `Limits::body_bytes`; a connection whose request body
// was not read whole is closed after the answer, so that the rest of that body is never
// taken for a next request.
//
// Slow and silent clients are bounded: a request head must arrive whole within
// `Limits::head` of its first byte and a body within `Limits::body` of its head, and
// the line buffer holds at most `Limits::line_bytes` beyond the header limit, which
// bounds chunk-size lines, chunk extensions and trailers. Accepting never stops: when
// every connection slot is taken, a new client evicts the connection that has waited
// longest for a request head (a kept-alive one first, then one whose head began tens of
// milliseconds ago and has not ended, as no client but a dripping one sends it so), and
// while new clients wait for a
// slot, answers close their connections instead of keeping them alive. So neither
// clients that never finish their heads nor idle kept-alive ones lock anyone out.
//
// Reads may be served apart (`serve_reads`): each on the thread of the connection
// that brought it, as soon as it is whole, beside the queue and beside each other.
//
// Streams (connections taken over for server-sent events) no longer count as
// connections; at most `Limits::max_streams` are open at once, and a request for one
// more is answered 503.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "zov/http/request.h"

namespace zov::http {

struct Limits {
    std::size_t header_bytes = 64 * 1024;
    std::size_t body_bytes = 1024 * 1024;
    std::size_t max_connections = 256;
    std::size_t max_streams = 384;
    // How far past the header limit a chunk-size line, its extensions or the trailer
    // may run.
    std::size_t line_bytes = 16 * 1024;
    // How long a kept-alive connection may sit without a request.
    std::chrono::milliseconds idle{60'000};
    // How long the rest of a started request, or a write to the client, may stall.
    std::chrono::milliseconds stall{10'000};
    // How long a request head may take from its first byte, and a body from the end of
    // its head, however steadily the client drips.
    std::chrono::milliseconds head{10'000};
    std::chrono::milliseconds body{30'000};
    // How long, and for how many bytes, a connection closed with request bytes unread
    // is drained first, so that the client reads its answer.
    std::chrono::milliseconds linger{2'000};
    std::size_t linger_bytes = 16u << 20;
};

struct BindError {
    bool in_use = false;  // the port is taken
    std::string message;
};

class Server {
public:
    // Binds 127.0.0.1:port (0: the system picks one) and starts accepting.
    static std::unique_ptr<Server> bind(std::uint16_t port, BindError& error, Limits limits = {});
    ~Server();

    // The port the server listens on.
    std::uint16_t port() const;

    // The next complete request, in arrival order; blocks until there is one. None once
    // the server is stopped and no request is being served by `serve_reads`. One thread
    // at a time.
    std::optional<request::Request> next();

    // From now on the requests `reads` accepts never enter the queue: `serve` serves
    // each on the thread of the connection it came on, so that a read waits neither
    // behind the queued requests nor behind other reads, and its answer goes out without
    // a hand-over between threads. Several run at once. `reads` runs on the
    // connections' threads, several at once, without the queue's lock: quick, and safe
    // on any thread. Reads that arrived before this call leave the queue and are
    // served here, on the caller's thread, before it returns. Once.
    void serve_reads(std::function<bool(const request::Request&)> reads,
                     std::function<void(request::Request)> serve);

    // How many requests wait in the queue for `next` now.
    std::size_t queued() const;

    // Stops accepting and ends `next`. Connections already open finish on their own,
    // and their threads end with them.
    void stop();

    struct State;

private:
    explicit Server(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace zov::http
