#pragma once
// A small HTTP/1.1 client for tests: raw request bytes out (so that a test can send
// whatever a broken or hostile client would), parsed responses back.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/zov/korveld/deadline.h"

namespace korvel::testing {

struct HttpResponse {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
    std::string body;

    // How many headers carry this name (ignoring ASCII case).
    int count(std::string_view name) const;
    // The first header of this name; empty when absent.
    std::string header(std::string_view name) const;
};

// "METHOD target HTTP/1.1", then "Host: 127.0.0.1:<port>" unless `headers` name a Host
// (or `no_host`), the headers, a Content-Length for a body, and the body.
std::string request_text(std::string_view method, std::string_view target, std::uint16_t port,
                         const std::vector<std::pair<std::string, std::string>>& headers = {},
                         std::string_view body = {}, bool no_host = false);

class HttpConnection {
public:
    explicit HttpConnection(std::uint16_t port);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    bool connected() const;
    bool send(std::string_view bytes);
    // The next response; none when the connection closed or nothing came in time.
    // `head_only` for the answer to HEAD, which has no body.
    std::optional<HttpResponse> read(std::chrono::seconds deadline = kDeadline,
                                     bool head_only = false);
    // True once the daemon has closed the connection (reads end) within the deadline.
    bool closed_by_peer(std::chrono::seconds deadline = kDeadline);
    void close();

    // One request and its response.
    std::optional<HttpResponse> exchange(std::string_view method, std::string_view target,
                                         const std::vector<std::pair<std::string, std::string>>& headers = {},
                                         std::string_view body = {});

private:
    struct State;
    std::uint16_t port_;
    std::unique_ptr<State> state_;
};

// A phone's pairing: POST /pair with `code` on `phone`, as the phone's browser sends it to
// the listener reached at `host` ("name:port") over plain HTTP.
std::optional<HttpResponse> pair_phone(HttpConnection& phone, const std::string& host, const std::string& code);

}  // namespace korvel::testing
