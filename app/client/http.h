#pragma once
// One HTTP exchange with the daemon, as the client's replaceable transport sees it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QUrl>

#include "app/runtime/task.h"

namespace korvel::app {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The value of the first header of that name, names compared without regard to ASCII
// case; none when absent.
std::optional<std::string> headerValue(const Headers& headers, std::string_view name);

struct HttpRequest {
    QUrl url;
    std::string method;
    Headers headers;
    std::optional<std::string> body;
    // The limit for an exchange that makes no progress.
    std::chrono::milliseconds timeout{60'000};
    // PEM certificates of authorities trusted for this exchange besides the system's.
    std::string trustedRootsPem;
    // The limit for the whole exchange, progress or not.
    std::optional<std::chrono::milliseconds> deadline;
    // The body is cut after this many bytes (and the rest not read) instead of failing
    // the exchange.
    std::optional<std::size_t> keepAtMost;
};

struct HttpResponse {
    bool isHttp = true;  // false: the response was not an HTTP response
    int status = 0;
    Headers headers;
};

struct HttpExchange {
    std::string body;
    HttpResponse response;
};

// A path that does not form a URL or leaves the daemon's origin.
struct UnsupportedUrl : std::runtime_error {
    UnsupportedUrl() : std::runtime_error("unsupported URL") {}
};

// The daemon could not be reached, the exchange failed or made no progress in time.
// `networkError` is Qt's QNetworkReply::NetworkError for the failure, -1 when none.
struct TransportError : std::runtime_error {
    explicit TransportError(const std::string& why, int networkError_ = -1)
        : std::runtime_error(why), networkError(networkError_) {}
    int networkError = -1;
};

// Nothing listens where the request went: the connection was refused.
struct ConnectionRefused : TransportError {
    explicit ConnectionRefused(const std::string& why) : TransportError(why, 1) {}
};

// Sends one request; callable from any thread; the awaiting task's cancellation aborts it.
using Transport = std::function<Async<HttpExchange>(HttpRequest)>;

}  // namespace korvel::app
