#pragma once
// A loopback HTTP server that serves AutoEq-shaped files to the client under test, and
// misbehaves on request: any status, a body cut short and then held, a reply that waits
// until the test lets it go. Each connection answers one request and closes.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

namespace zov::testing {

struct Reply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Send only this many body bytes (after a Content-Length for all of it), then hold
    // the connection open until the server stops.
    std::optional<std::size_t> stall_after;
    // Without a Content-Length: the body ends when the connection closes.
    bool sized = true;
};

class FixtureServer {
public:
    FixtureServer();
    ~FixtureServer();

    // "http://127.0.0.1:<port>/results": the results base the client is given.
    std::string base() const;
    // Serves `reply` at base + `path` (path begins with "/"); unknown paths get 404.
    void put(const std::string& path, Reply reply);
    void put(const std::string& path, std::string body) { put(path, Reply{200, std::move(body), {}, {}}); }
    // Replies at `path` wait until `release` (or the end of the server).
    void hold(const std::string& path);
    void release();
    // How many requests reached `path` so far.
    int hits(const std::string& path);
    // How many requests are waiting at a held path now.
    int waiting();
    // The User-Agent of the last request.
    std::string user_agent();

private:
    void accept_loop();
    void answer(boost::asio::ip::tcp::socket socket);

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::map<std::string, Reply> replies_;
    std::map<std::string, int> hits_;
    std::vector<std::string> held_;
    int waiting_ = 0;
    std::string user_agent_;
    std::vector<std::thread> connections_;
    std::thread acceptor_thread_;
};

}  // namespace zov::testing
