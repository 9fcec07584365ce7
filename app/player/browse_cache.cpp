/*
 * Turns a browse request into a text key, under which a page is stored with an expiry time and
 * found again until then. A lookup leaves an expired page in place; the next store sweeps it out.
 */
#include "app/player/browse_cache.h"

#include <algorithm>

namespace korvel::app {

std::string BrowseCache::key(const PlayerBrowse& request) {
    std::string ids;
    for (const auto& id : request.ids.value_or(std::vector<std::string>{})) ids += (ids.empty() ? "" : ",") + id;
    // An absent offset leaves its place empty while 0 writes "0", so the two get different keys.
    // `as` must stay last, since forget matches the key's end.
    return request.service + "|" + request.kind + "|" + request.id.value_or("") + "|" + request.q.value_or("") + "|" +
           (request.offset ? std::to_string(*request.offset) : "") + "|" + ids + "|" + request.as.value_or("");
}

std::optional<BrowsePage> BrowseCache::page(const std::string& key, Clock::time_point now) const {
    auto it = pages_.find(key);
    if (it == pages_.end() || now >= it->second.until) return std::nullopt;
    return it->second.page;
}

void BrowseCache::keep(const BrowsePage& page, const std::string& key, const std::string& kind, Clock::time_point now) {
    // Swept before the size check, so a live page is evicted only when 200 unexpired ones remain.
    std::erase_if(pages_, [now](const auto& entry) { return entry.second.until <= now; });
    if (pages_.size() >= capacity) {
        auto first = std::min_element(pages_.begin(), pages_.end(),
                                      [](const auto& a, const auto& b) { return a.second.until < b.second.until; });
        pages_.erase(first);
    }
    const bool changing = kind.starts_with("library-") || kind == "search" || kind == "suggest";
    const auto life = changing ? std::chrono::seconds(60) : std::chrono::seconds(600);
    pages_[key] = Entry{page, now + life};
}

void BrowseCache::forget(const std::string& phone) {
    // An empty phone would make the tail just "|", which ends every key built without `as`.
    if (phone.empty()) return;
    const std::string tail = "|" + phone;
    std::erase_if(pages_, [&](const auto& entry) { return entry.first.ends_with(tail); });
}

}  // namespace korvel::app
