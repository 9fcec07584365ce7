#pragma once
// A loopback stand-in for the account service: plain HTTP or TLS with the test authority's
// certificate (tests/fixtures/account), on a thread of its own. Each request is recorded
// and answered by the route's handler ("POST app/sign-in", relative to the base path);
// a route without one answers 404 {"error": "not found"}. Connections close after each
// reply.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvel::app::testing {

struct ServedRequest {
    std::string method;
    std::string path;  // without the base's path
    std::string authorization;
    std::string contentType;
    std::string accept;
    std::string userAgent;
    std::string cookie;
    std::string musicUserToken;  // "Music-User-Token"
    std::string body;
    nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

struct ServedReply {
    int status = 200;
    std::string body = "{}";
    std::vector<std::pair<std::string, std::string>> headers;
    static ServedReply json(const nlohmann::json& value, int status = 200) { return {status, value.dump(), {}}; }
    static ServedReply error(int status, const std::string& text) { return json({{"error", text}}, status); }
};

class AccountService {
public:
    using Handler = std::function<ServedReply(const ServedRequest&)>;
    explicit AccountService(bool tls);
    ~AccountService();

    // "https://127.0.0.1:<port>/v1/" (or http).
    std::string base() const;
    // The authority that signed the server's certificate, as PEM.
    static std::string authorityPem();

    void route(const std::string& methodAndPath, Handler handler);
    std::vector<ServedRequest> requests() const;
    std::vector<std::string> routes() const;  // "METHOD path" of each request, in order

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvel::app::testing
