/*
 * Runs a blocking accept loop on one thread and serves one connection at a time: handshake, one
 * request, the handler, one reply, close. The constructor binds and listens before it starts the
 * thread, so a client can connect as soon as it returns. The destructor sets a flag, wakes the
 * loop with a connection and joins the thread. Handlers therefore never overlap each other, but
 * they do run beside the test's own thread.
 */
#include "tests/zov/https/support/https_server.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "zov/https/encoding.h"

namespace zov::remote_tls::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::string Served_Request::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (ascii_iequal(k, name)) return v;
    // An absent header and an empty one look the same to the caller.
    return {};
}

struct HttpsServer::Impl {
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_server};
    tcp::acceptor acceptor{io};
    Handler handler;
    std::thread thread;
    std::atomic<bool> stopping{false};

    void serve(tcp::socket socket) {
        // A failed handshake, a malformed request or a handler that throws ends only this
        // connection. If the exception left here it would leave the thread's function and
        // terminate the process.
        try {
            asio::ssl::stream<tcp::socket> stream(std::move(socket), tls);
            stream.handshake(asio::ssl::stream_base::server);
            beast::flat_buffer buffer;
            http::request<http::string_body> request;
            http::read(stream, buffer, request);
            Served_Request in{std::string(request.method_string()), std::string(request.target()), {}, request.body()};
            for (const auto& field : request) in.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
            Served_Reply out = handler(in);
            http::response<http::string_body> response{static_cast<http::status>(out.status), 11};
            for (const auto& [k, v] : out.headers) response.set(k, v);
            // Set after the handler's own headers, so "close" wins over any Connection value among
            // them.
            response.set(http::field::connection, "close");
            response.body() = out.body;
            // Works out Content-Length from the body, so it has to follow the body's assignment.
            response.prepare_payload();
            http::write(stream, response);
            beast::error_code ignored;
            // Tells the client that the TLS stream ends here. The client may already have gone, so
            // an error doesn't matter.
            stream.shutdown(ignored);
        } catch (const std::exception&) {
        }
    }
};

HttpsServer::HttpsServer(const std::string& chain_pem, const std::string& key_pem, Handler handler)
    : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
    impl_->tls.use_certificate_chain(asio::buffer(chain_pem));
    impl_->tls.use_private_key(asio::buffer(key_pem), asio::ssl::context::pem);
    // Port 0 lets the system pick a free port, which is read back from the acceptor once it is
    // bound.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    port_ = impl_->acceptor.local_endpoint().port();
    // The thread uses only the heap-allocated Impl, which stays alive until the destructor has
    // joined it.
    impl_->thread = std::thread([impl = impl_.get()] {
        while (!impl->stopping) {
            beast::error_code error;
            tcp::socket socket(impl->io);
            impl->acceptor.accept(socket, error);
            // The flag is tested again after accept, so that the destructor's wake-up connection
            // isn't served as a request.
            if (error || impl->stopping) continue;
            impl->serve(std::move(socket));
        }
    });
}

HttpsServer::~HttpsServer() {
    // The flag must be set before the connection is made; in the other order the loop could take
    // the connection, see no stop and block in accept again.
    impl_->stopping = true;
    // Wake the blocking accept with one connection of our own.
    try {
        asio::io_context io;
        tcp::socket poke(io);
        poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    } catch (const std::exception&) {
    }
    // Waits for a request still being served, so a handler that blocks holds up the destructor.
    impl_->thread.join();
}

}  // namespace zov::remote_tls::testing
