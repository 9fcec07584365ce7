/*
 * Turns an offset into cursor requests: the loop starts where the shared cursor store puts it,
 * adds each page's length to its position and stores the next cursor, so that a later walk of the
 * same list can begin further on.
 */
#include "app/player/tidal_walk.h"

#include "app/player/tidal_pages.h"

namespace korvel::app {

Task<TidalWalked> walkTidal(TidalAPI& api, TidalCursors& cursors, std::string list, std::int64_t offset,
                            std::string path, TidalAPI::Query query, int most) {
    offset = std::max<std::int64_t>(offset, 0);
    const TidalCursors::Start start = cursors.start(list, offset);
    std::int64_t at = start.at;
    if (start.cursor) query["page[cursor]"] = *start.cursor;
    for (int asked = 0;; ++asked) {
        TidalWalked out;
        if (asked >= most) {
            out.tooFar = true;
            co_return out;
        }
        out.document = co_await api.get(path, query);
        const auto n = static_cast<std::int64_t>(out.document.data.size());
        const auto next = TidalPages::nextCursor(out.document.links);
        if (next && n > 0) {
            cursors.keep(list, at, n, next);
            if (at < offset) {
                at += n;
                query["page[cursor]"] = *next;
                continue;
            }
        }
        // With pages of 30, an offset of 40 steps through 0, 30 and 60; the position then no
        // longer matches, so that page is dropped.
        if (at != offset) out.document = TidalDocument::empty();
        else if (next) out.more = at + n;
        co_return out;
    }
}

}  // namespace korvel::app
