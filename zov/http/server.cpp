#include "zov/http/server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>

#include "base/json.h"
#include "zov/http/connection.h"
#include "zov/http/timed_socket.h"

namespace zov::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using wire::close_on_exec;
using wire::Connection;
using wire::local_channel;
using wire::Outcome;
using wire::StreamCount;
using wire::wait_ready;

bool quiet_end(const error_code& error) {
    return error == bhttp::error::end_of_stream || error == bhttp::error::partial_message ||
           error == asio::error::eof || error == asio::error::timed_out ||
           error == asio::error::connection_reset || error == asio::error::broken_pipe;
}

// The transfer coding of a request other than plain chunked, as the client sent it; none
// for a body framed by its length or by chunks alone.
std::optional<std::string> unsupported_coding(const bhttp::request_parser<bhttp::buffer_body>::value_type& head) {
    std::string sent;
    for (const auto& field : head) {
        if (field.name() != bhttp::field::transfer_encoding) continue;
        if (!sent.empty()) sent += ", ";
        sent += std::string(field.value());
    }
    if (sent.empty()) return std::nullopt;
    std::size_t codings = 0;
    bool only_chunked = true;
    std::string_view rest = sent;
    while (!rest.empty()) {
        std::size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        if (item.empty()) continue;
        ++codings;
        only_chunked = only_chunked && beast::iequals(item, "chunked");
    }
    if (codings == 1 && only_chunked) return std::nullopt;
    return sent;
}

}  // namespace

struct Server::State {
    explicit State(Limits limits)
        : limits(limits), acceptor(io), streams(std::make_shared<StreamCount>(limits.max_streams)) {}

    Limits limits;
    asio::io_context io;  // never run: the server uses blocking calls only
    tcp::acceptor acceptor;
    std::uint16_t port = 0;
    std::atomic<bool> stopped{false};
    std::shared_ptr<StreamCount> streams;

    // The reads served on their connections' threads: which requests, and how.
    struct Reads {
        std::function<bool(const request::Request&)> accepts;
        std::function<void(request::Request)> serve;
    };

    std::mutex lock;
    // Wakes the loop that takes from `queue`, and, once stopped, tells it when the last
    // read ended.
    std::condition_variable arrived;
    std::deque<request::Request> queue;  // guarded by `lock`
    // Set once by `serve_reads` and kept until the server goes; read without the lock,
    // so that reads at once do not queue for it.
    std::shared_ptr<const Reads> reads_kept;  // guarded by `lock`
    std::atomic<const Reads*> reads{nullptr};
    // The reads being served. A read counts itself before it looks at `stopped`, and
    // `next` looks at it only after the stop, so that either the read sees the stop
    // and does not start, or `next` waits for it.
    std::atomic<std::size_t> reading{0};

    // The connections being served, for eviction. A connection leaves when its thread
    // is done with it, so the set holds no more than the connections open.
    std::mutex open_lock;
    std::unordered_set<std::shared_ptr<Connection>> open;  // guarded by `open_lock`

    // The serving threads. One thread only accepts: it queues each new socket in
    // `pending` and sees that a thread takes it, waking an idle one, starting one more
    // while fewer than `Limits::max_connections` serve, or, when every slot is taken,
    // evicting the connection that has waited longest for a request head, whose thread
    // then takes the socket. So accepting never stops, whatever the connections do. A
    // thread whose connection ends takes the next pending socket or waits for one; idle
    // threads beyond `kSpareThreads` end after `kSpareFor` without work, so that a
    // steady set of clients that reconnect keeps its threads.
    static constexpr std::size_t kSpareThreads = 8;
    static constexpr std::chrono::seconds kSpareFor{30};
    // Accepted sockets waiting for a thread, at most; more are closed at once.
    static constexpr std::size_t kMostPending = 4096;
    // How long a connection that has sent nothing is safe from eviction; how long one
    // whose head has begun is (a client sends its head whole at once: one that is still
    // sending it after this drips it, and is what keeps the others waiting); and how
    // often the accepting thread looks again for one to evict while sockets wait.
    static constexpr std::chrono::milliseconds kFreshGrace{1000};
    static constexpr std::chrono::milliseconds kPartialGrace{25};
    static constexpr std::chrono::milliseconds kLookAgain{10};
    std::mutex pool_lock;
    std::condition_variable pool_changed;
    std::deque<int> pending;     // guarded by `pool_lock`
    std::size_t threads = 0;     // serving threads; guarded by `pool_lock`
    std::size_t idle = 0;        // of those, the ones waiting for a socket; guarded by `pool_lock`
    std::size_t evicting = 0;    // evictions whose thread has not come back yet; guarded by `pool_lock`

    // Whether pending sockets outnumber the threads about to take them. Under
    // `pool_lock`.
    bool pressed() const { return pending.size() > idle + evicting; }

    // The end of a read: the last one after the stop wakes `next`, under the lock so
    // that `next` cannot miss it between its look and its wait.
    void read_ended() {
        if (reading.fetch_sub(1) == 1 && stopped.load()) {
            std::lock_guard guard(lock);
            arrived.notify_all();
        }
    }

    // Serves `request` with `lane`, counted in `reading`, unless the server stopped:
    // then it goes back to the caller. Once stopped, no read starts: the loop's end
    // must find none running.
    std::optional<request::Request> serve_read(const Reads& lane, request::Request request) {
        reading.fetch_add(1);
        struct Ended {
            State& state;
            ~Ended() { state.read_ended(); }
        } ended{*this};
        if (stopped.load()) return request;
        lane.serve(std::move(request));
        return std::nullopt;
    }

    // Serves `request` here when it is a read, else queues it for `next`. Before the
    // reads have their lane, everything is queued, and the lane is looked at again under
    // the queue's lock, so that no read is queued once `serve_reads` took the queued
    // reads out.
    void hand_on(request::Request request) {
        const Reads* lane = reads.load();
        std::optional<request::Request> left(std::move(request));
        if (lane && lane->accepts(*left)) left = serve_read(*lane, std::move(*left));
        if (!left) return;
        {
            std::unique_lock guard(lock);
            if (!lane && (lane = reads.load()) != nullptr) {
                guard.unlock();
                if (lane->accepts(*left) && !(left = serve_read(*lane, std::move(*left)))) return;
                guard.lock();
            }
            queue.push_back(std::move(*left));
        }
        arrived.notify_one();
    }

    std::optional<request::Request> next() {
        std::unique_lock guard(lock);
        arrived.wait(guard, [&] { return !queue.empty() || stopped.load(); });
        if (queue.empty()) {
            arrived.wait(guard, [&] { return reading.load() == 0; });
            return std::nullopt;
        }
        request::Request request = std::move(queue.front());
        queue.pop_front();
        return request;
    }

    // Evicts the connection that has waited longest for a request head: a kept-alive
    // one first, then one whose head began more than `kPartialGrace` ago and has not
    // ended, then, while no head is on its way, one that has sent nothing yet, which is
    // left `kFreshGrace` to begin (a burst of new clients sends as soon as it is
    // connected); false when no connection
    // may be evicted. Under `pool_lock` (the order is `pool_lock`, `open_lock`, a
    // connection's `waiting_lock`).
    bool evict_oldest_waiting() {
        const auto now = std::chrono::steady_clock::now();
        struct Waiting {
            int rank;  // kept, begun, silent
            std::chrono::steady_clock::time_point since;
            std::shared_ptr<Connection> connection;
        };
        std::vector<Waiting> waiting;
        // While a head is on its way, dripped or not, no connection that has sent nothing
        // is evicted: the dripper's grace ends first.
        bool heads_begun = false;
        {
            std::lock_guard guard(open_lock);
            for (const auto& c : open) {
                std::lock_guard waiting_guard(c->waiting_lock);
                if (!c->waiting) continue;
                if (c->kept) {
                    waiting.push_back({0, c->waiting_since, c});
                } else if (c->begun) {
                    heads_begun = true;
                    if (c->begun_at < now - kPartialGrace) waiting.push_back({1, c->begun_at, c});
                } else if (c->waiting_since < now - kFreshGrace) {
                    waiting.push_back({2, c->waiting_since, c});
                }
            }
        }
        if (heads_begun) std::erase_if(waiting, [](const Waiting& w) { return w.rank == 2; });
        std::sort(waiting.begin(), waiting.end(), [](const Waiting& a, const Waiting& b) {
            return std::tie(a.rank, a.since) < std::tie(b.rank, b.since);
        });
        for (const Waiting& w : waiting) {
            if (w.connection->evict()) return true;
        }
        return false;
    }

    // Reads the next request head: waits up to the idle limit for its first byte, then
    // gives the whole head `Limits::head`.
    static void read_head(Connection& c, error_code& error) {
        c.wait_for_head(true);
        if (c.buffer.size() == 0) {
            wait_ready(c.socket.socket().native_handle(), POLLIN, c.limits.idle, error);
        }
        if (!error) {
            c.head_begun();
            c.socket.read_timeout = c.limits.stall;
            c.socket.read_deadline = std::chrono::steady_clock::now() + c.limits.head;
            bhttp::read_header(c.socket, c.buffer, *c.parser, error);
        }
        c.wait_for_head(false);
    }

    static void serve(const std::shared_ptr<Connection>& c, const std::shared_ptr<State>& state) {
        for (;;) {
            if (!take_head(*c)) return;
            auto& head = c->parser->get();
            std::uint64_t generation = 0;
            {
                std::lock_guard guard(c->lock);
                generation = ++c->generation;
                c->outcome = Outcome::pending;
                c->reply = {};
                c->body.clear();
                c->body_whole = false;
            }
            if (!take_body(*c)) return;
            std::vector<request::Header> headers;
            for (const auto& field : head) {
                headers.push_back({std::string(field.name_string()), std::string(field.value())});
            }
            unsigned version = head.version();
            bool keep_alive = head.keep_alive();
            bool head_only = head.method() == bhttp::verb::head;
            state->hand_on(request::Request(std::string(head.method_string()), std::string(head.target()),
                                            std::move(headers), version, local_channel(c, generation)));
            if (!answer(*c, *state, version, keep_alive, head_only)) return;
        }
    }

    // The steps of `serve`, each false when the connection is done.
    // Reads the next request's head; refuses one too long or with a coding not supported.
    static bool take_head(Connection& c) {
        c.parser.emplace();
        c.parser->header_limit(static_cast<std::uint32_t>(c.limits.header_bytes));
        c.parser->body_limit(boost::none);  // bounded by `read_body`
        error_code error;
        read_head(c, error);
        if (error) {
            if (error == bhttp::error::header_limit) {
                c.refuse(431, "the request's header is over " + std::to_string(c.limits.header_bytes) + " bytes");
            } else if (!quiet_end(error)) {
                c.refuse(400, "bad request: " + error.message());
                c.linger_close();
                return false;
            }
            c.socket.close();
            return false;
        }
        if (auto coding = unsupported_coding(c.parser->get())) {
            // Left alone, such a body would be read as the next request.
            c.refuse(400, "the transfer coding \"" + korvel::json::excerpt(*coding) +
                              "\" isn't supported: send the body with a length or chunked");
            c.linger_close();
            return false;
        }
        return true;
    }

    // Reads the body into the connection, after the go-ahead a client may wait for.
    static bool take_body(Connection& c) {
        auto& head = c.parser->get();
        error_code error;
        if (beast::iequals(head[bhttp::field::expect], "100-continue") && !c.parser->is_done()) {
            // The client waits for a go-ahead before it sends its body; a failure to send
            // it shows as the body's read failing.
            bhttp::response<bhttp::empty_body> go_ahead(bhttp::status::continue_, head.version());
            bhttp::write(c.socket, go_ahead, error);
            error = {};
        }
        std::string body;
        bool whole = c.read_body(c.limits.body_bytes, body, error);
        if (error) {
            // The client went away, or its body does not parse: nothing to serve.
            if (quiet_end(error)) {
                c.socket.close();
            } else if (error == bhttp::error::buffer_overflow) {
                c.refuse(400, "a chunk-size line or a trailer of the request is over " +
                                  std::to_string(c.limits.header_bytes + c.limits.line_bytes) + " bytes");
                c.linger_close();
            } else {
                c.refuse(400, "bad request: " + error.message());
                c.linger_close();
            }
            return false;
        }
        std::lock_guard guard(c.lock);
        c.body = std::move(body);
        c.body_whole = whole;
        return true;
    }

    // Waits for the handler's outcome and writes its reply; true when the connection is
    // kept for another request.
    static bool answer(Connection& c, State& state, unsigned version, bool keep_alive, bool head_only) {
        std::unique_lock guard(c.lock);
        c.changed.wait(guard, [&] { return c.outcome != Outcome::pending; });
        if (c.outcome == Outcome::taken) return false;  // the socket belongs to a stream now
        if (c.outcome == Outcome::dropped) {
            c.socket.close();
            return false;
        }
        // A kept-alive connection holds a thread; while new clients wait for one, the
        // answer closes it instead.
        bool keep = keep_alive && c.body_whole && !state.stopped.load() && !state.under_pressure();
        request::Reply reply = std::move(c.reply);
        guard.unlock();
        if (!c.write_reply(std::move(reply), version, keep, head_only)) {
            c.socket.close();
            return false;
        }
        if (!keep) {
            // A body over the limit is still on its way in.
            if (c.body_whole)
                c.socket.close();
            else
                c.linger_close();
            return false;
        }
        std::lock_guard waiting_guard(c.waiting_lock);
        c.kept = true;
        return true;
    }

    bool under_pressure() {
        std::lock_guard guard(pool_lock);
        return pressed();
    }

    // Starts one more serving thread, counted idle until it takes a socket; false when
    // the system would not. Under `pool_lock`.
    static bool add_thread(const std::shared_ptr<State>& state) {
        try {
            std::thread([state] { State::work(state); }).detach();
        } catch (const std::system_error&) {
            return false;
        }
        ++state->threads;
        ++state->idle;
        return true;
    }

    // Sees that some thread takes each pending socket (see `threads`). Under `pool_lock`.
    static void place(const std::shared_ptr<State>& state) {
        if (state->idle > 0) state->pool_changed.notify_one();
        while (state->pressed() && state->threads < state->limits.max_connections)
            if (!add_thread(state)) break;
        while (state->pressed() && state->evict_oldest_waiting()) ++state->evicting;
        // Else the sockets wait for the next connection to end or to go idle.
    }

    // Takes the next connection: -1 once stopped, -2 when `wait` passed without one.
    int accept_one(std::optional<std::chrono::milliseconds> wait) {
        for (;;) {
            if (wait) {
                pollfd entry{acceptor.native_handle(), POLLIN, 0};
                const int ready = ::poll(&entry, 1, static_cast<int>(wait->count()));
                if (stopped.load()) return -1;
                if (ready == 0) return -2;
            }
            int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
            if (stopped.load()) {
                if (fd >= 0) ::close(fd);
                return -1;
            }
            if (fd >= 0) return fd;
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // Out of descriptors, say: wait for connections to end rather than spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // The accepting thread's life.
    static void accept_loop(const std::shared_ptr<State>& state) {
        std::optional<std::chrono::milliseconds> wait;
        for (int fd; (fd = state->accept_one(wait)) != -1;) {
            std::lock_guard guard(state->pool_lock);
            if (fd == -2) {
                place(state);
            } else if (state->pending.size() >= kMostPending) {
                ::close(fd);
            } else {
                state->pending.push_back(fd);
                place(state);
            }
            // While sockets wait for a slot, a connection may come to be evicted for them.
            wait = state->pressed() ? std::optional(kLookAgain) : std::nullopt;
        }
        std::lock_guard guard(state->pool_lock);
        for (int fd : state->pending) ::close(fd);
        state->pending.clear();
        state->pool_changed.notify_all();
    }

    // The life of one serving thread (see `threads`).
    static void work(const std::shared_ptr<State>& state) {
        for (;;) {
            int fd = -1;
            {
                std::unique_lock guard(state->pool_lock);
                for (;;) {
                    if (state->stopped.load()) break;
                    if (!state->pending.empty()) {
                        fd = state->pending.front();
                        state->pending.pop_front();
                        break;
                    }
                    if (state->idle <= kSpareThreads) {
                        state->pool_changed.wait(guard);
                    } else if (state->pool_changed.wait_for(guard, kSpareFor) == std::cv_status::timeout &&
                               state->idle > kSpareThreads && state->pending.empty()) {
                        break;
                    }
                }
                --state->idle;
                if (fd < 0) {
                    --state->threads;
                    return;
                }
            }
            take(state, fd);
            std::lock_guard guard(state->pool_lock);
            if (state->evicting > 0) --state->evicting;
            ++state->idle;
        }
    }

    // Serves the connection `fd` on this thread.
    static void take(const std::shared_ptr<State>& state, int fd) {
        error_code error;
        tcp::socket socket(state->io);
        socket.assign(tcp::v4(), fd, error);
        if (error) {
            ::close(fd);
            return;
        }
        auto connection = std::make_shared<Connection>(std::move(socket), state->limits, state->streams);
        {
            std::lock_guard guard(state->open_lock);
            state->open.insert(connection);
        }
        serve(connection, state);
        {
            std::lock_guard guard(state->open_lock);
            state->open.erase(connection);
        }
    }
};

Server::Server(std::shared_ptr<State> state) : state_(std::move(state)) {}

Server::~Server() { stop(); }

std::unique_ptr<Server> Server::bind(std::uint16_t port, BindError& failure, Limits limits) {
    auto state = std::make_shared<State>(limits);
    error_code error;
    auto fail = [&] {
        failure.in_use = error == asio::error::address_in_use;
        failure.message = error.message();
        return nullptr;
    };
    state->acceptor.open(tcp::v4(), error);
    if (error) return fail();
    close_on_exec(state->acceptor.native_handle());
    state->acceptor.set_option(asio::socket_base::reuse_address(true), error);
    state->acceptor.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), error);
    if (error) return fail();
    state->acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) return fail();
    state->port = state->acceptor.local_endpoint(error).port();
    if (error) return fail();
    try {
        std::thread([state] { State::accept_loop(state); }).detach();
    } catch (const std::system_error&) {
        error = boost::system::errc::make_error_code(boost::system::errc::resource_unavailable_try_again);
        return fail();
    }
    return std::unique_ptr<Server>(new Server(std::move(state)));
}

std::uint16_t Server::port() const { return state_->port; }

std::optional<request::Request> Server::next() { return state_->next(); }

void Server::serve_reads(std::function<bool(const request::Request&)> reads,
                         std::function<void(request::Request)> serve) {
    auto lane = std::make_shared<const State::Reads>(State::Reads{std::move(reads), std::move(serve)});
    // The reads that came before the lane leave the queue, so that none waits behind a
    // write queued ahead of it (a write may take seconds, a read never should).
    std::vector<request::Request> early;
    {
        std::lock_guard guard(state_->lock);
        state_->reads.store(lane.get());
        state_->reads_kept = lane;
        auto& queue = state_->queue;
        auto reads_end = std::stable_partition(queue.begin(), queue.end(),
                                               [&](const request::Request& r) { return !lane->accepts(r); });
        std::move(reads_end, queue.end(), std::back_inserter(early));
        queue.erase(reads_end, queue.end());
    }
    for (request::Request& request : early) {
        if (auto left = state_->serve_read(*lane, std::move(request))) {
            {
                std::lock_guard guard(state_->lock);
                state_->queue.push_back(std::move(*left));
            }
            state_->arrived.notify_one();
        }
    }
}

std::size_t Server::queued() const {
    std::lock_guard guard(state_->lock);
    return state_->queue.size();
}

void Server::stop() {
    if (state_->stopped.exchange(true)) return;
    // Wakes the accept loop, which then sees the stop.
    ::shutdown(state_->acceptor.native_handle(), SHUT_RDWR);
    {
        std::lock_guard guard(state_->pool_lock);
        state_->pool_changed.notify_all();
    }
    std::lock_guard guard(state_->lock);
    state_->arrived.notify_all();
}

}  // namespace zov::http
