/*
 * Keeps each list's page starts in a map sorted by entry number, so that `start` finds the nearest
 * earlier page by one ordered lookup.
 */
#include "app/player/tidal_cursors.h"

namespace korvel::app {

void TidalCursors::keep(const std::string& list, std::int64_t after, std::int64_t count,
                        const std::optional<std::string>& cursor) {
    if (!cursor || count <= 0) return;
    if (cursors_.size() >= kMaxLists && !cursors_.contains(list)) cursors_.clear();
    cursors_[list][after + count] = *cursor;
}

TidalCursors::Start TidalCursors::start(const std::string& list, std::int64_t offset) const {
    const auto found = cursors_.find(list);
    if (found == cursors_.end()) return {};
    const auto& pages = found->second;
    // With pages kept at 20 and 40, offset 40 gives 40, 39 gives 20 and 19 gives the list's start.
    auto at = pages.upper_bound(offset);  // the first page past the offset
    if (at == pages.begin()) return {};
    --at;
    return {at->first, at->second};
}

}  // namespace korvel::app
