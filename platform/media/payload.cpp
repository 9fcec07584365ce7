/*
 * Turns a player's report into the JSON object the adapter prints, and picks out its artwork
 * address. Both functions only read the `Player` they get and keep no state. Metadata values come
 * from another program, so each one's type is checked before use, and a missing or wrongly typed
 * value leaves its member out instead of failing the whole payload.
 */
#include "platform/media/payload.h"

namespace korvel::platform::media {

namespace {

// A text, or a list of texts joined with ", " (MPRIS gives artists and genres as lists).
std::optional<std::string> joined(const Json& metadata, const char* key) {
    auto it = metadata.find(key);
    if (it == metadata.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    if (!it->is_array()) return std::nullopt;
    std::string out;
    for (const Json& item : *it) {
        // Skipped entries leave no separator behind: ["A", "", 7, "B"] gives "A, B", and a list
        // with nothing usable counts as no value.
        if (!item.is_string() || item.get<std::string>().empty()) continue;
        if (!out.empty()) out += ", ";
        out += item.get<std::string>();
    }
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace

Json payload(const Player& player, std::int64_t now_us) {
    Json out = Json::object();
    const Json& m = player.metadata;
    if (auto v = joined(m, "xesam:title")) out["title"] = *v;
    if (auto v = joined(m, "xesam:artist")) out["artist"] = *v;
    if (auto v = joined(m, "xesam:album")) out["album"] = *v;
    if (auto v = joined(m, "xesam:genre")) out["genre"] = *v;
    // A length sent as a floating-point number is taken too, cut to whole microseconds.
    if (auto it = m.find("mpris:length"); it != m.end() && it->is_number() && it->get<double>() >= 0)
        out["durationMicros"] = it->get<std::int64_t>();
    if (auto it = m.find("xesam:trackNumber"); it != m.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0)
        out["trackNumber"] = it->get<std::int64_t>();
    if (auto it = m.find("mpris:trackid"); it != m.end() && it->is_string()) out["uniqueIdentifier"] = *it;
    out["playing"] = player.playback_status == "Playing";
    if (player.position_us && *player.position_us >= 0) {
        out["elapsedTimeMicros"] = *player.position_us;
        out["timestampEpochMicros"] = now_us;
    }
    // The min keeps substr from throwing on a name shorter than the 23-character prefix;
    // "org.mpris.MediaPlayer2.abc" gives "abc".
    std::string app = player.bus_name.substr(std::min(player.bus_name.size(), std::string("org.mpris.MediaPlayer2.").size()));
    out["bundleIdentifier"] = player.desktop_entry.value_or(app);
    out["busName"] = player.bus_name;
    if (player.pid) out["processIdentifier"] = *player.pid;
    return out;
}

std::optional<std::string> art_url(const Player& player) {
    auto it = player.metadata.find("mpris:artUrl");
    if (it == player.metadata.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace korvel::platform::media
