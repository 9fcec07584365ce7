/*
 * Reads single attributes of TIDAL's resources into the values that browse items and pages carry.
 * Each reader stands alone and takes missing input as an ordinary case, mostly by giving none. The
 * only link between them is that streamable() applies playable() to each track. The text patterns
 * are built once, on first use, and shared by later calls.
 */
#include "app/player/tidal_pages.h"

#include <algorithm>

#include "app/support/text_pattern.h"

namespace korvel::app::TidalPages {

std::optional<double> seconds(const std::optional<std::string>& duration) {
    // Every part of the pattern below is optional, so it would take these two for a length of 0
    // seconds; they are turned away first.
    if (!duration || *duration == "P" || *duration == "PT") return std::nullopt;
    static const TextPattern form(R"(P(?:(\d+)D)?(?:T(?:(\d+)H)?(?:(\d+)M)?(?:(\d+(?:\.\d+)?)S)?)?)");
    const auto parts = form.groups(*duration);
    if (!parts) return std::nullopt;
    double part[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i)
        if ((*parts)[i + 1]) part[i] = std::stod(*(*parts)[i + 1]);
    // Days fold into hours, hours into minutes, minutes into seconds. "PT3M25S" gives (0 * 60 + 3)
    // * 60 + 25 = 205, and "P1DT2H" gives 26 hours, or 93600.
    return ((part[0] * 24 + part[1]) * 60 + part[2]) * 60 + part[3];
}

std::string titled(const std::string& title, const std::optional<std::string>& version) {
    if (!version) return title;
    // Blanks and tabs only: a line break is kept.
    const auto first = version->find_first_not_of(" \t");
    if (first == std::string::npos) return title;
    const auto last = version->find_last_not_of(" \t");
    // For " Live " first is 1 and last is 4, so four characters are kept and the result ends in
    // "(Live)".
    return title + " (" + version->substr(first, last - first + 1) + ")";
}

std::optional<std::string> released(const std::optional<std::string>& releaseDate) {
    static const TextPattern form(R"(\d{4}(-\d{2}-\d{2})?)");
    if (!releaseDate || !form.matches(*releaseDate)) return std::nullopt;
    return releaseDate;
}

BrowseItem::AlbumType albumType(const TidalAttributes& attributes) {
    const std::string type = attributes.albumType.value_or("");
    if (type == "SINGLE") return BrowseItem::AlbumType::single;
    if (type == "EP") return BrowseItem::AlbumType::ep;
    if (type == "COMPILATION") return BrowseItem::AlbumType::compilation;
    const std::string title = attributes.title.value_or("");
    // Reached for any other type too, not just a missing one: an "ALBUM" titled "Blue - EP" counts
    // as an EP.
    if (title.ends_with(" - EP")) return BrowseItem::AlbumType::ep;
    // An opening bracket right before "live" is enough; elsewhere "at" or "in" must follow, and
    // the word boundary keeps "alive in" out.
    static const TextPattern live(R"(\(live|\[live|\blive (at|in)\b)", true);
    if (live.foundIn(title)) return BrowseItem::AlbumType::live;
    return BrowseItem::AlbumType::album;
}

bool playable(const TidalAttributes& attributes) {
    if (!attributes.availability) return true;
    const auto& list = *attributes.availability;
    // An empty list holds no "STREAM", so unlike a missing list it means not playable.
    return std::find(list.begin(), list.end(), "STREAM") != list.end();
}

std::optional<std::string> curator(const TidalAttributes& attributes) {
    const std::string type = attributes.playlistType.value_or("");
    if (type == "MIX") return attributes.description;
    if (type == "EDITORIAL") return std::string("TIDAL");
    return std::nullopt;
}

std::optional<std::string> nextCursor(const std::optional<TidalLinks>& links) {
    if (!links || !links->next) return std::nullopt;
    return links->nextCursor();
}

std::set<std::string> streamable(const TidalDocument& document) {
    std::set<std::string> out;
    for (const TidalResource& resource : document.data)
        if (resource.type == "tracks" && (!resource.attributes || playable(*resource.attributes)))
            out.insert(resource.id);
    return out;
}

}  // namespace korvel::app::TidalPages
