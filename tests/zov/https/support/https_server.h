#pragma once
// A small HTTPS server on loopback for tests: every request goes to one handler on the
// server's thread; replies close the connection.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zov::remote_tls::testing {

struct Served_Request {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string header(const std::string& name) const;
};

struct Served_Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

class HttpsServer {
public:
    using Handler = std::function<Served_Reply(const Served_Request&)>;
    // Serves TLS with the given PEM certificate chain and key on 127.0.0.1 (port chosen).
    HttpsServer(const std::string& chain_pem, const std::string& key_pem, Handler handler);
    ~HttpsServer();
    std::uint16_t port() const { return port_; }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
};

}  // namespace zov::remote_tls::testing
