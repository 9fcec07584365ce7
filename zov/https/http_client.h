#pragma once
// The blocking HTTPS client of the certificate engine, on libcurl: one whole-call time
// limit, no redirects followed, every status handed back as a reply, a cap on the
// reply body, and https only. Plain http is accepted only towards a loopback address,
// and only when the client is built for tests that way.

#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>
#include <string>

#include "zov/https/encoding.h"
#include "zov/https/signing.h"

namespace zov::remote_tls {

struct HttpRequest {
    std::string method;  // "GET", "HEAD", "POST", "PUT", "DELETE"
    std::string url;
    Headers headers;
    std::optional<std::string> body;
};

struct HttpReply {
    std::uint16_t status = 0;
    Headers headers;
    std::string body;
};

// Why a call failed, for callers that word the stages differently.
enum class HttpStage { build, connect, body };
struct HttpFailure {
    HttpStage stage;
    std::string message;  // libcurl's description
};

struct HttpSettings {
    std::chrono::seconds timeout{60};
    std::string user_agent = "korvel-zov";
    std::size_t body_limit = 1048576;
    // A PEM bundle trusted in place of the system's roots (tests).
    std::string ca_file;
    // Lets http:// reach 127.0.0.1, ::1 and localhost (tests).
    bool loopback_http = false;
};

// Whether `url` may be requested under `settings`: https, or http to loopback when allowed.
bool url_allowed(const std::string& url, const HttpSettings& settings);

// Shareable between threads: each call uses its own libcurl handle.
class HttpClient {
public:
    explicit HttpClient(HttpSettings settings = {});
    std::variant<HttpReply, HttpFailure> send(const HttpRequest& request) const;
    const HttpSettings& settings() const { return settings_; }

private:
    HttpSettings settings_;
};

}  // namespace zov::remote_tls
