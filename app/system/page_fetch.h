#pragma once
// Reading a shared link's public web page, safely: only pages of the hosts a policy
// names, over https, are asked for, and a redirect is followed only when its target is
// such a page too (at most five of them); a redirect elsewhere fails before anything is
// sent there. The whole read has 10 s, keeps the first 2,000,000 bytes of the body,
// sends no cookie and keeps none, and says who asks ("korvel/<version> (Linux)").

#include <chrono>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/client/http.h"
#include "app/runtime/task.h"
#include "app/system/live_types.h"

namespace korvel::app {

struct PagePolicy {
    std::vector<std::string> hosts;  // lower case, compared after a leading "www." is dropped
    bool httpsOnly = true;
    std::string trustedRootsPem;  // authorities trusted besides the system's (tests)
    std::chrono::milliseconds limit{10'000};
    std::size_t keep = 2'000'000;
    int redirects = 5;

    // The public pages of Spotify songs, albums, artists and playlists, and its short links.
    static PagePolicy spotify();
    // Whether the policy lets `url` be asked for.
    bool allows(const QUrl& url) const;
};

// A page the policy does not let us read, or a chain of redirects that ends nowhere.
struct PageRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using PageTransport = std::function<Async<HttpExchange>(HttpRequest)>;

// The page at `url` (its final address, status and body decoded as UTF-8 with bad
// sequences replaced). Fails with `PageRefused` before any request goes to a host the
// policy does not name, and with the transport's failure.
Task<FetchedPage> fetchPage(std::string url, PagePolicy policy, PageTransport transport);

// "korvel/<version> (Linux)", "dev" for a build without a version.
std::string pageUserAgent();

}  // namespace korvel::app
