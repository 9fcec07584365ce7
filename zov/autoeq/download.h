#pragma once
// The one HTTP GET the AutoEq client makes: a whole reply body as UTF-8 text, or the
// sentence "AutoEq download: ..." that says why not; and the same GET for any body.
//
// Only https is spoken, except plain http to a literal loopback address (127.0.0.1 or
// [::1]), which the tests' fixture servers use. Redirects are never followed: a 3xx
// reply fails like any other status outside 200 to 299. Any thread; each call uses a
// transfer of its own.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace zov::import {

struct DownloadFailure {
    std::string sentence;  // "AutoEq download: HTTP 404 Not Found", ...
};

struct Agent {
    std::string user_agent = "korvel-zov";
    // From the start of the request to the end of the body.
    std::chrono::milliseconds time_limit{15'000};
};

// GETs `address` and answers its body when the status is 2xx, the body is at most
// `limit` bytes and it is UTF-8. A body over the limit is cut off as soon as it is.
std::variant<std::string, DownloadFailure> download(std::string_view address, std::size_t limit,
                                                    const Agent& agent);

// The same GET for a body of any kind, with the reply's Content-Type (empty without
// one); a failure's sentence is the description alone ("HTTP 404 Not Found", ...).
struct Fetched {
    std::string body;
    std::string content_type;
};
std::variant<Fetched, DownloadFailure> fetch(std::string_view address, std::size_t limit, const Agent& agent);

}  // namespace zov::import
