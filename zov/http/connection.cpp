/*
 * Settles each request once: the handler's channel records a reply, a socket moved into a stream,
 * or a drop, all under the connection's `lock`, and wakes whoever waits on `changed`. A channel
 * acts only while its generation is current and the outcome is still pending, so a late or second
 * answer changes nothing. The connection's own methods read the body in bounded steps, write the
 * reply and shut down an idle connection. Eviction runs under `waiting_lock`, apart from the lock
 * of the exchange.
 */
#include "zov/http/connection.h"

#include <algorithm>
#include <ctime>
#include <vector>

#include <boost/asio/write.hpp>

#include "base/json.h"
#include "zov/support/memory.h"

namespace zov::http::wire {
namespace {

// The date written once a second per thread, not for every answer.
std::string http_date() {
    // Starts at -1, which differs from an ordinary clock reading, so a thread's first call formats
    // the date.
    thread_local std::time_t written_at = -1;
    thread_local std::string text;
    std::time_t now = std::time(nullptr);
    if (now != written_at) {
        std::tm utc{};
        ::gmtime_r(&now, &utc);
        char written[64];
        std::strftime(written, sizeof written, "%a, %d %b %Y %H:%M:%S GMT", &utc);
        text = written;
        written_at = now;
    }
    return text;
}

// A header value that would break the framing is never sent.
bool sendable(std::string_view value) {
    // Refuses control bytes except tab; a CR or LF would end the header line early. Without the
    // cast to unsigned, bytes from 0x80 up would be negative where `char` is signed and count as
    // below 0x20.
    return std::none_of(value.begin(), value.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7f;
    });
}

class SocketStream : public request::Stream {
public:
    SocketStream(TimedSocket socket, std::shared_ptr<StreamCount> streams)
        : socket_(std::move(socket)), streams_(std::move(streams)) {}
    // Gives back the slot that `take_over` reserved, after closing the socket, so that the next
    // stream is admitted once this one has let go of its connection.
    ~SocketStream() override {
        socket_.close();
        streams_->open.fetch_sub(1);
        memory::give_back();
    }
    bool write(std::string_view bytes) override {
        error_code error;
        // What an offer left waiting goes first.
        if (!waiting_.empty()) {
            // The rest belongs to a frame the client has partly received; new bytes sent ahead of
            // it would land in the middle of that frame.
            asio::write(socket_, asio::buffer(waiting_.data(), waiting_.size()), error);
            waiting_.clear();
            if (error) return false;
        }
        asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), error);
        return !error;
    }
    // A frame of pieces goes out in as few sends as the connection takes it in.
    bool write(const Frame& frame) override {
        // The buffers point into `waiting_` and the frame without copying, so `waiting_` must stay
        // untouched until the write returns.
        std::vector<asio::const_buffer> pieces;
        if (!waiting_.empty()) pieces.emplace_back(waiting_.data(), waiting_.size());
        frame.each_piece([&pieces](std::string_view bytes) { pieces.emplace_back(bytes.data(), bytes.size()); });
        error_code error;
        asio::write(socket_, pieces, error);
        waiting_.clear();
        return !error;
    }
    bool gone() override { return socket_.gone(); }
    bool behind() const override { return !waiting_.empty(); }
    int hangup_fd() override { return socket_.socket().native_handle(); }
    // `taken` means the bytes were sent or their rest is kept; `dropped` means an older rest still
    // blocks and none of the new bytes were kept. If 600 of 1000 bytes go out, 400 wait; if the
    // next offer moves 100 of those, 300 remain and its own bytes are dropped whole. An empty
    // offer just pushes the rest along.
    request::Offer offer(std::string_view bytes) override {
        const auto now = std::chrono::steady_clock::now();
        if (!waiting_.empty()) {
            const std::size_t sent = send_now(waiting_);
            if (sent == kBroken) return request::Offer::gone;
            waiting_.erase(0, sent);
            // Only progress restarts the clock; a client that takes nothing keeps its old time and
            // runs into the timeout below.
            if (sent > 0) moved_at_ = now;
            if (!waiting_.empty()) {
                // A client that takes nothing for as long as a write would wait has gone.
                if (now - moved_at_ >= socket_.write_timeout) return request::Offer::gone;
                return bytes.empty() ? request::Offer::taken : request::Offer::dropped;
            }
        }
        if (bytes.empty()) return request::Offer::taken;
        const std::size_t sent = send_now(bytes);
        if (sent == kBroken) return request::Offer::gone;
        if (sent < bytes.size()) {
            // `waiting_` is empty here, so at most the tail of one offer is ever held.
            waiting_.assign(bytes.substr(sent));
            moved_at_ = now;
        }
        return request::Offer::taken;
    }

private:
    static constexpr std::size_t kBroken = static_cast<std::size_t>(-1);
    // Writes what the connection takes now; kBroken when it broke.
    std::size_t send_now(std::string_view bytes) {
        error_code error;
        const std::size_t n = socket_.socket().write_some(asio::buffer(bytes.data(), bytes.size()), error);
        if (!error) return n;
        // A full connection counts as zero bytes sent, which callers treat as "try later"; other
        // errors end the stream.
        return would_block(error) ? 0 : kBroken;
    }

    TimedSocket socket_;
    std::shared_ptr<StreamCount> streams_;
    // The rest of an offer the connection did not take at once, and when the client
    // last took some of it.
    std::string waiting_;
    std::chrono::steady_clock::time_point moved_at_;
};

class LocalChannel : public request::Channel {
public:
    LocalChannel(std::shared_ptr<Connection> connection, std::uint64_t generation)
        : connection_(std::move(connection)), generation_(generation) {}

    // A handler that lets go of its channel without answering still wakes the waiting thread;
    // after an answer this does nothing.
    ~LocalChannel() override { settle(Outcome::dropped); }

    // Moves the body out, so a second call yields no bytes. With 5000 bytes held and a `max_bytes`
    // of 4096, the first 4096 are returned, the rest is discarded and the body is marked as not
    // whole.
    request::BodyRead read_body(std::size_t max_bytes) override {
        Connection& c = *connection_;
        std::lock_guard guard(c.lock);
        request::BodyRead read;
        if (c.generation != generation_ || c.outcome != Outcome::pending) {
            read.error = "the request was answered already";
            return read;
        }
        read.bytes = std::move(c.body);
        if (read.bytes.size() > max_bytes) {
            read.bytes.resize(max_bytes);
            c.body_whole = false;
        }
        return read;
    }

    bool respond(request::Reply reply) override {
        Connection& c = *connection_;
        std::lock_guard guard(c.lock);
        // The generation turns away a channel whose connection has moved on to a later request;
        // the outcome turns away a second answer to the same one.
        if (c.generation != generation_ || c.outcome != Outcome::pending) return false;
        c.reply = std::move(reply);
        c.outcome = Outcome::replied;
        c.changed.notify_all();
        return true;
    }

    std::unique_ptr<request::Stream> take_over() override {
        Connection& c = *connection_;
        std::lock_guard guard(c.lock);
        if (c.generation != generation_ || c.outcome != Outcome::pending) return nullptr;
        // The slot is reserved before the socket moves. When none is free the request is settled
        // here with a 503 and the connection keeps its socket, so the caller must not expect a
        // later `respond` to succeed.
        if (!c.streams->take()) {
            c.reply = Connection::error_reply(503, "too many streams open (" + std::to_string(c.streams->max) +
                                                       "): close one first");
            c.outcome = Outcome::replied;
            c.changed.notify_all();
            return nullptr;
        }
        // The socket moves while `lock` is held and before the outcome changes, so a thread that
        // sees `taken` under the lock knows the socket is no longer its own.
        auto stream = std::make_unique<SocketStream>(std::move(c.socket), c.streams);
        c.outcome = Outcome::taken;
        c.changed.notify_all();
        return stream;
    }

private:
    void settle(Outcome outcome) {
        Connection& c = *connection_;
        std::lock_guard guard(c.lock);
        if (c.generation != generation_ || c.outcome != Outcome::pending) return;
        c.outcome = outcome;
        c.changed.notify_all();
    }

    std::shared_ptr<Connection> connection_;
    const std::uint64_t generation_;
};

}  // namespace

bool Connection::evict() {
    // Held through the poll and the shutdown, so that `wait_for_head(false)` cannot slip in
    // between and start a request on a socket about to be shut down.
    std::lock_guard guard(waiting_lock);
    if (!waiting) return false;
    pollfd entry{socket.socket().native_handle(), POLLIN, 0};
    // With a timeout of 0 this only looks. Bytes ready, a hangup or a failed poll all give a
    // nonzero result and leave the connection alone.
    if (::poll(&entry, 1, 0) != 0) return false;
    waiting = false;
    // Stays set, so `wait_for_head` will not mark the connection as waiting again.
    evicted = true;
    ::shutdown(socket.socket().native_handle(), SHUT_RDWR);
    return true;
}

// The parser must exist, and `out` must not start longer than `max`, or the unsigned subtraction
// below would wrap.
bool Connection::read_body(std::size_t max, std::string& out, error_code& error) {
    auto& p = *parser;
    char chunk[16384];
    // Two limits apply: one for each silent stretch, one for the whole body, so a slow trickle
    // cannot go on without end.
    socket.read_timeout = limits.stall;
    socket.read_deadline = std::chrono::steady_clock::now() + limits.body;
    while (!p.is_done()) {
        // With a `max` of 20000, a first full chunk of 16384 leaves room for 3616.
        std::size_t room = std::min(sizeof chunk, max - out.size());
        // Reaching `max` before the parser is done returns false without setting `error`, which
        // tells an oversized body from a failed read.
        if (room == 0) return false;
        auto& body = p.get().body();
        body.data = chunk;
        body.size = room;
        bhttp::read(socket, buffer, p, error);
        // The parser reports a filled chunk this way; it is the normal sign to hand it fresh
        // space.
        if (error == bhttp::error::need_buffer) error = {};
        if (error) return false;
        // The parser lowers `body.size` to the space left: 16384 offered and 6384 left means 10000
        // bytes arrived.
        out.append(chunk, room - body.size);
    }
    return true;
}

bool Connection::write_reply(request::Reply reply, unsigned version, bool keep_alive, bool head_only) {
    bhttp::response<bhttp::string_body> response;
    response.version(version);
    // A status outside 100 to 999 goes out as 500; Beast's `result` throws on a number above 999.
    std::uint16_t status = reply.status >= 100 && reply.status <= 999 ? reply.status : 500;
    response.result(status);
    for (const auto& header : reply.headers) {
        if (sendable(header.name) && sendable(header.value)) response.insert(header.name, header.value);
    }
    // Set after the reply's own headers, so that it replaces a date among them.
    response.set(bhttp::field::date, http_date());
    if (reply.body) {
        // The length is taken before the body is moved away.
        response.content_length(reply.body->size());
        response.body() = std::move(*reply.body);
    } else if (status >= 200 && status != 204 && status != 304) {
        // An explicit zero lets the client of a kept connection see where the answer ends; 1xx,
        // 204 and 304 answers have no body to measure.
        response.content_length(0);
    }
    response.keep_alive(keep_alive);
    error_code error;
    if (head_only) {
        // The answer to HEAD carries the length of the body it leaves out.
        bhttp::response_serializer<bhttp::string_body> serializer(response);
        bhttp::write_header(socket, serializer, error);
    } else {
        bhttp::write(socket, response, error);
    }
    return !error;
}

request::Reply Connection::error_reply(std::uint16_t status, const std::string& sentence) {
    request::Reply reply;
    reply.status = status;
    reply.headers.push_back({"Content-Type", "application/json"});
    reply.body = korvel::json::write(korvel::json::Value{{"error", sentence}});
    return reply;
}

// The channel shares ownership of the connection, which therefore lives at least as long as the
// handler holds the channel.
std::unique_ptr<request::Channel> local_channel(std::shared_ptr<Connection> connection, std::uint64_t generation) {
    return std::make_unique<LocalChannel>(std::move(connection), generation);
}

}  // namespace zov::http::wire
