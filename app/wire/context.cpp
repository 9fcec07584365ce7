/*
 * Codes the three preset maps by hand, because two different inputs, a missing map and a null one,
 * must end as the same empty map, and instantiates the key-table coding of the two other context
 * records.
 */
#include "app/wire/context.h"

#include "app/json/coding.h"

namespace korvel::app::json {

ContextEQSettings Coding<ContextEQSettings>::read(const Value& v, const Path& path) {
    if (!v.is_object()) wrongKind(v, "an object", path);
    using Map = std::map<std::string, std::string>;
    auto map = [&](const char* name) {
        auto it = v.find(name);
        if (it == v.end()) return Map{};
        // Reading through an optional lets a null pass, and value_or turns it into an empty map.
        return json::read<std::optional<Map>>(*it, path.member(name)).value_or(Map{});
    };
    return {map("tracks"), map("albums"), map("artists")};
}

Value Coding<ContextEQSettings>::write(const ContextEQSettings& s, const Path& path) {
    Value out = Value::object();
    out["tracks"] = json::write(s.tracks, path.member("tracks"));
    out["albums"] = json::write(s.albums, path.member("albums"));
    out["artists"] = json::write(s.artists, path.member("artists"));
    return out;
}

template struct RecordCoding<ContextOverlay>;
template struct RecordCoding<ContextIdentity>;

}  // namespace korvel::app::json
