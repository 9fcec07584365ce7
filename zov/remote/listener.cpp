#include "zov/remote/listener.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <unordered_map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "base/json.h"
#include "zov/remote/secrets.h"
#include "zov/support/threads.h"

namespace zov::remote_http {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
using Clock = std::chrono::steady_clock;

namespace {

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

std::string json_error(std::string_view sentence) {
    return korvel::json::write(korvel::json::Value{{"error", std::string(sentence)}});
}

bool iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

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

private:
    // The handler, run on its own executor, after the stamp.
    template <class Handler>
    auto stamping(Handler handler) {
        auto executor = asio::get_associated_executor(handler, socket_.get_executor());
        return asio::bind_executor(executor, [conn = conn_, start = start_, handler = std::move(handler)](
                                                 boost::system::error_code ec, std::size_t moved) mutable {
            if (moved > 0)
                conn->last_active = static_cast<std::uint64_t>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
            std::move(handler)(ec, moved);
        });
    }

    tcp::socket& socket_;
    std::shared_ptr<Conn> conn_;
    Clock::time_point start_;
};

// What one phone stream holds on the listener's side: its slot, its count on the
// connection and its count for the phone. Released with the reply body.
struct StreamHold {
    StreamHold(std::shared_ptr<Shared> s, std::shared_ptr<Conn> conn, std::optional<std::string> p, bool g)
        : shared(std::move(s)), count(std::move(conn), &Conn::streams), phone(std::move(p)), guest(g) {}
    StreamHold(const StreamHold&) = delete;
    StreamHold& operator=(const StreamHold&) = delete;
    std::shared_ptr<Shared> shared;
    Count count;
    std::optional<std::string> phone;
    bool guest;
    ~StreamHold() {
        shared->stream_slots.give(1);
        std::lock_guard guard(shared->phone_lock);
        if (guest && shared->guest_streams > 0) --shared->guest_streams;
        if (phone) {
            auto it = shared->phone_streams.find(*phone);
            if (it != shared->phone_streams.end() && --it->second == 0) shared->phone_streams.erase(it);
        }
    }
};

// The pieces of one event stream, between the feed's thread and the listener thread.
struct StreamQueue : std::enable_shared_from_this<StreamQueue> {
    std::mutex lock;
    std::deque<std::string> pieces;  // guarded by lock
    bool sender_done = false;        // guarded by lock
    bool receiver_gone = false;      // guarded by lock
    std::atomic<std::uint64_t> backlog{0};
    std::function<void()> wake;  // listener thread only
    std::weak_ptr<Shared> shared;

    void notify() {
        if (auto s = shared.lock())
            s->post([self = shared_from_this()] {
                if (self->wake) self->wake();
            });
    }
};

namespace {

// A reply on its way to the listener thread.
struct Out {
    std::uint16_t status = 500;
    std::vector<request::Header> headers;
    std::string body;
    std::shared_ptr<StreamQueue> stream;  // an event stream instead of a body
    std::shared_ptr<StreamHold> hold;
};

struct ReplySlot {
    std::optional<Out> out;      // listener thread only
    bool done = false;           // listener thread only
    bool failed = false;         // listener thread only: the handler threw
    std::atomic<bool> receiver_alive{true};
    std::function<void()> wake;  // listener thread only
};

Out error_out(std::uint16_t status, std::string_view sentence) {
    return Out{status, {{"Content-Type", "application/json"}}, json_error(sentence), nullptr, nullptr};
}

bool valid_field_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f || std::strchr("\"(),/:;<=>?@[\\]{}", c)) return false;
    }
    return true;
}

bool valid_field_value(std::string_view value) {
    for (char c : value) {
        unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7f) return false;
    }
    return true;
}

// The sending side of a phone's event stream; the feed's thread writes to it.
class Stream final : public request::Stream {
public:
    Stream(std::shared_ptr<StreamQueue> queue, std::shared_ptr<Conn> conn, std::uint64_t limit, std::chrono::nanoseconds wait)
        : queue_(std::move(queue)), conn_(std::move(conn)), limit_(limit), wait_(wait) {}
    ~Stream() override {
        {
            std::lock_guard guard(queue_->lock);
            queue_->sender_done = true;
        }
        queue_->notify();
    }

    bool write(std::string_view bytes) override {
        // The daemon's streams write a raw response head first, for the local server's
        // connections; the exchange has sent the phone's head already.
        if (!head_seen_) {
            head_seen_ = true;
            if (bytes.substr(0, 9) == "HTTP/1.1 ") {
                std::size_t end = bytes.find("\r\n\r\n");
                bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 4);
                if (bytes.empty()) return !failed_;
            }
        }
        return send(bytes);
    }

    bool send(std::string_view text) {
        if (failed_) return false;
        const auto deadline = Clock::now() + wait_;
        for (std::string& piece : stream_pieces(text, limit_)) {
            while (true) {
                {
                    std::lock_guard guard(queue_->lock);
                    if (queue_->receiver_gone) return fail();
                    if (queue_->backlog.load() + piece.size() <= limit_) {
                        queue_->backlog.fetch_add(piece.size());
                        queue_->pieces.push_back(std::move(piece));
                        break;
                    }
                }
                if (Clock::now() >= deadline) {
                    conn_->close();
                    return fail();
                }
                std::this_thread::sleep_for(5ms);
            }
            queue_->notify();
        }
        return true;
    }

private:
    bool fail() {
        failed_ = true;
        return false;
    }
    std::shared_ptr<StreamQueue> queue_;
    std::shared_ptr<Conn> conn_;
    const std::uint64_t limit_;
    const std::chrono::nanoseconds wait_;
    bool head_seen_ = false;
    bool failed_ = false;
};

// The phone's side of the local interface's request record.
class Exchange final : public request::Channel {
public:
    Exchange(std::shared_ptr<Shared> shared, std::shared_ptr<Conn> conn, std::shared_ptr<ReplySlot> slot, bool secure,
             std::vector<request::Header> headers)
        : shared_(std::move(shared)), conn_(std::move(conn)), slot_(std::move(slot)), secure_(secure), headers_(std::move(headers)) {}
    ~Exchange() override {
        if (body_permits_) shared_->body_budget.give(body_permits_);
        if (!answered_) {
            answered_ = true;
            shared_->post([slot = slot_, failed = std::uncaught_exceptions() > 0] {
                if (slot->done) return;
                slot->done = true;
                slot->failed = failed;
                if (slot->wake) slot->wake();
            });
        }
    }

    void set_body(std::string body, std::uint64_t permits) {
        body_ = std::move(body);
        body_permits_ = permits;
    }

    request::BodyRead read_body(std::size_t max_bytes) override {
        request::BodyRead read;
        read.bytes = body_.substr(std::min(read_pos_, body_.size()), max_bytes);
        read_pos_ += read.bytes.size();
        return read;
    }

    bool respond(request::Reply reply) override {
        Out out;
        out.status = reply.status >= 100 && reply.status <= 999 ? reply.status : 500;
        for (request::Header& header : reply.headers)
            if (valid_field_name(header.name) && valid_field_value(header.value)) out.headers.push_back(std::move(header));
        if (reply.body) out.body = std::move(*reply.body);
        return send(std::move(out));
    }

    std::unique_ptr<request::Stream> take_over() override { return stream(); }

    // Answers with the head of an event stream and gives the stream the feed writes
    // to; none when no slot is free (503) or the phone has gone.
    std::unique_ptr<Stream> stream() {
        // Every phone (every cookie) may hold only a few of the listener's streams, and
        // guests never the members' share of them.
        std::optional<std::string> phone = remote::cookie_hash(headers_, secure_);
        const bool guest = !member_;
        bool taken = false;
        {
            std::lock_guard guard(shared_->phone_lock);
            auto it = phone ? shared_->phone_streams.find(*phone) : shared_->phone_streams.end();
            const bool phone_full = it != shared_->phone_streams.end() && it->second >= shared_->limits.streams_per_phone;
            const std::uint64_t guest_cap = shared_->limits.stream_slots - shared_->limits.member_streams();
            const bool guests_full = guest && shared_->guest_streams >= guest_cap;
            if (!phone_full && !guests_full && shared_->stream_slots.take(1)) {
                taken = true;
                if (phone) ++shared_->phone_streams[*phone];
                if (guest) ++shared_->guest_streams;
            }
        }
        if (!taken) {
            respond_error(503, "too many phone streams open");
            return nullptr;
        }
        auto queue = std::make_shared<StreamQueue>();
        queue->shared = shared_;
        Out out;
        out.status = 200;
        out.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}, {"Connection", "close"}};
        out.stream = queue;
        out.hold = std::make_shared<StreamHold>(shared_, conn_, phone, guest);
        if (!send(std::move(out))) return nullptr;
        return std::make_unique<Stream>(queue, conn_, shared_->limits.stream_backlog, shared_->limits.stream_send_timeout);
    }

    bool secure() const override { return secure_; }
    // The gate admitted a member phone: its streams may use the members' share.
    void admitted(remote::AccessClass access) { member_ = access == remote::AccessClass::Member; }

    void respond_error(std::uint16_t status, std::string_view sentence) { send(error_out(status, sentence)); }

private:
    bool send(Out out) {
        if (answered_) return false;
        answered_ = true;
        if (!slot_->receiver_alive.load()) return false;
        auto carried = std::make_shared<Out>(std::move(out));
        return shared_->post([slot = slot_, carried] {
            if (slot->done) return;
            slot->out = std::move(*carried);
            slot->done = true;
            if (slot->wake) slot->wake();
        });
    }

    std::shared_ptr<Shared> shared_;
    std::shared_ptr<Conn> conn_;
    std::shared_ptr<ReplySlot> slot_;
    const bool secure_;
    const std::vector<request::Header> headers_;
    std::string body_;
    std::size_t read_pos_ = 0;
    std::uint64_t body_permits_ = 0;
    bool answered_ = false;
    bool member_ = false;  // set by `admitted`, before the request is dispatched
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

// Waits, on the listener thread, until the reply slot is filled or dropped, or the
// connection is closed.
awaitable<void> wait_for(std::shared_ptr<ReplySlot> slot, std::shared_ptr<Conn> conn, std::shared_ptr<ConnIo> io) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    slot->wake = [&timer] { timer.cancel(); };
    io->waiter = [&timer] { timer.cancel(); };
    while (!slot->done && !conn->closing.load()) {
        timer.expires_at(asio::steady_timer::time_point::max());
        boost::system::error_code ec;
        co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
    }
    slot->wake = nullptr;
    io->waiter = nullptr;
}

std::vector<request::Header> ascii_headers(const bhttp::fields& fields) {
    std::vector<request::Header> out;
    for (const auto& field : fields) {
        std::string name(field.name_string());
        std::string value(field.value());
        auto ascii = [](const std::string& text) {
            return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        };
        if (!ascii(name) || !ascii(value)) continue;
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        out.push_back({std::move(name), std::move(value)});
    }
    return out;
}

template <class Io>
awaitable<bool> write_out(Io& stream, std::shared_ptr<Conn> conn, Out out,
                          bool keep_alive) {
    boost::system::error_code ec;
    if (!out.stream) {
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
    // An event stream: the head at once, then every piece as a chunk until the sender
    // ends it or the phone goes.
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
    queue->wake = [&timer] { timer.cancel(); };
    // The phone says nothing more on a stream: a read that ends means it closed, and
    // its slot is given back at once rather than at the next piece that fails to go.
    struct Watch {
        bool closed = false;
        std::function<void()> wake;  // cleared when the stream ends
        std::array<char, 512> ignored{};
    };
    auto watch = std::make_shared<Watch>();
    watch->wake = [&timer] { timer.cancel(); };
    struct Unwatch {
        std::shared_ptr<Watch> watch;
        ~Unwatch() { watch->wake = nullptr; }
    } unwatch{watch};
    std::function<void()> listen;
    listen = [&stream, watch, &listen] {
        stream.async_read_some(asio::buffer(watch->ignored), [watch, &listen](boost::system::error_code ec, std::size_t) {
            if (!watch->wake) return;  // the stream ended first
            if (ec == asio::error::operation_aborted) return;
            if (!ec) return listen();  // bytes after the request: dropped
            watch->closed = true;
            watch->wake();
        });
    };
    listen();
    while (true) {
        if (watch->closed) co_return false;
        std::deque<std::string> pieces;
        bool done = false;
        {
            std::lock_guard guard(queue->lock);
            pieces.swap(queue->pieces);
            done = queue->sender_done;
        }
        for (std::string& piece : pieces) {
            queue->backlog.fetch_sub(piece.size());
            if (piece.empty()) continue;
            co_await asio::async_write(stream, bhttp::make_chunk(asio::buffer(piece)), asio::redirect_error(use_awaitable, ec));
            if (ec) co_return false;
        }
        if (!pieces.empty()) continue;
        if (done) {
            co_await asio::async_write(stream, bhttp::make_chunk_last(), asio::redirect_error(use_awaitable, ec));
            co_return false;  // "Connection: close"
        }
        if (conn->closing.load()) co_return false;
        timer.expires_at(asio::steady_timer::time_point::max());
        co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
    }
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

// Hands the request to a worker thread "remote-request" on `lane`, which gives its
// permit back when the handler returns; the count keeps the connection busy until the
// reply has arrived. None when the lane is full: then the request got 503. The thread
// is a plain one: a fault in a phone's request ends that request only, since a phone
// that could end the daemon could end it start after start and drive it into safe
// mode, which holds every downloaded plugin off.
std::unique_ptr<Count> dispatch(request::Request request, const std::shared_ptr<Shared>& shared, std::shared_ptr<Conn> conn,
                              Permits& lane, Exchange& exchange) {
    if (!lane.take(1)) {
        exchange.respond_error(503, "busy with other remote requests");
        return nullptr;
    }
    auto busy = std::make_unique<Count>(std::move(conn), &Conn::requests);
    auto owned = std::make_shared<request::Request>(std::move(request));
    Permits* permit = &lane;
    try {
        threads::spawn_plain("remote-request", [owned, handler = shared->handler, permit, keep = shared]() mutable {
            try {
                (*handler)(std::move(*owned));
            } catch (const std::exception& e) {
                // The phone gets 500 from the exchange that unwinding dropped.
                std::fprintf(stderr, "zov: remote: a phone request failed: %s\n", e.what());
                std::fflush(stderr);
            } catch (...) {
                std::fprintf(stderr, "zov: remote: a phone request failed\n");
                std::fflush(stderr);
            }
            owned.reset();
            permit->give(1);
        });
    } catch (const std::exception&) {
        permit->give(1);
        owned.reset();  // answers 500 "no reply"
    }
    return busy;
}

// Waits for the reply without a time limit: the handler's, 500 "no reply" when it let
// the request go unanswered, or none when the connection closed meanwhile.
awaitable<std::optional<Out>> answer(std::shared_ptr<ReplySlot> slot, std::shared_ptr<Conn> conn, std::shared_ptr<ConnIo> io) {
    co_await wait_for(slot, conn, io);
    if (slot->out) co_return std::move(*slot->out);
    if (conn->closing.load()) co_return std::nullopt;
    co_return error_out(500, slot->failed ? "the daemon failed on this request" : "no reply");
}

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

awaitable<void> serve_connection(std::shared_ptr<Shared> shared, tcp::socket socket, std::shared_ptr<Conn> conn) {
    struct Registered {
        std::shared_ptr<Shared> shared;
        std::shared_ptr<Conn> conn;
        ~Registered() {
            conn->interrupt = nullptr;
            std::lock_guard guard(shared->registry_lock);
            auto it = shared->registry.find(conn->id);
            if (it != shared->registry.end() && it->second == conn) shared->registry.erase(it);
        }
    } registered{shared, conn};
    auto io = std::make_shared<ConnIo>(std::move(socket));
    conn->interrupt = [io] {
        boost::system::error_code ignored;
        io->socket.close(ignored);
        if (io->waiter) io->waiter();
    };
    if (conn->closing.load()) co_return;

    // The first byte sorts TLS (a handshake record, 0x16) from plain HTTP.
    beast::flat_buffer buffer(std::max<std::size_t>(shared->limits.max_head_bytes, 32 * 1024));
    auto first = buffer.prepare(1);
    std::size_t got = 0;
    boost::system::error_code ec = co_await timed(io, shared->limits.first_byte_timeout, [&]() -> awaitable<boost::system::error_code> {
        boost::system::error_code read_ec;
        got = co_await io->socket.async_read_some(first, asio::redirect_error(use_awaitable, read_ec));
        co_return read_ec;
    });
    if (ec || got == 0) co_return;
    buffer.commit(got);
    const bool tls_byte = static_cast<const unsigned char*>(buffer.data().data())[0] == 0x16;
    if (tls_byte != shared->secure.has_value()) co_return;
    boost::system::error_code ignored;
    io->socket.set_option(tcp::no_delay(true), ignored);
    io->tracked.emplace(io->socket, conn, shared->start);

    if (!shared->secure) {
        co_await serve_http(*io->tracked, buffer, io, shared, conn);
        co_return;
    }
    io->tls = std::make_unique<asio::ssl::stream<Tracked&>>(*io->tracked, *shared->secure->config);
    std::size_t used = 0;
    ec = co_await timed(io, shared->limits.handshake_timeout, [&]() -> awaitable<boost::system::error_code> {
        boost::system::error_code hs_ec;
        used = co_await io->tls->async_handshake(asio::ssl::stream_base::server, buffer.data(),
                                                 asio::redirect_error(use_awaitable, hs_ec));
        co_return hs_ec;
    });
    if (ec) co_return;
    buffer.consume(used);
    co_await serve_http(*io->tls, buffer, io, shared, conn);
}


awaitable<void> reap(std::shared_ptr<Shared> shared) {
    auto period = std::clamp<std::chrono::nanoseconds>(shared->limits.idle_timeout / 4, 10ms, 1s);
    const std::uint64_t idle_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(shared->limits.idle_timeout).count());
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!shared->stopping.load()) {
        timer.expires_after(period);
        boost::system::error_code ec;
        co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
        const std::uint64_t now = shared->now_ms();
        std::lock_guard guard(shared->registry_lock);
        for (auto it = shared->registry.begin(); it != shared->registry.end();) {
            const std::uint64_t last = it->second->last_active.load();
            if (it->second->requests.load() == 0 && (now > last ? now - last : 0) > idle_ms) {
                it->second->close();
                it = shared->registry.erase(it);
            } else {
                ++it;
            }
        }
    }
}

// The next connection, or the failure of the accept; none when the shutdown
// notification won the race.
struct Accepted {
    boost::system::error_code ec;
    tcp::socket socket;
};

// Races the next accepted connection against the shutdown notification. The accept is
// tried first, so a connection already waiting wins over a stored notification; while
// the accept waits, a notification cancels it.
awaitable<std::optional<Accepted>> race(std::shared_ptr<Shared> shared) {
    Accepted accepted{{}, tcp::socket(*shared->io)};
    shared->acceptor->accept(accepted.socket, accepted.ec);  // the acceptor does not block
    if (accepted.ec != asio::error::would_block && accepted.ec != asio::error::try_again) co_return accepted;
    if (shared->shutdown.take()) co_return std::nullopt;
    bool notified = false;
    shared->shutdown.waiter = [&notified, acceptor = shared->acceptor.get()] {
        notified = true;
        boost::system::error_code ignored;
        acceptor->cancel(ignored);
    };
    accepted.ec = {};
    accepted.socket = co_await shared->acceptor->async_accept(asio::redirect_error(use_awaitable, accepted.ec));
    shared->shutdown.waiter = nullptr;
    if (notified && accepted.ec) co_return std::nullopt;
    co_return accepted;
}

awaitable<void> accept(std::shared_ptr<Shared> shared) {
    std::uint64_t next_id = 0;
    while (true) {
        std::optional<Accepted> next = co_await race(shared);
        // Stopping, whichever side won: a connection accepted in this pass is dropped
        // unanswered.
        if (shared->stopping.load()) break;
        if (!next) continue;
        if (next->ec) {
            boost::system::error_code ignored;
            asio::steady_timer pause(co_await asio::this_coro::executor, 50ms);
            co_await pause.async_wait(asio::redirect_error(use_awaitable, ignored));
            continue;
        }
        auto conn = shared->admit(++next_id);
        if (!conn) continue;  // the socket closes unanswered
        asio::co_spawn(*shared->io, serve_connection(shared, std::move(next->socket), conn), asio::detached);
    }
    std::vector<std::shared_ptr<Conn>> open;
    {
        std::lock_guard guard(shared->registry_lock);
        for (auto& [id, conn] : shared->registry) open.push_back(conn);
    }
    for (auto& conn : open) {
        conn->closing = true;
        if (conn->interrupt) conn->interrupt();
    }
    boost::system::error_code ignored;
    shared->acceptor->close(ignored);
    shared->io->stop();
}

}  // namespace

std::shared_ptr<Conn> Shared::admit(std::uint64_t id) {
    std::lock_guard guard(registry_lock);
    if (registry.size() >= limits.max_connections) {
        std::shared_ptr<Conn> oldest;
        for (auto& [key, conn] : registry)
            if (conn->idle() && (!oldest || conn->last_active.load() < oldest->last_active.load())) oldest = conn;
        if (!oldest) return nullptr;
        registry.erase(oldest->id);
        oldest->close();
    }
    auto conn = std::make_shared<Conn>(weak_from_this(), id, now_ms());
    registry[id] = conn;
    return conn;
}

namespace {

int select_alpn(SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* in, unsigned int in_length, void*) {
    static const unsigned char http11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    unsigned char* selected = nullptr;
    if (SSL_select_next_proto(&selected, out_length, http11, sizeof http11, in, in_length) != OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_ALERT_FATAL;
    *out = selected;
    return SSL_TLSEXT_ERR_OK;
}

// The certificate callback: the served certificate for the name the client gave, or a
// failed handshake.
int choose_certificate(SSL* ssl, void* arg) {
    const auto* served = static_cast<const Served*>(arg);
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    if (!name) return 0;
    return served->use(ssl, name) ? 1 : 0;
}

// The HTTPS set-up: TLS 1.2 and 1.3, no client certificates, ALPN http/1.1, and no
// certificate of its own: each handshake takes the served one.
std::variant<std::shared_ptr<asio::ssl::context>, std::string> secure_context(std::shared_ptr<const Served> served) {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    SSL_CTX* ctx = context->native_handle();
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 || SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1)
        return std::string("TLS: the protocol versions were refused");
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_alpn_select_cb(ctx, select_alpn, nullptr);
    SSL_CTX_set_cert_cb(ctx, choose_certificate, const_cast<Served*>(served.get()));
    // The served certificate lives as long as the context that points at it.
    return std::shared_ptr<asio::ssl::context>(context.get(), [context, served](asio::ssl::context*) mutable {
        context.reset();
        served.reset();
    });
}

}  // namespace

std::variant<Secure, std::string> Secure::make(std::shared_ptr<const Served> served, std::uint16_t bound_port) {
    std::string authority = served->hostname() + ":" + std::to_string(bound_port);
    auto config = secure_context(served);
    if (auto* failure = std::get_if<std::string>(&config)) return *failure;
    return Secure{std::move(authority), std::get<std::shared_ptr<asio::ssl::context>>(std::move(config)), std::move(served)};
}

namespace {

bool valid_authority(std::string_view host) {
    if (host.find('@') != std::string_view::npos) return false;
    std::string_view port;
    if (!host.empty() && host.front() == '[') {
        std::size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        std::string_view literal = host.substr(1, close - 1);
        for (char c : literal)
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
        std::string_view rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            port = rest.substr(1);
        }
    } else {
        std::size_t colon = host.find(':');
        std::string_view name = host.substr(0, colon);
        for (char c : name)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-._~!$&'()*+,;=%", c))) return false;
        if (colon != std::string_view::npos) port = host.substr(colon + 1);
    }
    for (char c : port)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

std::optional<std::string> authority(const std::optional<std::string>& expected,
                                     const std::optional<std::vector<std::string>>& allowed, const Head& head) {
    const std::string* host = nullptr;
    int hosts = 0;
    int origins = 0;
    for (const auto& header : head.headers) {
        if (request::same_name(header.name, "Host")) {
            if (!host) host = &header.value;
            ++hosts;
        } else if (request::same_name(header.name, "Origin")) {
            ++origins;
        }
    }
    if (hosts > 1) return "more than one Host";
    if (origins > 1) return "more than one Origin";
    if (!host) {
        if (expected || allowed) return "no Host";
        return std::nullopt;
    }
    for (char c : *host) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u != '\t' && (u < 0x20 || u > 0x7e)) return "a Host that isn't ASCII";
    }
    if (expected && !iequal(*host, *expected)) return "this is " + *expected + ", not " + *host;
    if (!valid_authority(*host)) return "not a host: " + *host;
    if (std::size_t scheme = head.target.find("://"); scheme != std::string::npos && head.target.front() != '/') {
        std::string_view rest = std::string_view(head.target).substr(scheme + 3);
        std::string_view target_authority = rest.substr(0, rest.find_first_of("/?#"));
        if (!iequal(target_authority, *host))
            return "the request is for " + std::string(target_authority) + ", its Host " + *host;
    }
    if (allowed && std::none_of(allowed->begin(), allowed->end(), [&](const std::string& name) { return iequal(name, *host); }))
        return "this remote answers only to this computer's own names, not " + *host;
    return std::nullopt;
}

std::vector<std::string> stream_pieces(std::string_view text, std::size_t limit) {
    std::vector<std::string> pieces;
    while (!text.empty()) {
        std::size_t end = text.find("\n\n");
        std::string_view piece = end == std::string_view::npos ? text : text.substr(0, end + 2);
        text.remove_prefix(piece.size());
        if (piece.size() <= limit) {
            pieces.emplace_back(piece);
            continue;
        }
        constexpr std::string_view prefix = "event: ";
        if (piece.substr(0, prefix.size()) != prefix) continue;
        std::string_view name = piece.substr(prefix.size(), piece.find('\n') - prefix.size());
        if (!name.empty() && name.back() == '\r') name.remove_suffix(1);
        pieces.push_back("event: refetch\ndata: " + korvel::json::write(korvel::json::Value{{"event", std::string(name)}}) + "\n\n");
    }
    return pieces;
}

struct PemServed::Loaded {
    std::vector<X509*> chain;
    EVP_PKEY* key = nullptr;
    std::int64_t not_before = 0;
    std::int64_t not_after = 0;
    ~Loaded() {
        for (X509* certificate : chain) X509_free(certificate);
        if (key) EVP_PKEY_free(key);
    }
};

PemServed::PemServed(std::string hostname) : hostname_(std::move(hostname)) {}
PemServed::~PemServed() = default;

bool PemServed::set(const Certificate& certificate) {
    auto loaded = std::make_shared<Loaded>();
    loaded->not_before = certificate.not_before;
    loaded->not_after = certificate.not_after;
    BIO* chain = BIO_new_mem_buf(certificate.chain_pem.data(), static_cast<int>(certificate.chain_pem.size()));
    while (X509* link = PEM_read_bio_X509(chain, nullptr, nullptr, nullptr)) loaded->chain.push_back(link);
    BIO_free(chain);
    BIO* key = BIO_new_mem_buf(certificate.key_pem.data(), static_cast<int>(certificate.key_pem.size()));
    loaded->key = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
    BIO_free(key);
    ERR_clear_error();
    if (loaded->chain.empty() || !loaded->key) return false;
    std::atomic_store(&loaded_, std::shared_ptr<const Loaded>(std::move(loaded)));
    return true;
}

bool PemServed::use(SSL* ssl, std::string_view server_name) const {
    if (!iequal(server_name, hostname_)) return false;
    std::shared_ptr<const Loaded> loaded = std::atomic_load(&loaded_);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (!loaded || now < loaded->not_before || now >= loaded->not_after) return false;
    if (SSL_use_certificate(ssl, loaded->chain.front()) != 1 || SSL_use_PrivateKey(ssl, loaded->key) != 1) return false;
    for (std::size_t i = 1; i < loaded->chain.size(); ++i)
        if (SSL_add1_chain_cert(ssl, loaded->chain[i]) != 1) return false;
    return true;
}

Listener::Listener(std::string address, std::uint16_t port, std::uint16_t bound_port, std::shared_ptr<Shared> shared,
                   std::thread thread)
    : address_(std::move(address)), port_(port), bound_port_(bound_port), shared_(std::move(shared)), thread_(std::move(thread)) {}

Listener::~Listener() { halt(); }

bool Listener::secure() const { return shared_->secure.has_value(); }

std::shared_ptr<const Served> Listener::served() const { return shared_->secure ? shared_->secure->served : nullptr; }

void Listener::halt() {
    if (!shared_) return;
    if (!shared_->stopping.exchange(true)) shared_->post([shared = shared_] { shared->shutdown.notify(); });
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
        else thread_.join();
    }
    shared_.reset();
}

void Listener::stop(std::unique_ptr<Listener> listener) {
    if (listener) listener->halt();
}

std::variant<std::unique_ptr<Listener>, std::string> Listener::start_inner(
    std::string address, std::uint16_t port, Limits limits, std::shared_ptr<const Served> served, bool fallback, Gate gate,
    Handler handler, AllowedHosts allowed_hosts) {
    auto shared = std::make_shared<Shared>(limits, std::move(gate), std::move(handler));
    const std::string where = "can't listen on " + address + ":" + std::to_string(port) + ": ";
    boost::system::error_code ec;
    shared->acceptor = std::make_unique<tcp::acceptor>(*shared->io);
    for (int attempt = 0; attempt < 21; ++attempt) {
        if (attempt) std::this_thread::sleep_for(50ms);
        ec = {};
        tcp::resolver resolver(*shared->io);
        auto endpoints = resolver.resolve(address, std::to_string(port), tcp::resolver::numeric_service, ec);
        if (ec) continue;
        for (const auto& entry : endpoints) {
            boost::system::error_code ignored;
            shared->acceptor->close(ignored);
            ec = {};
            shared->acceptor->open(entry.endpoint().protocol(), ec);
            if (!ec) shared->acceptor->set_option(asio::socket_base::reuse_address(true), ec);
            if (!ec) shared->acceptor->bind(entry.endpoint(), ec);
            if (!ec) shared->acceptor->listen(asio::socket_base::max_listen_connections, ec);
            if (!ec) break;
        }
        if (!ec) break;
    }
    if (ec) return where + ec.message();
    auto local = shared->acceptor->local_endpoint(ec);
    if (ec) return where + ec.message();
    shared->bound_port = local.port();
    shared->acceptor->non_blocking(true, ec);
    if (ec) return where + ec.message();
    if (served) {
        auto secure = Secure::make(std::move(served), shared->bound_port);
        if (auto* failure = std::get_if<std::string>(&secure)) return *failure;
        shared->secure = std::get<Secure>(std::move(secure));
    } else if (fallback) {
        shared->fallback_authority = address + ":" + std::to_string(shared->bound_port);
    } else {
        shared->allowed_hosts = std::move(allowed_hosts);
    }
    std::thread thread;
    try {
        std::promise<void> started;
        auto ready = started.get_future();
        thread = std::thread([shared, &started] {
            threads::name_this_thread("remote");
            shared->thread_id = std::this_thread::get_id();
            started.set_value();
            asio::co_spawn(*shared->io, reap(shared), asio::detached);
            asio::co_spawn(*shared->io, accept(shared), asio::detached);
            // The accept loop is the listener's life: should it throw, the daemon aborts
            // with its line, to be started again with a listener that works.
            threads::run_critical("remote", [&] { shared->io->run(); });
            shared->bury();
        });
        ready.wait();
    } catch (const std::system_error& e) {
        return where + e.what();
    }
    return std::make_unique<Listener>(std::move(address), port, shared->bound_port, std::move(shared), std::move(thread));
}

}  // namespace zov::remote_http
