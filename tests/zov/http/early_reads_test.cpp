// Reads that reach the local server before the daemon gives them their lane (between
// the listening line and the request loop) are served as soon as it does, not behind a
// write that came first and may hold the loop for seconds.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "zov/http/server.h"

namespace zov {
namespace {
namespace early_reads_test {

// Sends one request with "Connection: close" and answers the status line of the reply
// (empty when none came within 10 s).
std::string status_line_of(std::uint16_t port, const std::string& method, const std::string& target) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    const timeval bound{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    const std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n" +
                             "Connection: close\r\n\r\n";
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
        ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size())) {
        char chunk[512];
        for (ssize_t n; reply.find("\r\n") == std::string::npos && (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;)
            reply.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const std::size_t end = reply.find("\r\n");
    return end == std::string::npos ? std::string() : reply.substr(0, end);
}

bool within_bound(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

request::Reply plain(std::uint16_t status, std::string body) {
    return request::Reply{status, {{"Content-Type", "text/plain"}}, std::move(body)};
}

TEST(EarlyReads, AReadQueuedBehindAWriteBeforeTheLaneIsServedWhenTheLaneComes) {
    http::BindError bind_error;
    auto server = http::Server::bind(0, bind_error);
    ASSERT_TRUE(server) << bind_error.message;
    const std::uint16_t port = server->port();

    // The write comes first and the loop takes it, and holds it as a stuck write would.
    auto write = std::async(std::launch::async, [&] { return status_line_of(port, "POST", "/write"); });
    std::optional<request::Request> held = server->next();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->target(), "/write");
    // A second write and a read arrive before the lane; both wait in the queue.
    auto second_write = std::async(std::launch::async, [&] { return status_line_of(port, "POST", "/again"); });
    ASSERT_TRUE(within_bound([&] { return server->queued() == 1; }));
    auto read = std::async(std::launch::async, [&] { return status_line_of(port, "GET", "/read"); });
    ASSERT_TRUE(within_bound([&] { return server->queued() == 2; }));

    server->serve_reads([](const request::Request& r) { return r.method() == "GET"; },
                        [](request::Request r) { std::move(r).respond(plain(200, "read")); });
    // The read is answered while the first write still holds the loop...
    EXPECT_EQ(read.get(), "HTTP/1.1 200 OK");
    // ...and the writes keep their queue and their order.
    EXPECT_EQ(server->queued(), 1u);
    std::move(*held).respond(plain(201, "written"));
    EXPECT_EQ(write.get(), "HTTP/1.1 201 Created");
    std::optional<request::Request> next = server->next();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->target(), "/again");
    std::move(*next).respond(plain(201, "written"));
    EXPECT_EQ(second_write.get(), "HTTP/1.1 201 Created");

    // A read after the lane never enters the queue.
    EXPECT_EQ(status_line_of(port, "GET", "/later"), "HTTP/1.1 200 OK");
    EXPECT_EQ(server->queued(), 0u);
    server->stop();
}

}  // namespace early_reads_test
}  // namespace
}  // namespace zov
