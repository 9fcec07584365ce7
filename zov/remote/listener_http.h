#pragma once
// HTTP/1.1 on one admitted connection, from each request's head to its reply. Only
// zov/remote/serve.cpp compiles it, for the connection's wire (zov/remote/wire.h), so
// no other file instantiates Beast's algorithms.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "zov/remote/listener_exchange.h"

namespace zov::remote_http {
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::awaitable;
using asio::use_awaitable;

// Waits, on the listener thread, until the reply slot is filled or dropped, or the
// connection is closed.
awaitable<void> wait_for(std::shared_ptr<ReplySlot> slot, std::shared_ptr<Conn> conn, std::shared_ptr<ConnIo> io);

// The request's fields whose name and value are ASCII, names in lowercase.
std::vector<request::Header> ascii_headers(const bhttp::fields& fields);

// A reply with its whole body. True when the connection goes on.
template <class Io>
awaitable<bool> write_whole(Io& stream, Out out, bool keep_alive) {
    boost::system::error_code ec;
    bhttp::response<bhttp::string_body> res;
    res.result(out.status);
    res.version(11);
    for (const auto& header : out.headers) res.insert(header.name, header.value);
    res.body() = std::move(out.body);
    res.keep_alive(keep_alive);
    res.prepare_payload();
    co_await bhttp::async_write(stream, res, asio::redirect_error(use_awaitable, ec));
    if (ec) co_return false;
    co_return keep_alive;
}

// The pieces of an event stream taken off its queue and not yet written whole (from
// `first_` on), and how much of the first went. The two lists of pieces, this one and
// the queue's, trade places at each taking, so a stream fed frame after frame allocates
// nothing. The listener thread.
template <class Io>
class Outbox {
public:
    explicit Outbox(std::shared_ptr<StreamQueue> queue) : queue_(std::move(queue)) {}

    typename Io::Gathered buffers() const {
        typename Io::Gathered gathered;
        for (std::size_t i = first_; i < pieces_.size() && gathered.count < Io::max_buffers; ++i) {
            const asio::const_buffer whole(pieces_[i].chunk->data(), pieces_[i].chunk->size());
            gathered.buffers[gathered.count] = gathered.count == 0 ? whole + sent_ : whole;
            ++gathered.count;
        }
        return gathered;
    }
    bool empty() const { return first_ == pieces_.size(); }
    // Whether the sender had ended the stream at the last taking: nothing comes after.
    bool done() const { return done_; }
    void written(std::size_t moved) {
        moved += sent_;
        while (!empty() && moved >= pieces_[first_].chunk->size()) {
            moved -= pieces_[first_].chunk->size();
            ++first_;
        }
        sent_ = empty() ? 0 : moved;
    }
    // Only once the last are written: what waits on the queue counts in its backlog.
    void take() {
        if (!empty()) return;
        pieces_.clear();
        first_ = 0;
        done_ = queue_->take(pieces_);
    }
    // Writes what came as far as the connection takes it without waiting.
    void send_now(Io& stream) {
        take();
        boost::system::error_code ec;
        while (!empty()) {
            const std::size_t moved = stream.send_now(buffers(), ec);
            written(moved);
            if (ec || moved == 0) break;
        }
    }

private:
    std::shared_ptr<StreamQueue> queue_;
    std::vector<Piece> pieces_;
    std::size_t first_ = 0;
    std::size_t sent_ = 0;
    bool done_ = false;
};

// The phone says nothing more on a stream: a read that ends means it closed, and its
// slot is given back at once rather than at the next piece that fails to go.
struct StreamWatch {
    bool closed = false;
    std::function<void()> wake;  // cleared when the stream ends
    std::array<char, 512> ignored{};
};

template <class Io>
void listen_for_close(Io& stream, std::shared_ptr<StreamWatch> watch) {
    stream.async_read_some(asio::buffer(watch->ignored), [&stream, watch](boost::system::error_code ec, std::size_t) {
        if (!watch->wake) return;  // the stream ended first
        if (ec == asio::error::operation_aborted) return;
        if (!ec) return listen_for_close(stream, watch);  // bytes after the request: dropped
        watch->closed = true;
        watch->wake();
    });
}

// An event stream: the head at once, then every piece as a chunk until the sender ends
// it or the phone goes. The connection ends after it.
template <class Io>
awaitable<bool> write_stream(Io& stream, std::shared_ptr<Conn> conn, Out out) {
    boost::system::error_code ec;
    std::shared_ptr<StreamQueue> queue = out.stream;
    std::shared_ptr<StreamHold> hold = std::move(out.hold);
    struct Gone {
        std::shared_ptr<StreamQueue> queue;
        ~Gone() {
            std::lock_guard guard(queue->lock);
            queue->receiver_gone = true;
            queue->wake = nullptr;
        }
    } gone{queue};
    bhttp::response<bhttp::empty_body> res;
    res.result(out.status);
    res.version(11);
    for (const auto& header : out.headers) res.insert(header.name, header.value);
    res.chunked(true);
    bhttp::response_serializer<bhttp::empty_body> head(res);
    co_await bhttp::async_write_header(stream, head, asio::redirect_error(use_awaitable, ec));
    if (ec) co_return false;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // While the writer waits for more, a wake-up writes what came at once when the
    // connection takes it without waiting, and wakes the writer only for the rest: one
    // write for every piece that came, however many.
    Outbox<Io> outbox(queue);
    bool waiting = false;
    queue->wake = [&] {
        if (waiting && stream.sends_now()) {
            outbox.send_now(stream);
            if (outbox.empty() && !outbox.done()) return;  // all gone: the writer waits on
        }
        timer.cancel();
    };
    auto watch = std::make_shared<StreamWatch>();
    watch->wake = [&timer] { timer.cancel(); };
    struct Unwatch {
        std::shared_ptr<StreamWatch> watch;
        ~Unwatch() { watch->wake = nullptr; }
    } unwatch{watch};
    listen_for_close(stream, watch);
    while (true) {
        if (watch->closed) co_return false;
        outbox.take();
        if (!outbox.empty()) {
            const std::size_t moved =
                co_await stream.async_write_some(outbox.buffers(), asio::redirect_error(use_awaitable, ec));
            if (ec) co_return false;
            outbox.written(moved);
            continue;
        }
        if (outbox.done()) {
            co_await asio::async_write(stream, bhttp::make_chunk_last(), asio::redirect_error(use_awaitable, ec));
            co_return false;  // "Connection: close"
        }
        if (conn->closing.load()) co_return false;
        timer.expires_at(asio::steady_timer::time_point::max());
        waiting = true;
        co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
        waiting = false;
    }
}

template <class Io>
awaitable<bool> write_out(Io& stream, std::shared_ptr<Conn> conn, Out out, bool keep_alive) {
    if (!out.stream) co_return co_await write_whole(stream, std::move(out), keep_alive);
    co_return co_await write_stream(stream, std::move(conn), std::move(out));
}

// Reads a request's body whole, within `limit`, the listener's body budget and the body
// time limit; true when it is in the exchange. A refusal has been answered through the
// exchange, and the permits are back.
template <class Io>
awaitable<bool> read_body(Io& stream, beast::flat_buffer& buffer, std::shared_ptr<ConnIo> io, Shared& shared,
                          Exchange& exchange, bhttp::request_parser<bhttp::empty_body>& head_parser, std::uint64_t limit) {
    const std::string over = "the body is over " + std::to_string(limit) + " bytes";
    const auto declared = head_parser.content_length();
    if (declared && *declared > limit) {
        exchange.respond_error(413, over);
        co_return false;
    }
    // A chunked body reserves its whole limit; a started KiB counts whole.
    const std::uint64_t bytes = declared ? *declared : limit;
    const std::uint64_t permits = bytes / 1024 + (bytes % 1024 ? 1 : 0);
    if (!shared.body_budget.take(permits)) {
        exchange.respond_error(503, "busy with other remote requests");
        co_return false;
    }
    bhttp::request_parser<bhttp::string_body> body_parser(std::move(head_parser));
    body_parser.body_limit(limit);
    boost::system::error_code ec = co_await timed(io, shared.limits.body_timeout, [&]() -> awaitable<boost::system::error_code> {
        boost::system::error_code read_ec;
        co_await bhttp::async_read(stream, buffer, body_parser, asio::redirect_error(use_awaitable, read_ec));
        co_return read_ec;
    });
    if (!ec) {
        exchange.set_body(std::move(body_parser.get().body()), permits);
        co_return true;
    }
    shared.body_budget.give(permits);
    if (io->timed_out) exchange.respond_error(408, "the body took too long");
    else if (ec == bhttp::error::body_limit) exchange.respond_error(413, over);
    else exchange.respond_error(400, "read body: " + ec.message());
    co_return false;
}

// Hands the request to a "remote-request" thread, one of a few kept for the next
// request, on `lane`, which gives its permit back when the handler returns; the count
// keeps the connection busy until the reply has arrived. None when the lane is full:
// then the request got 503.
std::unique_ptr<Count> dispatch(request::Request request, const std::shared_ptr<Shared>& shared, std::shared_ptr<Conn> conn,
                                Permits& lane, Exchange& exchange);

// Waits for the reply without a time limit: the handler's, 500 "no reply" when it let
// the request go unanswered, or none when the connection closed meanwhile.
awaitable<std::optional<Out>> answer(std::shared_ptr<ReplySlot> slot, std::shared_ptr<Conn> conn, std::shared_ptr<ConnIo> io);

// One request, from its parsed head to its reply: the Host rule, the gate, the body,
// the lane and a worker thread. The listener thread. False when the connection ends.
template <class Io>
awaitable<bool> handle(Io& stream, beast::flat_buffer& buffer, std::shared_ptr<ConnIo> io,
                       std::shared_ptr<Shared> shared, std::shared_ptr<Conn> conn,
                       bhttp::request_parser<bhttp::empty_body>& head_parser) {
    const auto& head = head_parser.get();
    const bool keep_alive = head.keep_alive();
    const std::string method(head.method_string());
    const std::string target(head.target());
    std::vector<request::Header> headers = ascii_headers(head);
    const bool has_body = head_parser.chunked() || (head_parser.content_length() && *head_parser.content_length() > 0);
    // A body left unread (a stop's, a refused request's) ends the connection after the
    // reply: its bytes must not be taken for the next request.
    bool body_read = !has_body;
    auto slot = std::make_shared<ReplySlot>();
    struct Leave {
        std::shared_ptr<ReplySlot> slot;
        ~Leave() { slot->receiver_alive = false; }
    } leave{slot};

    std::optional<std::vector<std::string>> allowed;
    if (shared->allowed_hosts) allowed = shared->allowed_hosts(shared->bound_port);
    if (auto refusal = authority(shared->expected(), allowed, Head{target, headers}))
        co_return co_await write_out(stream, conn, error_out(400, *refusal), keep_alive && !has_body);

    auto exchange_owned = std::make_unique<Exchange>(shared, conn, slot, shared->secure.has_value(), headers);
    Exchange* exchange = exchange_owned.get();
    Gated gated = shared->gate(request::Request(method, target, headers, 11, std::move(exchange_owned)));
    std::unique_ptr<Count> busy;
    if (auto* admitted = std::get_if<Admitted>(&gated)) {
        exchange->admitted(admitted->access);
        Permits* lane = &shared->request_slots;
        bool go = true;
        if (remote::stop_route(method, target)) {
            // A stop never waits on its body, and a member's has a lane of its own.
            if (admitted->access == remote::AccessClass::Member) lane = &shared->reserved_slots;
        } else if (has_body) {
            const bool large = admitted->access == remote::AccessClass::Full || admitted->access == remote::AccessClass::Member;
            body_read = co_await read_body(stream, buffer, io, *shared, *exchange, head_parser,
                                           large ? shared->limits.max_large_body : shared->limits.max_body);
            go = body_read;
        }
        if (go) busy = dispatch(std::move(admitted->request), shared, conn, *lane, *exchange);
    }
    std::optional<Out> reply = co_await answer(slot, conn, io);
    busy.reset();
    if (!reply) co_return false;
    co_return co_await write_out(stream, conn, std::move(*reply), keep_alive && body_read);
}

template <class Io>
awaitable<void> serve_http(Io& stream, beast::flat_buffer& buffer, std::shared_ptr<ConnIo> io,
                           std::shared_ptr<Shared> shared, std::shared_ptr<Conn> conn) {
    while (!conn->closing.load()) {
        bhttp::request_parser<bhttp::empty_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(shared->limits.max_head_bytes));
        // The body's limit depends on the caller, known once the head is read: a
        // declared length over it is answered 413 then, not cut off here.
        parser.body_limit(boost::none);
        boost::system::error_code ec = co_await timed(io, shared->limits.head_timeout, [&]() -> awaitable<boost::system::error_code> {
            boost::system::error_code read_ec;
            co_await bhttp::async_read_header(stream, buffer, parser, asio::redirect_error(use_awaitable, read_ec));
            co_return read_ec;
        });
        if (ec) co_return;
        std::uint64_t fields = 0;
        for (auto it = parser.get().begin(); it != parser.get().end(); ++it) ++fields;
        if (fields > shared->limits.max_headers) co_return;
        if (!co_await handle(stream, buffer, io, shared, conn, parser)) co_return;
    }
}

}  // namespace zov::remote_http
