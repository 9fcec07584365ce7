/*
 * Codes the player's status and state for the reports to the daemon. playerStateNamed searches the
 * header's EnumNames table, so a state added there is found without a change here.
 */
#include "app/wire/player_reports.h"

#include "app/json/coding.h"

namespace korvel::app {

std::optional<PlayerState> playerStateNamed(std::string_view text) {
    // The match is exact and minds case: "not_running" gives notRunning, "Playing" gives none.
    for (const auto& [state, name] : json::EnumNames<PlayerState>::names)
        if (text == name) return state;
    return std::nullopt;
}

}  // namespace korvel::app

namespace korvel::app::json {

TidalStatus Coding<TidalStatus>::read(const Value& v, const Path& path) {
    if (!v.is_object()) wrongKind(v, "an object", path);
    auto member = [&](const char* name) {
        auto it = v.find(name);
        // A missing key is read as null, so both give none.
        return it == v.end() ? Value(nullptr) : *it;
    };
    auto available = v.find("available");
    // The one required key: an empty object fails here instead of reading as unavailable.
    if (available == v.end()) fail(path, "missing key `available`");
    // Filled by position, so the order must follow the struct's; the three texts share a type, and
    // a swap would still compile.
    return {json::read<bool>(*available, path.member("available")),
            json::read<std::optional<std::string>>(member("why"), path.member("why")),
            json::read<std::optional<std::string>>(member("account"), path.member("account")),
            json::read<std::optional<std::string>>(member("country"), path.member("country"))};
}

Value Coding<TidalStatus>::write(const TidalStatus& status, const Path& path) {
    Value out = Value::object();
    out["available"] = status.available;
    out["why"] = json::write(status.why, path.member("why"));
    out["account"] = json::write(status.account, path.member("account"));
    out["country"] = json::write(status.country, path.member("country"));
    return out;
}

template struct RecordCoding<PlayerStatus>;
template struct RecordCoding<PlayerStateRequest>;

}  // namespace korvel::app::json
