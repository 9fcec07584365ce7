#pragma once
// The pictures of the music that phones browse, fetched by the daemon for the phone
// page (whose own policy loads no picture from elsewhere). Only an address that the
// computer's player gave in a search or browse answer is ever fetched: https, or plain
// http to a literal loopback address; redirects are never followed; a picture is at
// most `kMaxBytes` and must be a JPEG, PNG, WebP or GIF by its own first bytes. The
// last `kMostKept` fetched pictures are kept, within `kMostKeptBytes`, and at most
// `kMostFetching` fetches run at once. Any thread.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>

#include "base/json_fwd.h"
#include "zov/autoeq/download.h"
#include "zov/support/status_text.h"

namespace zov::streaming {

struct Picture {
    std::string type;  // "image/jpeg", "image/png", "image/webp" or "image/gif"
    std::string bytes;
};

class Pictures {
public:
    static constexpr std::size_t kMostKnown = 4096;      // addresses remembered
    static constexpr std::size_t kMaxAddress = 2048;     // a longer address is not remembered
    static constexpr std::size_t kMaxBytes = 1 << 20;    // one picture
    static constexpr std::size_t kMostKept = 64;         // pictures kept after fetching
    static constexpr std::size_t kMostKeptBytes = 8 << 20;  // and their bytes together
    static constexpr std::size_t kMostFetching = 4;

    using Fetch = std::function<std::variant<import::Fetched, import::DownloadFailure>(std::string_view address)>;
    // `fetch`: the GET (the real one of import::fetch unless a test gives another).
    explicit Pictures(Fetch fetch = {});

    // Remembers the "artwork" addresses of a search or browse answer (the page's, its
    // sections' items', a search's songs' and albums').
    void note(const korvel::json::Value& answer);
    // The picture at `address`: 404 when no answer gave it, 503 while `kMostFetching`
    // fetches run, 502 when the fetch fails or gives no picture.
    std::variant<Picture, StatusText> get(const std::string& address);

    // What the first bytes say a picture is; empty when none of the four.
    static std::string sniff(std::string_view bytes);

private:
    void remember(const std::string& address);
    bool known(const std::string& address) const;

    Fetch fetch_;
    mutable std::mutex lock_;
    std::unordered_set<std::string> known_;
    std::deque<std::string> knownOrder_;
    std::deque<std::pair<std::string, Picture>> kept_;  // newest last
    std::size_t keptBytes_ = 0;
    std::size_t fetching_ = 0;
};

}  // namespace zov::streaming
