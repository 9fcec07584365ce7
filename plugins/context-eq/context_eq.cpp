#include "plugins/context-eq/context_eq.h"

#include "base/json.h"

namespace korvel_context_eq {

namespace json = korvel::json;

namespace {

std::map<std::string, std::string> scope(const json::Value& settings, const char* name) {
    std::map<std::string, std::string> out;
    const json::Value* members = settings.is_object() ? json::find(settings, name) : nullptr;
    if (members == nullptr || !members->is_object()) return out;
    for (auto it = members->begin(); it != members->end(); ++it)
        if (it.value().is_string()) out[it.key()] = it.value().get<std::string>();
    return out;
}

const json::Value* text(const json::Value& identity, const char* name) {
    const json::Value* v = identity.is_object() ? json::find(identity, name) : nullptr;
    return v != nullptr && v->is_string() ? v : nullptr;
}

}  // namespace

Assignments Assignments::read(const json::Value& settings) {
    return Assignments{scope(settings, "tracks"), scope(settings, "albums"), scope(settings, "artists")};
}

json::Value proposal(const Assignments& a, const json::Value& identity) {
    const bool artist_by_name = identity.is_object() && json::find(identity, "artist_by_name") != nullptr &&
                                (*json::find(identity, "artist_by_name")) == true;
    struct Try {
        const std::map<std::string, std::string>* assigned;
        const char* member;
        const char* scope;
        bool by_name;
    };
    const Try order[] = {
        {&a.tracks, "track", "track", false},   {&a.tracks, "track_name", "track", true},
        {&a.albums, "album", "album", false},   {&a.albums, "album_name", "album", true},
        {&a.artists, "artist", "artist", false}, {&a.artists, "artist_name", "artist", true},
    };
    for (const Try& t : order) {
        if (!t.by_name && std::string_view(t.scope) == "artist" && artist_by_name) continue;
        const json::Value* key = text(identity, t.member);
        if (key == nullptr) continue;
        auto found = t.assigned->find(key->get<std::string>());
        if (found == t.assigned->end()) continue;
        return json::Value{{"type", "overlay_preset"},
                           {"preset", found->second},
                           {"key", found->first},
                           {"scope", t.scope},
                           {"by_name", t.by_name}};
    }
    return json::Value{{"type", "clear_overlay"}};
}

korvel_plugin::Answer ContextEq::handle(std::string_view text_) {
    using korvel_plugin::Answer;
    json::Value request;
    try {
        request = json::parse(text_);
    } catch (const json::Error& e) {
        return Answer::error(std::string("the request doesn't read: ") + e.what());
    }
    const json::Value* type = request.is_object() ? json::find(request, "type") : nullptr;
    if (type == nullptr || !type->is_string()) return Answer::reply("{}");
    if (*type == "configure") {
        const json::Value* settings = json::find(request, "settings");
        assignments_ = Assignments::read(settings ? *settings : json::Value());
        return Answer::reply("{}");
    }
    if (*type == "now_playing") {
        const json::Value* identity = json::find(request, "identity");
        json::Value reply{{"actions", json::Value::array({proposal(assignments_, identity ? *identity : json::Value())})}};
        return Answer::reply(json::write(reply));
    }
    return Answer::reply("{}");
}

namespace {
const korvel_plugin::Api kTable = korvel_plugin::table<ContextEq>();
}

const korvel_plugin::Api& table() noexcept { return kTable; }

}  // namespace korvel_context_eq
