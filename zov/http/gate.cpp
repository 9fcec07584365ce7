/*
 * Checks a request's headers in turn, the first failure deciding the refusal, and cuts a target
 * into path and query.
 */
#include "zov/http/gate.h"

#include "zov/http/router.h"

namespace zov {

std::optional<StatusText> gate(const request::Request& request, std::uint16_t port) {
    const std::string numbered = ":" + std::to_string(port);
    const std::string hosts[] = {"127.0.0.1" + numbered, "localhost" + numbered};
    const std::string* host = request.header("Host");
    // Compared exactly: for port 8080, a plain "localhost" is refused.
    if (host == nullptr || (*host != hosts[0] && *host != hosts[1])) {
        return StatusText{403, "Host must be 127.0.0.1 or localhost"};
    }
    // A request without an Origin passes.
    if (const std::string* origin = request.header("Origin")) {
        if (*origin != "http://" + hosts[0] && *origin != "http://" + hosts[1]) {
            return StatusText{403, "origin " + *origin + " not allowed"};
        }
    }
    if (request.method() == "POST") {
        const std::string* type = request.header("Content-Type");
        // Matches the beginning only, so "application/json; charset=utf-8" passes.
        if (type == nullptr || type->rfind("application/json", 0) != 0) {
            return StatusText{415, "Content-Type must be application/json"};
        }
    }
    return std::nullopt;
}

Target split_target(std::string_view target) {
    auto mark = target.find('?');
    // Later question marks stay in the query: "/a?b=1?c" gives "b=1?c".
    std::string query = mark == std::string_view::npos ? std::string() : std::string(target.substr(mark + 1));
    return {normalise_path(target.substr(0, mark)), std::move(query)};
}

}  // namespace zov
