/*
 * Sends one blocking request over a fresh loopback connection and takes from the reply the status
 * and as much body as Content-Length announces. A failed connect, write or read, or a body cut
 * short, gives an Answer with status 0.
 */
#include "tests/zov/autoeq/http_call.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

namespace zov::testing {

namespace asio = boost::asio;

Answer http_call(std::uint16_t port, const std::string& method, const std::string& target, const std::string& body) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    boost::system::error_code error;
    socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port), error);
    if (error) return {};
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nConnection: close\r\n";
    if (!body.empty())
        request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    asio::write(socket, asio::buffer(request), error);
    if (error) return {};
    std::string response;
    const std::size_t head = asio::read_until(socket, asio::dynamic_buffer(response), "\r\n\r\n", error);
    if (error) return {};
    std::size_t length = 0;
    // Bytes after the blank line may already be in response, so a name found at or past head is
    // body text and is ignored. With neither spelling present, length stays 0 and the body is
    // empty.
    for (std::string name : {"Content-Length: ", "content-length: "})
        if (auto at = response.find(name); at != std::string::npos && at < head) length = std::stoul(response.substr(at + name.size()));
    // With a head of 100, a length of 50 and 120 bytes already read, 30 are still to come.
    if (response.size() < head + length)
        asio::read(socket, asio::dynamic_buffer(response), asio::transfer_exactly(head + length - response.size()), error);
    if (error || response.size() < head + length) return {};
    return Answer{std::stoi(response.substr(response.find(' ') + 1, 3)), response.substr(head, length)};
}

}  // namespace zov::testing
