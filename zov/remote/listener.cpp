/*
 * Runs the remote's HTTP or HTTPS server on one thread. Starting binds the port and launches two
 * coroutines on a shared io_context: one accepts connections, the other closes those that stay
 * idle. Each accepted connection enters a registry of limited size and gets a coroutine that tells
 * TLS from plain HTTP, does the handshake and hands the stream to serve(). Stopping sets a flag
 * and then wakes the accept loop, which interrupts the open connections and ends the io_context,
 * so that the thread can be joined. Certificates are chosen for each handshake and can be replaced
 * while the server runs.
 */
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
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "zov/http/hub.h"
#include "zov/remote/listener_state.h"
#include "zov/remote/secrets.h"
#include "zov/remote/serve.h"
#include "zov/remote/wire.h"
#include "zov/support/threads.h"

namespace zov::remote_http {
namespace beast = boost::beast;
using asio::awaitable;
using asio::use_awaitable;

namespace {

bool iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // std::tolower is undefined for negative values, which a plain char above 0x7f can
               // have; hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Takes its arguments by value, because the coroutine runs on after the accept loop has moved to
// the next connection. Each way out is a plain co_return: the Registered object does the tidying.
awaitable<void> serve_connection(std::shared_ptr<Shared> shared, tcp::socket socket, std::shared_ptr<Conn> conn) {
    struct Registered {
        std::shared_ptr<Shared> shared;
        std::shared_ptr<Conn> conn;
        ~Registered() {
            // The closure holds the ConnIo and with it the socket. Clearing it lets go of both
            // even if someone still holds conn.
            conn->interrupt = nullptr;
            std::lock_guard guard(shared->registry_lock);
            auto it = shared->registry.find(conn->id);
            // The reaper or admit may have erased the entry already, so only an entry that still
            // belongs to this connection is removed.
            if (it != shared->registry.end() && it->second == conn) shared->registry.erase(it);
        }
    } registered{shared, conn};
    auto io = std::make_shared<ConnIo>(std::move(socket));
    // Closing the socket makes a pending read or write fail; the waiter, if one is set, is woken
    // separately because it isn't waiting on the socket.
    conn->interrupt = [io] {
        boost::system::error_code ignored;
        io->socket.close(ignored);
        if (io->waiter) io->waiter();
    };
    // The connection may have been closed between its admission and this first step, when there
    // was no interrupt to call yet.
    if (conn->closing.load()) co_return;

    // The first byte sorts TLS (a handshake record, 0x16) from plain HTTP.
    beast::flat_buffer buffer(std::max<std::size_t>(shared->limits.max_head_bytes, 32 * 1024));
    // Room for one byte only: the rest stays in the socket, and this byte is kept in the buffer
    // for whoever reads next, the handshake or the HTTP parser.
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
    // TLS sent to a plain listener, or plain HTTP to a secure one, is dropped without an answer.
    if (tls_byte != shared->secure.has_value()) co_return;
    boost::system::error_code ignored;
    // Sends small writes at once instead of gathering them; a failure to set this costs only
    // speed.
    io->socket.set_option(tcp::no_delay(true), ignored);
    io->tracked.emplace(io->socket, conn, shared->start);

    if (!shared->secure) {
        Wire wire(*io->tracked);
        co_await serve(wire, buffer, io, shared, conn);
        co_return;
    }
    // The TLS stream holds a reference to the tracked socket, so io->tracked must be in place
    // first and stay where it is.
    io->tls = std::make_unique<asio::ssl::stream<Tracked&>>(*io->tracked, *shared->secure->config);
    std::size_t used = 0;
    ec = co_await timed(io, shared->limits.handshake_timeout, [&]() -> awaitable<boost::system::error_code> {
        boost::system::error_code hs_ec;
        // The handshake starts with the byte already read, without which the client's first record
        // would be incomplete. `used` says how much of the buffer it took, and that much is
        // removed before serve() gets the buffer.
        used = co_await io->tls->async_handshake(asio::ssl::stream_base::server, buffer.data(),
                                                 asio::redirect_error(use_awaitable, hs_ec));
        co_return hs_ec;
    });
    if (ec) co_return;
    buffer.consume(used);
    Wire wire(*io->tls);
    co_await serve(wire, buffer, io, shared, conn);
}


awaitable<void> reap(std::shared_ptr<Shared> shared) {
    // A quarter of the idle timeout, held between 10 ms and 1 s: a timeout of 60 s would give 15 s
    // and is checked each second. A connection is thus closed up to about one period late.
    auto period = std::clamp<std::chrono::nanoseconds>(shared->limits.idle_timeout / 4, 10ms, 1s);
    const std::uint64_t idle_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(shared->limits.idle_timeout).count());
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!shared->stopping.load()) {
        timer.expires_after(period);
        boost::system::error_code ec;
        co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
        const std::uint64_t now = shared->now_ms();
        // Taken after the wait and released at the end of the round, so the lock is never held
        // while the coroutine is suspended.
        std::lock_guard guard(shared->registry_lock);
        for (auto it = shared->registry.begin(); it != shared->registry.end();) {
            const std::uint64_t last = it->second->last_active.load();
            // A connection with a request under way is never idle, however long that takes. If
            // last_active is later than the time read above, the difference counts as 0 instead of
            // wrapping round.
            if (it->second->requests.load() == 0 && (now > last ? now - last : 0) > idle_ms) {
                it->second->close();
                // The connection's own coroutine will find no entry when it ends, which its
                // Registered allows for.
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
    // Anything but "nothing waiting" is an answer, a connection or a real failure, and goes back
    // to the accept loop.
    if (accepted.ec != asio::error::would_block && accepted.ec != asio::error::try_again) co_return accepted;
    // Takes a notification that came while nobody was waiting; without this the accept below could
    // wait for good.
    if (shared->shutdown.take()) co_return std::nullopt;
    bool notified = false;
    // The closure refers to a local variable of this coroutine, so it has to be removed before the
    // coroutine returns.
    shared->shutdown.waiter = [&notified, acceptor = shared->acceptor.get()] {
        notified = true;
        boost::system::error_code ignored;
        acceptor->cancel(ignored);
    };
    accepted.ec = {};
    accepted.socket = co_await shared->acceptor->async_accept(asio::redirect_error(use_awaitable, accepted.ec));
    shared->shutdown.waiter = nullptr;
    // A connection can arrive just as the notification does. It is then returned like any other,
    // and the accept loop decides by the stopping flag.
    if (notified && accepted.ec) co_return std::nullopt;
    co_return accepted;
}

// Runs until stopping is set, then shuts the whole listener down. The flag has to be set before
// the notification is sent, or the loop would take the wake-up for nothing and wait again.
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
            // A failure such as having no file descriptors left would repeat at once; the pause
            // keeps the loop from spinning.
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
        // Copied so that the lock is free during the interrupts: a connection that ends erases its
        // own entry and needs the lock for it.
        for (auto& [id, conn] : shared->registry) open.push_back(conn);
    }
    for (auto& conn : open) {
        // Set before the interrupt, and also for a connection whose coroutine hasn't begun: that
        // one has no interrupt yet and looks at this flag first.
        conn->closing = true;
        if (conn->interrupt) conn->interrupt();
    }
    boost::system::error_code ignored;
    shared->acceptor->close(ignored);
    // Makes run() return on the listener's thread, even with coroutines still suspended.
    shared->io->stop();
}
}  // namespace

// When the registry is full, the idle connection that has been quiet longest makes way. If none is
// idle the result is null and the newcomer is turned away, so a request under way is never cut off
// for a new connection.
std::shared_ptr<Conn> Shared::admit(std::uint64_t id) {
    std::lock_guard guard(registry_lock);
    if (registry.size() >= limits.max_connections) {
        std::shared_ptr<Conn> oldest;
        for (auto& [key, conn] : registry)
            if (conn->idle() && (!oldest || conn->last_active.load() < oldest->last_active.load())) oldest = conn;
        if (!oldest) return nullptr;
        // `oldest` is a reference of its own, so the connection outlives its entry and can still
        // be closed.
        registry.erase(oldest->id);
        oldest->close();
    }
    // The connection gets a weak reference to its owner; a strong one would form a cycle through
    // the registry. Shared must itself be owned by a shared_ptr for this.
    auto conn = std::make_shared<Conn>(weak_from_this(), id, now_ms());
    registry[id] = conn;
    return conn;
}

namespace {

// OpenSSL calls this only when the client offers protocols by ALPN. A client that offers none is
// served, while one whose offer lacks http/1.1 fails the handshake.
int select_alpn(SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* in, unsigned int in_length, void*) {
    // The ALPN form: a length byte, 8, and then the eight characters of the name. It is static
    // because the selected pointer may point into it after the return.
    static const unsigned char http11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    unsigned char* selected = nullptr;
    // The function sets a pointer even when nothing matches, so its result has to be tested before
    // the pointer is used.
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
    // Without a server name there is nothing to choose by, and 0 ends the handshake.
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
    // OpenSSL keeps the bare pointer and takes no share in the object. The const_cast is only for
    // the void pointer's sake: the callback makes it const again.
    SSL_CTX_set_cert_cb(ctx, choose_certificate, const_cast<Served*>(served.get()));
    // The served certificate lives as long as the context that points at it.
    return std::shared_ptr<asio::ssl::context>(context.get(), [context, served](asio::ssl::context*) mutable {
        // The context goes first, as it points at the served certificate.
        context.reset();
        served.reset();
    });
}

}  // namespace

std::variant<Secure, std::string> Secure::make(std::shared_ptr<const Served> served, std::uint16_t bound_port) {
    // Uses the port really bound, which differs from the requested one when that was 0. Requests
    // to this listener must name exactly this host and port.
    std::string authority = served->hostname() + ":" + std::to_string(bound_port);
    auto config = secure_context(served);
    if (auto* failure = std::get_if<std::string>(&config)) return *failure;
    return Secure{std::move(authority), std::get<std::shared_ptr<asio::ssl::context>>(std::move(config)), std::move(served)};
}

namespace {

// Checks the form only: a name or a bracketed IPv6 address, then an optional port of digits whose
// range isn't tested. "[::1]:8080" splits into "::1" and "8080". An empty name and an empty port
// pass.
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
        // Split at the first colon, so an IPv6 address without brackets fails: "::1" gives the
        // port ":1", which isn't all digits.
        std::size_t colon = host.find(':');
        std::string_view name = host.substr(0, colon);
        // strchr also finds the terminating zero of its list, so a zero byte must be ruled out
        // beforehand, as authority() does.
        for (char c : name)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-._~!$&'()*+,;=%", c))) return false;
        if (colon != std::string_view::npos) port = host.substr(colon + 1);
    }
    for (char c : port)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

// Returns the reason to refuse the request, or none when its Host is acceptable. `expected` is the
// one authority a listener answers to, `allowed` a list of them; with neither set, a request
// without a Host passes as well.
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
    // With two of either, different readers of the request could each go by another one, so it is
    // refused instead of choosing.
    if (hosts > 1) return "more than one Host";
    if (origins > 1) return "more than one Origin";
    if (!host) {
        if (expected || allowed) return "no Host";
        return std::nullopt;
    }
    // Comes before the sentences below that quote the Host, so that no control character gets into
    // them. A tab passes here but isn't valid in a host name.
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
    // Names are compared whole, port included, and only their letter case is ignored.
    if (allowed && std::none_of(allowed->begin(), allowed->end(), [&](const std::string& name) { return iequal(name, *host); }))
        return "this remote answers only to this computer's own names, not " + *host;
    return std::nullopt;
}

// Cuts text into event frames, each with the blank line that ends it: "a\n\nb" gives "a\n\n" and
// "b". Every round removes at least one character, so the loop ends.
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
        // A frame over the limit is never cut, since half a frame would be misread. What
        // refetch_frame_for gives takes its place, or the frame is left out if that gives none.
        if (auto refetch = refetch_frame_for(piece)) pieces.push_back(std::move(*refetch));
    }
    return pieces;
}

// Owns one reference to each certificate and the key. It isn't changed once set() has stored it,
// so handshakes can read it without a lock, and the last holder frees it.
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

// Builds the new set completely before storing it. On false the certificate served so far stays in
// use.
bool PemServed::set(const Certificate& certificate) {
    auto loaded = std::make_shared<Loaded>();
    loaded->not_before = certificate.not_before;
    loaded->not_after = certificate.not_after;
    // The BIO reads the string's own memory without copying it. The loop below ends when no
    // further certificate can be read, and the first one read has to be the server's own.
    BIO* chain = BIO_new_mem_buf(certificate.chain_pem.data(), static_cast<int>(certificate.chain_pem.size()));
    while (X509* link = PEM_read_bio_X509(chain, nullptr, nullptr, nullptr)) loaded->chain.push_back(link);
    BIO_free(chain);
    BIO* key = BIO_new_mem_buf(certificate.key_pem.data(), static_cast<int>(certificate.key_pem.size()));
    loaded->key = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
    BIO_free(key);
    // Reading to the end of the chain leaves an error in this thread's OpenSSL queue, where a
    // later TLS call could take it for its own.
    ERR_clear_error();
    if (loaded->chain.empty() || !loaded->key) return false;
    // The pointer is swapped in one step, so a handshake on the listener's thread gets the old set
    // or the new one, never a mixture.
    std::atomic_store(&loaded_, std::shared_ptr<const Loaded>(std::move(loaded)));
    return true;
}

bool PemServed::use(SSL* ssl, std::string_view server_name) const {
    if (!iequal(server_name, hostname_)) return false;
    // This reference keeps the set alive until the end of the call, even if set() replaces it
    // meanwhile.
    std::shared_ptr<const Loaded> loaded = std::atomic_load(&loaded_);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Valid from not_before up to but not including not_after. Outside that time the handshake
    // fails, as it does before the first successful set().
    if (!loaded || now < loaded->not_before || now >= loaded->not_after) return false;
    if (SSL_use_certificate(ssl, loaded->chain.front()) != 1 || SSL_use_PrivateKey(ssl, loaded->key) != 1) return false;
    // Starts at 1 because the server's own certificate is already in use. The "add1" call takes a
    // reference of its own, so Loaded still frees its own later.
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

// Blocks until the listener's thread has ended, except when called on that thread. A second call
// finds shared_ empty and does nothing, but secure() and served() read shared_ unchecked and must
// not be called afterwards.
void Listener::halt() {
    if (!shared_) return;
    // Only the first to set the flag sends the notification. It is posted because the accept loop
    // sets and clears the waiter without a lock.
    if (!shared_->stopping.exchange(true)) shared_->post([shared = shared_] { shared->shutdown.notify(); });
    if (thread_.joinable()) {
        // A thread can't join itself. Detached, it finishes by itself, and its function holds its
        // own reference to shared.
        if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
        else thread_.join();
    }
    shared_.reset();
}

void Listener::stop(std::unique_ptr<Listener> listener) {
    if (listener) listener->halt();
}

// Returns the running listener or a sentence saying what failed. The port is bound and listening
// before the thread starts, so those failures reach the caller directly.
std::variant<std::unique_ptr<Listener>, std::string> Listener::start_inner(
    std::string address, std::uint16_t port, Limits limits, std::shared_ptr<const Served> served, bool fallback, Gate gate,
    Handler handler, AllowedHosts allowed_hosts) {
    auto shared = std::make_shared<Shared>(limits, std::move(gate), std::move(handler));
    const std::string where = "can't listen on " + address + ":" + std::to_string(port) + ": ";
    boost::system::error_code ec;
    shared->acceptor = std::make_unique<tcp::acceptor>(*shared->io);
    // A port still held, perhaps by a listener just stopped, gets about a second to come free: 21
    // tries with 20 pauses of 50 ms. A failed address lookup is retried in the same way.
    for (int attempt = 0; attempt < 21; ++attempt) {
        if (attempt) std::this_thread::sleep_for(50ms);
        ec = {};
        tcp::resolver resolver(*shared->io);
        auto endpoints = resolver.resolve(address, std::to_string(port), tcp::resolver::numeric_service, ec);
        if (ec) continue;
        for (const auto& entry : endpoints) {
            boost::system::error_code ignored;
            // An endpoint that failed to bind leaves the acceptor open, and opening it again would
            // be an error. The first endpoint that works is the only one used.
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
    // race() tries a plain accept before it waits; on a blocking acceptor that would hold up every
    // connection on the thread.
    shared->acceptor->non_blocking(true, ec);
    if (ec) return where + ec.message();
    // Exactly one rule about the Host applies: the certificate's name and port, the fallback's
    // address and port, or the list of allowed hosts.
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
            // Both are queued before run() starts; with nothing queued, run() would return at once
            // and the thread would end.
            asio::co_spawn(*shared->io, reap(shared), asio::detached);
            asio::co_spawn(*shared->io, accept(shared), asio::detached);
            // The accept loop is the listener's life: should it throw, the daemon aborts
            // with its line, to be started again with a listener that works.
            threads::run_critical("remote", [&] { shared->io->run(); });
            shared->bury();
        });
        // Waits until thread_id is set, so that it can be read as soon as the listener is
        // returned. `started` is captured by reference, which is another reason not to leave
        // earlier.
        ready.wait();
    } catch (const std::system_error& e) {
        return where + e.what();
    }
    return std::make_unique<Listener>(std::move(address), port, shared->bound_port, std::move(shared), std::move(thread));
}

}  // namespace zov::remote_http
