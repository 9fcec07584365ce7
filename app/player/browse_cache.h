#pragma once
// The bridge's short-lived store of answered browse pages, keyed by the request, so that
// a phone paging back and forth or repeating a search is answered without asking the
// service again. Bounded: at most `capacity` pages, each living a minute (searches and
// library lists, which change) or ten minutes (catalogue pages). Main thread only.

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "app/wire/browse.h"
#include "app/wire/player_commands.h"

namespace korvel::app {

class BrowseCache {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t capacity = 200;

    // The request's seven fields joined by "|": service, kind, id, q, offset, ids (joined
    // by ","), as. The phone is the last field, so its pages are told apart from others.
    static std::string key(const PlayerBrowse& request);
    std::optional<BrowsePage> page(const std::string& key, Clock::time_point now) const;
    // Stores a page; when full, the page that would expire first makes room.
    void keep(const BrowsePage& page, const std::string& key, const std::string& kind, Clock::time_point now);
    // Drops the pages browsed as `phone` (after its sign-ins changed).
    void forget(const std::string& phone);
    std::size_t size() const { return pages_.size(); }

private:
    struct Entry {
        BrowsePage page;
        Clock::time_point until;
    };
    std::map<std::string, Entry> pages_;
};

}  // namespace korvel::app
