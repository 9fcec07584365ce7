// A hostile server on loopback cannot make the event reader hold more than its bounds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/client/zov_client.h"
#include "tests/app/run_task.h"
#include "tests/zov/korveld/daemon_process.h"

using namespace korvel::app;
namespace kt = korvel::testing;

namespace {

// The first two fields of statm are the total and the resident size, both in pages: 2560 resident
// pages of 4096 bytes are 10 MiB. The figure covers the whole process, the server's thread
// included.
std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Serves one connection: a stream head, then `opening`, then `repeat` over and over
// until the client goes away or `cap` bytes were sent.
class HostileServer {
public:
    // The port is left at zero, so the kernel picks a free one and getsockname reads it back.
    // Listening starts before the thread does, so a client can connect at once. The default cap of
    // 1 GiB ends the sending even if the client never stops reading.
    HostileServer(std::string opening, std::string repeat, std::size_t cap = std::size_t(1) << 30)
        : opening_(std::move(opening)), repeat_(std::move(repeat)), cap_(cap) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 1);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting the listener down wakes an accept that no client ever reached. The descriptor is
    // closed only after the join, while no other thread can be using it. A connection being served
    // holds up the join until the client goes away or the cap is reached.
    ~HostileServer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }
    std::size_t sent() const { return sent_.load(); }
    bool finished() const { return finished_.load(); }

private:
    void serve() {
        int client = ::accept(listener_, nullptr, nullptr);
        if (client >= 0) {
            char buffer[4096];
            std::string request;
            // Reads to the blank line that ends the request head, or until the client hangs up.
            while (request.find("\r\n\r\n") == std::string::npos) {
                auto n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            // Without a Content-Length, the body lasts until the connection closes, which is what
            // lets it go on without end.
            std::string first = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n" + opening_;
            bool open = write(client, first);
            while (open && sent_ < cap_) open = write(client, repeat_);
            ::close(client);
        }
        // Set even when accept failed, so a test waiting for it does not hang on that.
        finished_ = true;
    }
    bool write(int fd, const std::string& bytes) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; a SIGPIPE would
        // by default kill the test process.
        auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        // Counts what the kernel accepted, which can be ahead of what the client has read.
        sent_ += static_cast<std::size_t>(n);
        return true;
    }

    std::string opening_, repeat_;
    std::size_t cap_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<std::size_t> sent_{0};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

// Samples the process's resident size until stopped; keeps the most it saw.
class PeakMemory {
public:
    // The base is measured before the sampling thread exists. peak_ starts from base_, so base_
    // must stay declared ahead of it.
    PeakMemory() : base_(residentBytes()), peak_(base_) {
        thread_ = std::thread([this] {
            while (!stop_) {
                std::size_t now = residentBytes();
                if (now > peak_) peak_ = now;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~PeakMemory() { stop(); }
    // Ends the sampling first, so the peak is final; memory used after this call is not seen.
    std::size_t growth() {
        stop();
        return peak_ > base_ ? peak_ - base_ : 0;
    }

private:
    // Runs from both growth() and the destructor; the joinable check makes the second call
    // harmless.
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::size_t base_;
    std::atomic<std::size_t> peak_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

constexpr std::size_t MiB = 1u << 20;

// Takes events until the stream ends; rethrows how it ended.
Task<void> drainAll(std::shared_ptr<EventStream> stream) {
    for (;;) {
        auto next = stream->next();
        auto event = co_await std::move(next);
        if (!event) break;
    }
}

}  // namespace

TEST(HostileStream, AnEndlessDataLineEndsTheStreamWithinTheLineBound) {
    // Each repeat is 6 + 65530 bytes, exactly 64 KiB, and holds no line end.
    HostileServer server("event: state\nid: 1\n", "data: " + std::string(64 * 1024 - 6, 'x'));
    // The server writes "data: " before every chunk, so the line never ends.
    VirtualExecutor main;
    ZovClient client;
    client.base = QUrl(QString("http://127.0.0.1:%1").arg(server.port()));
    // Created after the server and client, so their setup is already part of the base.
    PeakMemory memory;
    auto stream = client.events("/events");
    EXPECT_THROW(korvel::app::testing::run(main, drainAll(stream)), StreamOverflow);
    // The server notices the client's departure only when a send fails, so its byte count is final
    // only once it has finished.
    ASSERT_TRUE(kt::eventually([&] { return server.finished(); }));
    std::size_t growth = memory.growth();
    std::printf("endless line: server sent %zu MiB, client grew by %zu MiB\n", server.sent() / MiB, growth / MiB);
    // More than one full line's worth was sent, so the bound was really put to the test.
    EXPECT_GT(server.sent(), StreamLimits{}.maxLineBytes);
    EXPECT_LT(growth, 48 * MiB);
}

TEST(HostileStream, NeverEndingEventsEndTheStreamAtTheQueueBound) {
    // One event is 1022 bytes on the wire, so about 1026 of them make a MiB.
    std::string event = "event: apps\ndata: [" + std::string(1000, '1') + "]\n\n";
    HostileServer server("", event);
    VirtualExecutor main;
    ZovClient client;
    client.base = QUrl(QString("http://127.0.0.1:%1").arg(server.port()));
    PeakMemory memory;
    auto stream = client.events("/events");
    // Nobody takes the events: the queue fills to its bound, and the stream ends.
    ASSERT_TRUE(kt::eventually([&] { return stream->ended(); }));
    EXPECT_THROW(korvel::app::testing::run(main, drainAll(stream)), StreamOverflow);
    ASSERT_TRUE(kt::eventually([&] { return server.finished(); }));
    std::size_t growth = memory.growth();
    std::printf("never-ending events: server sent %zu MiB, client queued at most %zu MiB, grew by %zu MiB\n",
                server.sent() / MiB, stream->queuedHighWater() / MiB, growth / MiB);
    // The high-water mark may reach the bound but not pass it: the event that would cross it must
    // not be queued.
    EXPECT_LE(stream->queuedHighWater(), StreamLimits{}.maxQueuedBytes);
    EXPECT_GT(server.sent(), StreamLimits{}.maxQueuedBytes);
    EXPECT_LT(growth, 64 * MiB);
}
