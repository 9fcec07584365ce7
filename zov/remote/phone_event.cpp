#include "zov/remote/phone_event.h"

#include <span>
#include <vector>

namespace zov::analytics {
namespace json = korvel::json;

namespace {

using Words = std::span<const std::string_view>;

constexpr std::string_view kRole[] = {"member", "guest"};
constexpr std::string_view kLevel[] = {"music", "music_controls", "full"};
constexpr std::string_view kTab[] = {"eq", "music"};
constexpr std::string_view kLinkSource[] = {"spotify", "apple", "tidal"};
constexpr std::string_view kLinkKind[] = {"song", "album", "artist", "playlist"};
constexpr std::string_view kService[] = {"apple", "tidal"};
constexpr std::string_view kBrowseKind[] = {"artist",         "album",          "playlist",      "artist_albums", "library_playlists",
                                            "library_albums", "library_songs", "library_artists", "for_you"};
constexpr std::string_view kHow[] = {"play_now", "play_next", "add", "clear_and_play"};
constexpr std::string_view kPlayKind[] = {"song", "album", "playlist", "artist"};
constexpr std::string_view kPlayFrom[] = {"search", "library", "for_you", "link", "artist", "album", "playlist"};
constexpr std::string_view kQueueOp[] = {"jump", "move", "remove", "clear", "restore", "resume"};
constexpr std::string_view kGoTarget[] = {"artist", "album", "track"};
constexpr std::string_view kGoFrom[] = {"player", "row", "page"};
constexpr std::string_view kEqWhat[] = {"enabled", "preset", "band", "plugin", "new_preset", "delete"};

struct Property {
    std::string_view name;
    enum Kind { Word, NullableWord, Boolean } kind;
    Words words;
};

struct Kind {
    std::string_view name;
    std::vector<Property> properties;
};

const std::vector<Kind>& kinds() {
    using P = Property;
    static const std::vector<Kind> table = {
        {"phone_opened", {P{"role", P::Word, kRole}, P{"level", P::NullableWord, kLevel}, P{"standalone", P::Boolean, {}}}},
        {"phone_tab", {P{"tab", P::Word, kTab}}},
        {"phone_search", {P{"service", P::Word, kService}}},
        {"phone_link_pasted",
         {P{"service", P::Word, kService}, P{"source", P::Word, kLinkSource}, P{"kind", P::NullableWord, kLinkKind},
          P{"found", P::Boolean, {}}}},
        {"phone_browse", {P{"service", P::Word, kService}, P{"kind", P::Word, kBrowseKind}, P{"mine", P::Boolean, {}}}},
        {"phone_play",
         {P{"service", P::Word, kService}, P{"how", P::Word, kHow}, P{"kind", P::Word, kPlayKind},
          P{"from", P::Word, kPlayFrom}}},
        {"phone_queue_edit", {P{"op", P::Word, kQueueOp}}},
        {"phone_go_to", {P{"target", P::Word, kGoTarget}, P{"from", P::Word, kGoFrom}, P{"found", P::Boolean, {}}}},
        {"phone_sign_in", {P{"service", P::Word, kService}, P{"ok", P::Boolean, {}}}},
        {"phone_invite", {P{"level", P::Word, kLevel}}},
        {"phone_eq_edit", {P{"what", P::Word, kEqWhat}}},
    };
    return table;
}

std::string list(Words words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i) text += ", ";
        text += '`';
        text += words[i];
        text += '`';
    }
    return text;
}

// A word given as a string or as {"word": null}.
std::optional<std::string> word_text(const json::Value& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) return value.begin().key();
    return std::nullopt;
}

std::int8_t read_property(const Property& property, const json::Value& value) {
    std::string where = " for `" + std::string(property.name) + "`";
    if (property.kind == Property::Boolean) {
        if (!value.is_boolean()) throw json::Error("invalid type: " + std::string(json::kind_name(value)) + ", expected a boolean" + where);
        return value.get<bool>() ? 1 : 0;
    }
    if (property.kind == Property::NullableWord && value.is_null()) return -1;
    auto text = word_text(value);
    if (!text)
        throw json::Error("invalid type: " + std::string(json::kind_name(value)) + ", expected one of " + list(property.words) + where);
    for (std::size_t i = 0; i < property.words.size(); ++i)
        if (property.words[i] == *text) return static_cast<std::int8_t>(i);
    throw json::Error("unknown variant `" + *text + "`, expected one of " + list(property.words) + where);
}

std::uint8_t read_kind(const json::Value& value, bool object_form) {
    std::optional<std::string> name;
    if (value.is_string()) name = value.get<std::string>();
    else if (object_form) name = word_text(value);
    if (!name) throw json::Error("invalid type: " + std::string(json::kind_name(value)) + ", expected an event name for `event`");
    const auto& table = kinds();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].name == *name) return static_cast<std::uint8_t>(i);
    throw json::Error("unknown variant `" + *name + "` for `event`");
}

PhoneEvent read_properties(std::uint8_t kind, const json::Value& value) {
    const Kind& k = kinds()[kind];
    if (!value.is_object())
        throw json::Error("invalid type: " + std::string(json::kind_name(value)) + ", expected the properties of " + std::string(k.name));
    PhoneEvent event;
    event.kind = kind;
    std::vector<bool> seen(k.properties.size(), false);
    for (auto it = value.begin(); it != value.end(); ++it) {
        std::size_t i = 0;
        while (i < k.properties.size() && k.properties[i].name != it.key()) ++i;
        if (i == k.properties.size()) throw json::Error("unknown field `" + it.key() + "` in the properties of " + std::string(k.name));
        event.values[i] = read_property(k.properties[i], it.value());
        seen[i] = true;
    }
    for (std::size_t i = 0; i < seen.size(); ++i)
        if (!seen[i]) throw json::Error("missing field `" + std::string(k.properties[i].name) + "`");
    return event;
}

}  // namespace

PhoneEvent PhoneEvent::read(std::string_view body) {
    // The reader refuses repeated members, text after the value and an empty body.
    json::Value value = json::parse(body);
    if (value.is_array()) {
        if (value.size() != 2) throw json::Error("invalid length " + std::to_string(value.size()) + ", expected an event and its properties");
        return read_properties(read_kind(value[0], false), value[1]);
    }
    if (!value.is_object()) throw json::Error("invalid type: " + std::string(json::kind_name(value)) + ", expected an event");
    for (auto it = value.begin(); it != value.end(); ++it)
        if (it.key() != "event" && it.key() != "properties")
            throw json::Error("unknown field `" + it.key() + "`, expected `event` or `properties`");
    return read_properties(read_kind(json::need(value, "event"), true), json::need(value, "properties"));
}

json::Value PhoneEvent::to_json() const {
    const Kind& k = kinds()[kind];
    json::Value properties = json::Value::object();
    for (std::size_t i = 0; i < k.properties.size(); ++i) {
        const Property& property = k.properties[i];
        std::int8_t v = values[i];
        if (property.kind == Property::Boolean) properties[std::string(property.name)] = v != 0;
        else if (v < 0) properties[std::string(property.name)] = nullptr;
        else properties[std::string(property.name)] = property.words[static_cast<std::size_t>(v)];
    }
    json::Value out = json::Value::object();
    out["event"] = k.name;
    out["properties"] = std::move(properties);
    json::sort_keys(out);
    return out;
}

std::string_view PhoneEvent::name() const { return kinds()[kind].name; }

bool Limiter::take(const std::string& key, Clock::time_point now) {
    std::lock_guard guard(lock_);
    std::erase_if(windows_, [&](const auto& entry) {
        return std::chrono::duration_cast<std::chrono::seconds>(now - entry.second.start) >= kWindow;
    });
    auto [it, fresh] = windows_.try_emplace(key, Window{now, 0});
    (void)fresh;
    ++it->second.count;
    return it->second.count <= kPerWindow;
}

std::string analytics_frame(const PhoneEvent& event) {
    return "event: analytics\ndata: " + json::write(event.to_json()) + "\n\n";
}

}  // namespace zov::analytics
