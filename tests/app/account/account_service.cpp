/*
 * Runs a small blocking HTTP server for tests, on one background thread that accepts, answers and
 * closes connections one after another. Handlers and the record of requests are shared between
 * that thread and the test, so both sit behind a mutex. A connection passes from the accept loop,
 * through a TLS handshake if asked for, into a shared routine that parses the request, looks up a
 * handler and writes the reply. The constructor must finish its setup before the thread starts,
 * and the destructor has to wake the blocked accept before it can join.
 */
#include "tests/app/account/account_service.h"

#include <poll.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace korvel::app::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(KORVEL_TEST_FIXTURES) + "/account/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

constexpr const char* kBasePath = "/v1/";
constexpr int kIdleMs = 1000;

}  // namespace

struct AccountService::Impl {
    bool tls;
    // Declared before the acceptor, which is built on it and so has to be destroyed first.
    asio::io_context io;
    asio::ssl::context context{asio::ssl::context::tls_server};
    tcp::acceptor acceptor{io};
    std::thread thread;
    std::atomic<bool> stopping{false};
    mutable std::mutex lock;
    std::map<std::string, Handler> handlers;  // guarded by lock
    std::vector<ServedRequest> seen;          // guarded by lock

    // The request is recorded before the lookup, so requests that end in a 404 show up in
    // requests() too. The handler is copied out and called after the lock is released: it may call
    // route() or requests() itself without deadlocking on this non-recursive mutex.
    ServedReply answer(const ServedRequest& request) {
        Handler handler;
        {
            std::lock_guard guard(lock);
            seen.push_back(request);
            // An exact match wins, query included. "GET app/list?page=2" is tried first and "GET
            // app/list" only after it, so a test can give one query its own reply.
            auto it = handlers.find(request.method + " " + request.path);
            // A route named without a query takes the path with any query.
            if (it == handlers.end()) it = handlers.find(request.method + " " + request.path.substr(0, request.path.find('?')));
            if (it != handlers.end()) handler = it->second;
        }
        return handler ? handler(request) : ServedReply::error(404, "not found");
    }

    // Templated so that the plain socket and the TLS stream share one code path. It handles a
    // single request and leaves closing to the caller.
    template <class Stream>
    void serve(Stream& stream) {
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        beast::error_code failed;
        http::read(stream, buffer, request, failed);
        if (failed) return;
        ServedRequest served;
        served.method = std::string(request.method_string());
        std::string target(request.target());
        // "/v1/app/sign-in" becomes "app/sign-in"; a target outside the base path is kept whole,
        // with its leading slash.
        served.path = target.rfind(kBasePath, 0) == 0 ? target.substr(std::string(kBasePath).size()) : target;
        // A header that is absent reads as an empty string, so tests cannot tell it from one sent
        // empty.
        served.authorization = std::string(request[http::field::authorization]);
        served.contentType = std::string(request[http::field::content_type]);
        served.accept = std::string(request[http::field::accept]);
        served.userAgent = std::string(request[http::field::user_agent]);
        served.cookie = std::string(request[http::field::cookie]);
        served.musicUserToken = std::string(request["Music-User-Token"]);
        served.body = request.body();
        ServedReply reply = answer(served);
        http::response<http::string_body> response{static_cast<http::status>(reply.status), 11};
        response.set(http::field::content_type, "application/json");
        // set() replaces, so a handler can override the JSON content type, and a name listed twice
        // keeps its last value.
        for (const auto& [name, value] : reply.headers) response.set(name, value);
        response.body() = reply.body;
        response.keep_alive(false);
        // Derives Content-Length from the body, so it must come after the body is set.
        response.prepare_payload();
        http::write(stream, response, failed);
    }

    void run() {
        for (;;) {
            tcp::socket socket(io);
            beast::error_code failed;
            acceptor.accept(socket, failed);
            if (failed || stopping) return;
            // One connection at a time: a browser's spare connection that never asks
            // anything is let go, so that the clients waiting behind it are served.
            pollfd asking{socket.native_handle(), POLLIN, 0};
            if (::poll(&asking, 1, kIdleMs) <= 0) {
                socket.close(failed);
                continue;
            }
            if (!tls) {
                serve(socket);
                socket.shutdown(tcp::socket::shutdown_both, failed);
                continue;
            }
            asio::ssl::stream<tcp::socket> stream(std::move(socket), context);
            stream.handshake(asio::ssl::stream_base::server, failed);
            if (failed) continue;
            serve(stream);
            stream.shutdown(failed);
        }
    }
};

AccountService::AccountService(bool tls) : impl_(std::make_unique<Impl>()) {
    impl_->tls = tls;
    if (tls) {
        std::string chain = fixture("server.pem"), key = fixture("server.key");
        impl_->context.use_certificate_chain(asio::buffer(chain));
        impl_->context.use_private_key(asio::buffer(key), asio::ssl::context::pem);
    }
    tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(at.protocol());
    impl_->acceptor.bind(at);
    impl_->acceptor.listen();
    // Started last, since the thread reads tls, the context and the acceptor without a lock. The
    // socket is already listening, so clients may connect as soon as the constructor returns.
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

AccountService::~AccountService() {
    beast::error_code ignored;
    std::uint16_t port = impl_->acceptor.local_endpoint().port();
    // Set before the poke: otherwise the loop could take that connection as an ordinary one, go
    // back to accept, and leave join() waiting.
    impl_->stopping = true;
    // Wake the blocking accept with one last connection.
    {
        asio::io_context io;
        tcp::socket poke(io);
        poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ignored);
    }
    impl_->thread.join();
    impl_->acceptor.close(ignored);
}

std::string AccountService::base() const {
    return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" +
           std::to_string(impl_->acceptor.local_endpoint().port()) + kBasePath;
}

std::string AccountService::authorityPem() { return fixture("ca.pem"); }

void AccountService::route(const std::string& methodAndPath, Handler handler) {
    std::lock_guard guard(impl_->lock);
    impl_->handlers[methodAndPath] = std::move(handler);
}

std::vector<ServedRequest> AccountService::requests() const {
    std::lock_guard guard(impl_->lock);
    return impl_->seen;
}

std::vector<std::string> AccountService::routes() const {
    // Works on the copy that requests() returns, so the lock is not held while the strings are
    // built.
    std::vector<std::string> out;
    for (const auto& r : requests()) out.push_back(r.method + " " + r.path);
    return out;
}

}  // namespace korvel::app::testing
