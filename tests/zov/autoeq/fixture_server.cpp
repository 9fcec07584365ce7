/*
 * Accepts loopback connections on one thread and answers each on a thread of its own, with the
 * reply the test has put for that path. One mutex guards the replies, held paths, counters and
 * stop flag, and one condition variable wakes waiting answers for both a release and the shutdown.
 * A request is counted before it waits and its reply is looked up afterwards, so a reply put while
 * the path is held is the one sent.
 */
#include "tests/zov/autoeq/fixture_server.h"

#include <algorithm>

#include <boost/asio/connect.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/status.hpp>

namespace zov::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {
constexpr std::string_view kResults = "/results";
}

// Port 0 lets the system pick a free port, which is read back for base. The acceptor is already
// listening when the thread starts, so a client may connect as soon as the constructor returns.
FixtureServer::FixtureServer() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    port_ = acceptor_.local_endpoint().port();
    acceptor_thread_ = std::thread([this] { accept_loop(); });
}

FixtureServer::~FixtureServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // Wakes the blocking accept.
    boost::system::error_code ignored;
    tcp::socket wake(io_);
    wake.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_), ignored);
    // Joined before the connection threads: once accept_loop has returned, nothing appends to
    // connections_, so it can be walked without the lock.
    acceptor_thread_.join();
    for (std::thread& t : connections_) t.join();
}

std::string FixtureServer::base() const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(kResults); }

void FixtureServer::put(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[std::string(kResults) + path] = std::move(reply);
}

void FixtureServer::hold(const std::string& path) {
    std::lock_guard lock(mutex_);
    held_.push_back(std::string(kResults) + path);
}

void FixtureServer::release() {
    {
        std::lock_guard lock(mutex_);
        held_.clear();
    }
    changed_.notify_all();
}

int FixtureServer::hits(const std::string& path) {
    std::lock_guard lock(mutex_);
    return hits_[std::string(kResults) + path];
}

int FixtureServer::waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
}

std::string FixtureServer::user_agent() {
    std::lock_guard lock(mutex_);
    return user_agent_;
}

void FixtureServer::accept_loop() {
    for (;;) {
        boost::system::error_code error;
        tcp::socket socket(io_);
        acceptor_.accept(socket, error);
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        if (error) continue;
        connections_.emplace_back([this, s = std::move(socket)]() mutable { answer(std::move(s)); });
    }
}

void FixtureServer::answer(tcp::socket socket) {
    boost::system::error_code error;
    asio::streambuf buffer;
    asio::read_until(socket, buffer, "\r\n\r\n", error);
    if (error) return;
    std::string head(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
    // The target is the text between the first two spaces: "GET /results/a%20b HTTP/1.1" gives
    // "/results/a%20b". Escapes are not decoded, so paths given to put, hold and hits must be
    // escaped as the client sends them.
    const std::size_t target_start = head.find(' ') + 1;
    const std::string target = head.substr(target_start, head.find(' ', target_start) - target_start);

    Reply reply{404, "not here", {}, {}};
    {
        std::unique_lock lock(mutex_);
        ++hits_[target];
        const std::size_t agent = head.find("User-Agent: ");
        if (agent != std::string::npos) user_agent_ = head.substr(agent + 12, head.find("\r\n", agent) - agent - 12);
        ++waiting_;
        // Waiting gives up the mutex, so other requests are counted and answered meanwhile.
        changed_.wait(lock, [&] {
            return stopping_ || std::find(held_.begin(), held_.end(), target) == held_.end();
        });
        --waiting_;
        if (auto it = replies_.find(target); it != replies_.end()) reply = it->second;
    }
    namespace http = boost::beast::http;
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                      std::string(http::obsolete_reason(static_cast<http::status>(reply.status))) + "\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    if (reply.sized) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += reply.body.substr(0, reply.stall_after.value_or(reply.body.size()));
    asio::write(socket, asio::buffer(out), error);
    // The socket closes when this function returns, so waiting here is what keeps a cut body from
    // looking like a closed connection.
    if (reply.stall_after) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_; });
    }
}

}  // namespace zov::testing
