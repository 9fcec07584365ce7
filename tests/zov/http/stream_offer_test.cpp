// A stream's offers on the local server: a client that reads nothing fills what the
// connection buffers and then loses whole offers, never part of one, without the
// writer waiting; what it was handed comes in order once it reads; one that reads
// nothing for the write stall is let go.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "zov/http/server.h"

namespace zov {
namespace {
namespace stream_offer_test {

using namespace std::chrono_literals;

// A client of GET /stream that keeps a small receive buffer and reads only when told.
class Client {
public:
    explicit Client(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::string request = "GET /stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        ok_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
              ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    }
    ~Client() { ::close(fd_); }
    bool ok() const { return ok_; }
    // Reads what is there now.
    void read_now() {
        char chunk[65536];
        for (ssize_t n; (n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT)) > 0;)
            received.append(chunk, static_cast<std::size_t>(n));
    }
    std::string received;

private:
    int fd_ = -1;
    bool ok_ = false;
};

// Offer `i`: 16 kB that name their number.
std::string piece(int i) {
    std::string text = "piece " + std::to_string(i) + "\n";
    text.resize(16384, static_cast<char>('a' + i % 26));
    return text;
}

TEST(StreamOffer, AClientThatReadsNothingLosesWholeOffersAndGetsWhatWasTakenInOrder) {
    http::Limits limits;
    limits.stall = 500ms;
    http::BindError bind_error;
    auto server = http::Server::bind(0, bind_error, limits);
    ASSERT_TRUE(server) << bind_error.message;
    Client client(server->port());
    ASSERT_TRUE(client.ok());
    std::optional<request::Request> request = server->next();
    ASSERT_TRUE(request);
    std::unique_ptr<request::Stream> stream = std::move(*request).take_over();
    ASSERT_TRUE(stream);

    // Offers go in until the connection holds no more; then they are dropped, and the
    // offers after a drop are dropped too while the client still reads nothing.
    std::string taken;
    int offered = 0;
    for (; offered < 4096; ++offered) {
        const request::Offer offer = stream->offer(piece(offered));
        ASSERT_NE(offer, request::Offer::gone);
        if (offer == request::Offer::dropped) break;
        taken += piece(offered);
    }
    ASSERT_LT(offered, 4096) << "every offer was taken: nothing bounds what waits";
    EXPECT_EQ(stream->offer(piece(offered + 1)), request::Offer::dropped);

    // Once the client reads, what was taken comes whole and in order, and nothing else.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (client.received.size() < taken.size() && std::chrono::steady_clock::now() < deadline) {
        client.read_now();
        ASSERT_NE(stream->offer({}), request::Offer::gone);
        std::this_thread::yield();
    }
    EXPECT_TRUE(client.received == taken) << client.received.size() << " bytes came of " << taken.size();
    // Room again: the next offer is taken.
    EXPECT_EQ(stream->offer(piece(offered + 2)), request::Offer::taken);

    // A client that then reads nothing for longer than the write stall has gone.
    std::optional<request::Offer> last;
    const auto end = std::chrono::steady_clock::now() + 30s;
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
        last = stream->offer(piece(i));
        if (last == request::Offer::gone) break;
        std::this_thread::sleep_for(5ms);  // an offer about as often as a stream's frames
    }
    EXPECT_EQ(last, request::Offer::gone);
}

}  // namespace stream_offer_test
}  // namespace
}  // namespace zov
