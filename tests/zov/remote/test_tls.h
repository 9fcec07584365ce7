#pragma once
// A certificate authority and server certificates made by the test, and a small HTTP
// client that speaks plain or TLS to a phone listener on loopback.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace remote_test {

struct Pem {
    std::string certificate;
    std::string key;
};

// A self-signed CA, and a certificate for `host` signed by it, valid from
// `not_before` to `not_after` (seconds since 1970).
Pem make_ca();
Pem make_leaf(const Pem& ca, const std::string& host, std::int64_t not_before, std::int64_t not_after);
std::int64_t now_seconds();

struct Response {
    int status = 0;  // 0: the connection closed without an answer
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::optional<std::string> header(const std::string& name) const;
};

// One connection to 127.0.0.1:port, plain or TLS (trusting `ca`, naming `sni`).
class Client {
public:
    Client(std::uint16_t port, const std::string* ca_pem = nullptr, std::optional<std::string> sni = std::nullopt);
    ~Client();
    // False when the TLS handshake failed.
    bool connected() const;
    // Sends raw bytes.
    void send(const std::string& bytes);
    // Reads one whole response (status 0 when the connection ends first).
    Response read();
    // Reads until `text` has arrived in what the connection sent (true) or it ends.
    bool read_until(const std::string& text);
    // Reads until the connection ends: everything it sent since the last read.
    std::string read_to_end();
    // A request with these headers (Host first) and body.
    Response request(const std::string& method, const std::string& target, const std::string& host,
                     std::vector<std::pair<std::string, std::string>> headers = {}, const std::string& body = {});

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace remote_test
