#include "tests/zov/korveld/http_client.h"

#include <poll.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace korvel::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

int HttpResponse::count(std::string_view name) const {
    int n = 0;
    for (const auto& [k, v] : headers) n += beast::iequals(k, name) ? 1 : 0;
    return n;
}

std::string HttpResponse::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (beast::iequals(k, name)) return v;
    }
    return {};
}

std::string request_text(std::string_view method, std::string_view target, std::uint16_t port,
                         const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body,
                         bool no_host) {
    std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
    // Starting from no_host suppresses the default line without a second condition: with no_host
    // true, or with a "host" of any case in the headers, nothing is added.
    bool has_host = no_host;
    for (const auto& [k, v] : headers) has_host = has_host || beast::iequals(k, "Host");
    if (!has_host) text += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    for (const auto& [k, v] : headers) text += k + ": " + v + "\r\n";
    if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n";
    text += body;
    return text;
}

struct HttpConnection::State {
    // Declared before the socket, which is built on it and has to be destroyed first.
    asio::io_context io;
    tcp::socket socket{io};
    beast::flat_buffer buffer;
    bool connected = false;

    bool wait_readable(std::chrono::seconds deadline) {
        // poll also reports a hang-up or socket error, so true means a read will not block, not
        // that data came. A deadline of 2 s is passed as 2000 ms.
        pollfd entry{socket.native_handle(), POLLIN, 0};
        return ::poll(&entry, 1, static_cast<int>(deadline.count() * 1000)) > 0;
    }
};

HttpConnection::HttpConnection(std::uint16_t port) : port_(port), state_(std::make_unique<State>()) {
    boost::system::error_code error;
    state_->socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), error);
    state_->connected = !error;
}

HttpConnection::~HttpConnection() { close(); }

bool HttpConnection::connected() const { return state_->connected; }

bool HttpConnection::send(std::string_view bytes) {
    boost::system::error_code error;
    asio::write(state_->socket, asio::buffer(bytes.data(), bytes.size()), error);
    return !error;
}

std::optional<HttpResponse> HttpConnection::read(std::chrono::seconds deadline, bool head_only) {
    // One read from the socket may bring in bytes of the following response; these stay in the
    // buffer, and polling for them would time out although they are already here.
    if (state_->buffer.size() == 0 && !state_->wait_readable(deadline)) return std::nullopt;
    bhttp::response_parser<bhttp::string_body> parser;
    // An answer to HEAD can carry a Content-Length with no body after it; without the skip the
    // parser would wait for those bytes.
    parser.skip(head_only);
    // Lifts Beast's default body limit, past which a large response would end in an error.
    parser.body_limit(boost::none);
    boost::system::error_code error;
    bhttp::read(state_->socket, state_->buffer, parser, error);
    if (error) return std::nullopt;
    HttpResponse response;
    auto& message = parser.get();
    response.status = static_cast<int>(message.result_int());
    for (const auto& field : message) {
        // Repeated fields stay separate entries, which is what lets count() see duplicates.
        response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    response.body = message.body();
    return response;
}

bool HttpConnection::closed_by_peer(std::chrono::seconds deadline) {
    if (!state_->wait_readable(deadline)) return false;
    char byte;
    boost::system::error_code error;
    // Reads past the buffer and consumes a byte if one is waiting, which gives false; read the
    // expected responses first.
    std::size_t n = state_->socket.read_some(asio::buffer(&byte, 1), error);
    return n == 0 && error;
}

void HttpConnection::close() {
    boost::system::error_code ignored;
    state_->socket.close(ignored);
}

std::optional<HttpResponse> HttpConnection::exchange(std::string_view method, std::string_view target,
                                                     const std::vector<std::pair<std::string, std::string>>& headers,
                                                     std::string_view body) {
    if (!send(request_text(method, target, port_, headers, body))) return std::nullopt;
    // Reads with head_only false, so a HEAD request needs send() and read() called directly.
    return read();
}

std::optional<HttpResponse> pair_phone(HttpConnection& phone, const std::string& host, const std::string& code) {
    // The given Host replaces the default one, while the bytes still go to the port the connection
    // was opened on. The code goes into the JSON unescaped: "1234" makes a 16-byte body, hence
    // Content-Length: 16.
    return phone.exchange("POST", "/pair",
                          {{"Host", host}, {"Origin", "http://" + host}, {"Content-Type", "application/json"},
                           {"User-Agent", "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0)"}},
                          R"({"code": ")" + code + R"("})");
}

}  // namespace korvel::testing
