#pragma once
// How TIDAL's browse pages read the attribute values the service sends: durations in
// ISO 8601, versions beside titles, release dates, album types, whether a song streams,
// and who curates a playlist. Pure; a missing or malformed value gives none.

#include <optional>
#include <string>

#include "app/player/tidal_document.h"
#include "app/wire/browse.h"

namespace korvel::app::TidalPages {

// "PT3M25S" and the like: days, hours, minutes and seconds (a fraction only on the
// seconds), no sign, no years, months or weeks. "P" and "PT" alone give none.
std::optional<double> seconds(const std::optional<std::string>& duration);
// The title with a version that isn't blank: "Song (Remastered)".
std::string titled(const std::string& title, const std::optional<std::string>& version);
// A year alone or year-month-day; anything else gives none.
std::optional<std::string> released(const std::optional<std::string>& releaseDate);
// The service's type first, else what the title says (" - EP", a live recording), else
// an album.
BrowseItem::AlbumType albumType(const TidalAttributes& attributes);
// A song without an availability list streams; one with a list only with "STREAM".
bool playable(const TidalAttributes& attributes);
// A mix by its description, an editorial playlist by TIDAL; any other has none.
std::optional<std::string> curator(const TidalAttributes& attributes);

}  // namespace korvel::app::TidalPages
