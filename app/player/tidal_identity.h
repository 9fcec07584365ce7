#pragma once
// A TIDAL song's album and artist, and whether its album is a compilation, read from two
// documents: the song's ("/tracks/{id}" with its albums) and its album's ("/albums/{id}"
// with its artists).

#include <optional>
#include <string>

#include "app/player/tidal_api.h"
#include "app/player/tidal_document.h"
#include "app/wire/player_commands.h"

namespace korvel::app::TidalIdentity {

// The first album, by a catalogue id, of the song `id` in the song's document.
std::optional<std::string> albumOf(const TidalDocument& track, const std::string& id);
// The album `albumID` (found in its document, else the album id alone), its artist and
// whether it is a compilation: by an included artist named "Various Artists", else by
// the album's attributes. A compilation has no artist; otherwise the only artist, or of
// several the one whose roles say "MAIN".
PlayerIdentityResult of(const TidalDocument& album, const std::string& albumID);
// Asks both: GET "/tracks/{id}" with its albums, then "/albums/{album}" with its artists.
// An id that isn't the catalogue's asks nothing and finds nothing; failures are passed on.
Task<PlayerIdentityResult> ask(TidalAPI& api, std::string id);

}  // namespace korvel::app::TidalIdentity
