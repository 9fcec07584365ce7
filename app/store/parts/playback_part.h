#pragma once
// `PlaybackPart`: the store's state of now playing and playback, one of the parts `EQStore` is
// made of and owns. The store's operations keep it; windows read it only through their sources.
// Main thread only.

#include <functional>
#include <memory>
#include <optional>

#include "app/runtime/observed.h"
#include "app/store/store_services.h"
#include "app/wire/now_playing.h"

namespace korvel::app {

struct PlaybackPart {
    // What plays.
    Observed<std::optional<NowPlayingFormat>> nowPlaying;

    // Makes the seen-music record; the record, once the loop has made it. Tracks seen
    // while context EQ plays are recorded in it.
    std::function<std::shared_ptr<SeenMusic>()> history;
    std::shared_ptr<SeenMusic> seenMusic;
};

}  // namespace korvel::app
