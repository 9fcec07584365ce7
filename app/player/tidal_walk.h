#pragma once
// A phone's offset into a list TIDAL hands out by cursor ("page[cursor]"), reached from
// the nearest page whose cursor is known, one page per request, each page walked
// remembering the cursor of the page after it.
//
// Bounded: at most `most` requests per walk; a page further off than that is refused as
// too far rather than walked to. An offset that is not the first entry of a page, or lies
// past the end of the list, gives an empty document without more.

#include <cstdint>
#include <optional>
#include <string>

#include "app/player/tidal_api.h"
#include "app/player/tidal_cursors.h"

namespace korvel::app {

struct TidalWalked {
    TidalDocument document;
    std::optional<std::int64_t> more;  // the offset that continues the list
    bool tooFar = false;               // the page lies more than `most` requests off
};

Task<TidalWalked> walkTidal(TidalAPI& api, TidalCursors& cursors, std::string list, std::int64_t offset,
                            std::string path, TidalAPI::Query query, int most);

}  // namespace korvel::app
