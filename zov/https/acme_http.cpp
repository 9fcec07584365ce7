/*
 * Bridges the engine's Result type and the blocking HTTP client. Exchange builds a request and
 * passes it to HttpsAcme::request, which waits for the outcome of the thread it starts. A 4xx or
 * 5xx status still comes back as a reply, so callers must check it themselves.
 */
#include "zov/https/acme_http.h"

#include <future>
#include <thread>

#include "base/json.h"

namespace zov::remote_tls {

HttpsAcme::HttpsAcme(std::shared_ptr<const HttpClient> client) : client_(std::move(client)) {}

Result<HttpReply> HttpsAcme::request(HttpRequest request) {
    std::promise<Result<HttpReply>> promise;
    std::future<Result<HttpReply>> outcome = promise.get_future();
    // Detached: when the waiting side is gone the thread still runs to the client's
    // time limit and its outcome is dropped with the promise.
    std::thread([client = client_, request = std::move(request), promise = std::move(promise)]() mutable {
        // This is the thread's own share of the client, so the client stays alive even if the
        // HttpsAcme is destroyed during the send.
        auto reply = client->send(request);
        if (auto* ok = std::get_if<HttpReply>(&reply)) {
            promise.set_value(std::move(*ok));
        } else {
            promise.set_value(Fault{std::get<HttpFailure>(reply).message});
        }
    }).detach();
    try {
        // Blocks the caller until a value is set; a promise destroyed unset makes get throw.
        return outcome.get();
    } catch (const std::future_error&) {
        return Fault{"the CA request was lost"};
    }
}

Result<HttpReply> exchange(HttpsAcme& client, const std::string& method, const std::string& url,
                           std::optional<std::string> body) {
    HttpRequest request{method, url, {{"User-Agent", "korvel-zov"}}, std::nullopt};
    if (body) {
        request.headers.emplace_back("Content-Type", "application/jose+json");
        request.body = std::move(body);
    }
    auto reply = client.request(std::move(request));
    if (failed(reply)) return Fault{"the CA: " + sentence(reply)};
    return reply;
}

}  // namespace zov::remote_tls
