/*
 * Turns an analytics event from JSON into a typed `PhoneEvent`, and such an event back into JSON
 * and an event-stream frame. `PhoneEvent::read` finds the kind by its name, then fills in its
 * properties; `to_json` walks the same properties to write them. Both directions share the word
 * tables, `kNames` and the `each` overloads, so these must agree with the declared types. Unknown
 * names, missing properties and values of the wrong type throw `json::Error`. `Limiter` stands
 * apart from this path and counts calls per key in windows of time.
 */
#include "zov/remote/phone_event.h"

#include <array>
#include <utility>
#include <span>
#include <vector>

#include "base/json.h"

namespace zov::analytics {
namespace json = korvel::json;

namespace {

using Words = std::span<const std::string_view>;

// Each enumeration's words, in its declared order.
constexpr std::string_view kRole[] = {"member", "guest"};
// A word's position is its enumerator's value in both directions: "music_controls" at index 1 is
// read as the `Level` with value 1 and written back from it. Reordering only one side would
// silently swap meanings, and a missing word would let `write_value` index past the end of the
// table.
constexpr std::string_view kLevel[] = {"music", "music_controls", "full"};
constexpr std::string_view kTab[] = {"eq", "music"};
constexpr std::string_view kLinkSource[] = {"spotify", "apple", "tidal"};
constexpr std::string_view kLinkKind[] = {"song", "album", "artist", "playlist"};
constexpr std::string_view kService[] = {"apple", "tidal"};
constexpr std::string_view kBrowseKind[] = {"artist",         "album",         "playlist",        "artist_albums", "library_playlists",
                                            "library_albums", "library_songs", "library_artists", "for_you"};
constexpr std::string_view kHow[] = {"play_now", "play_next", "add", "clear_and_play"};
constexpr std::string_view kPlayKind[] = {"song", "album", "playlist", "artist"};
constexpr std::string_view kPlayFrom[] = {"search", "library", "for_you", "link", "artist", "album", "playlist"};
constexpr std::string_view kQueueOp[] = {"jump", "move", "remove", "clear", "restore", "resume"};
constexpr std::string_view kGoTarget[] = {"artist", "album", "track"};
constexpr std::string_view kGoFrom[] = {"player", "row", "page"};
constexpr std::string_view kEqWhat[] = {"enabled", "preset", "band", "plugin", "new_preset", "delete"};

// The argument's value is ignored; its type alone picks the table. That lets the templates below
// serve every enumeration, with `E{}` standing in where no value exists yet.
Words words_of(Role) { return kRole; }
Words words_of(Level) { return kLevel; }
Words words_of(Tab) { return kTab; }
Words words_of(LinkSource) { return kLinkSource; }
Words words_of(LinkKind) { return kLinkKind; }
Words words_of(Service) { return kService; }
Words words_of(BrowseKind) { return kBrowseKind; }
Words words_of(How) { return kHow; }
Words words_of(PlayKind) { return kPlayKind; }
Words words_of(PlayFrom) { return kPlayFrom; }
Words words_of(QueueOp) { return kQueueOp; }
Words words_of(GoTarget) { return kGoTarget; }
Words words_of(GoFrom) { return kGoFrom; }
Words words_of(EqWhat) { return kEqWhat; }

// The name in "event" of each kind, in the order of PhoneEvent::Kind.
constexpr std::array<std::string_view, std::variant_size_v<PhoneEvent::Kind>> kNames = {
    "phone_opened",     "phone_tab",   "phone_search",  "phone_link_pasted", "phone_browse",  "phone_play",
    "phone_queue_edit", "phone_go_to", "phone_sign_in", "phone_invite",      "phone_eq_edit"};

// Calls `f(name, member)` for every property of an event, in declared order.
template <class F> void each(PhoneEvent::PhoneOpened& e, F&& f) { f("role", e.role); f("level", e.level); f("standalone", e.standalone); }
// The members differ in type, so `f` has to be generic. The name given here is the JSON member's
// name for reading, for refusing unknown members and for writing.
template <class F> void each(PhoneEvent::PhoneTab& e, F&& f) { f("tab", e.tab); }
template <class F> void each(PhoneEvent::PhoneSearch& e, F&& f) { f("service", e.service); }
template <class F> void each(PhoneEvent::PhoneLinkPasted& e, F&& f) {
    f("service", e.service); f("source", e.source); f("kind", e.kind); f("found", e.found);
}
template <class F> void each(PhoneEvent::PhoneBrowse& e, F&& f) { f("service", e.service); f("kind", e.kind); f("mine", e.mine); }
template <class F> void each(PhoneEvent::PhonePlay& e, F&& f) {
    f("service", e.service); f("how", e.how); f("kind", e.kind); f("from", e.from);
}
template <class F> void each(PhoneEvent::PhoneQueueEdit& e, F&& f) { f("op", e.op); }
template <class F> void each(PhoneEvent::PhoneGoTo& e, F&& f) { f("target", e.target); f("from", e.from); f("found", e.found); }
template <class F> void each(PhoneEvent::PhoneSignIn& e, F&& f) { f("service", e.service); f("ok", e.ok); }
template <class F> void each(PhoneEvent::PhoneInvite& e, F&& f) { f("level", e.level); }
template <class F> void each(PhoneEvent::PhoneEqEdit& e, F&& f) { f("what", e.what); }

// For error messages: the words of `kTab` become `eq`, `music`, with the backquotes.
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
    // {"music": null} gives "music". An object with a second member, or with a value other than
    // null, gives none; the size test also keeps `begin()` off an empty object.
    if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) return value.begin().key();
    return std::nullopt;
}

// Not a template, so it is preferred for bool members over the enumeration version below.
void read_value(const json::Value& value, std::string_view name, bool& out) {
    if (!value.is_boolean())
        throw json::Error("invalid type: " + std::string(json::kind_name(value)) + ", expected a boolean for `" + std::string(name) + "`");
    out = value.get<bool>();
}

template <class E>
void read_value(const json::Value& value, std::string_view name, E& out) {
    const Words words = words_of(E{});
    const std::string where = " for `" + std::string(name) + "`";
    auto text = word_text(value);
    if (!text) throw json::Error("invalid type: " + std::string(json::kind_name(value)) + ", expected one of " + list(words) + where);
    for (std::size_t i = 0; i < words.size(); ++i)
        if (words[i] == *text) {
            // The index is the value: for `Tab`, "music" is found at 1 and becomes the enumerator
            // with value 1. The comparison is exact, so "Music" is refused.
            out = static_cast<E>(i);
            return;
        }
    throw json::Error("unknown variant `" + *text + "`, expected one of " + list(words) + where);
}

template <class E>
void read_value(const json::Value& value, std::string_view name, std::optional<E>& out) {
    // Null means unset, but the member itself must still be present: `read_properties` throws on a
    // missing one before calling this.
    if (value.is_null()) {
        out.reset();
        return;
    }
    // Read into a local, so `out` keeps its old value if the word is refused.
    E word{};
    read_value(value, name, word);
    out = word;
}

json::Value write_value(bool value) { return value; }
template <class E> json::Value write_value(E value) { return words_of(value)[static_cast<std::size_t>(value)]; }
// An unset property is written as null rather than left out, which `read_value` accepts again as
// unset.
template <class E> json::Value write_value(const std::optional<E>& value) { return value ? write_value(*value) : json::Value(nullptr); }

// The kind named in "event" (a string, or in the object form also {"name": null}),
// made with every property unset.
PhoneEvent::Kind read_kind(const json::Value& value, bool object_form) {
    std::optional<std::string> name;
    // In the array form `object_form` is false, so only a plain string will do there and
    // {"phone_tab": null} is refused.
    if (value.is_string()) name = value.get<std::string>();
    else if (object_form) name = word_text(value);
    if (!name) throw json::Error("invalid type: " + std::string(json::kind_name(value)) + ", expected an event name for `event`");
    PhoneEvent::Kind kind;
    bool found = false;
    // `emplace` needs its index at compile time, so a fold over all indices takes the place of a
    // loop. "phone_tab" matches at I = 1 and makes the variant's alternative 1; `found` then keeps
    // the later indices from being compared. `kNames` must therefore follow the order of the
    // variant's alternatives.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((!found && kNames[I] == *name ? (kind.emplace<I>(), found = true) : false), ...);
    }(std::make_index_sequence<kNames.size()>{});
    if (!found) throw json::Error("unknown variant `" + *name + "` for `event`");
    return kind;
}

PhoneEvent read_properties(PhoneEvent::Kind kind, const json::Value& value) {
    // Taken from the table by the variant's index, for use in the error messages.
    const std::string_view name = kNames[kind.index()];
    if (!value.is_object())
        throw json::Error("invalid type: " + std::string(json::kind_name(value)) + ", expected the properties of " + std::string(name));
    std::visit(
        [&](auto& event) {
            // Every member must be a property of this kind; the reader has refused
            // repeated members already.
            for (auto it = value.begin(); it != value.end(); ++it) {
                // This pass runs before any value is read, so an unknown member is reported ahead
                // of a missing or wrongly typed one.
                bool known = false;
                each(event, [&](std::string_view property, auto&) { known = known || property == it.key(); });
                if (!known) throw json::Error("unknown field `" + it.key() + "` in the properties of " + std::string(name));
            }
            each(event, [&](std::string_view property, auto& member) {
                // Properties are read in declared order whatever their order in the JSON, so the
                // first faulty one in that order decides the error.
                const json::Value* given = json::find(value, property);
                if (!given) throw json::Error("missing field `" + std::string(property) + "`");
                read_value(*given, property, member);
            });
        },
        kind);
    return PhoneEvent{kind};
}

}  // namespace

PhoneEvent PhoneEvent::read(std::string_view body) {
    // The reader refuses repeated members, text after the value and an empty body.
    json::Value value = json::parse(body);
    // Two forms are accepted: ["phone_tab", {"tab": "eq"}] and {"event": "phone_tab",
    // "properties": {"tab": "eq"}} give the same event.
    if (value.is_array()) {
        if (value.size() != 2) throw json::Error("invalid length " + std::to_string(value.size()) + ", expected an event and its properties");
        return read_properties(read_kind(value[0], false), value[1]);
    }
    if (!value.is_object()) throw json::Error("invalid type: " + std::string(json::kind_name(value)) + ", expected an event");
    // Checked before the two members are read, so a stray third member is refused even when both
    // are good.
    for (auto it = value.begin(); it != value.end(); ++it)
        if (it.key() != "event" && it.key() != "properties")
            throw json::Error("unknown field `" + it.key() + "`, expected `event` or `properties`");
    return read_properties(read_kind(json::need(value, "event"), true), json::need(value, "properties"));
}

json::Value PhoneEvent::to_json() const {
    json::Value properties = json::Value::object();
    // The visitor takes the event by value because `each` wants a non-const reference, while this
    // method is const.
    std::visit(
        [&](auto event) {
            each(event, [&](std::string_view property, const auto& member) { properties[std::string(property)] = write_value(member); });
        },
        kind);
    json::Value out = json::Value::object();
    out["event"] = name();
    out["properties"] = std::move(properties);
    json::sort_keys(out);
    return out;
}

std::string_view PhoneEvent::name() const { return kNames[kind.index()]; }

bool Limiter::take(const std::string& key, Clock::time_point now) {
    std::lock_guard guard(lock_);
    // Sweeps the expired windows of all keys, not just this one. That keeps the map to keys seen
    // recently, and a key whose window has run out starts afresh below.
    std::erase_if(windows_, [&](const auto& entry) {
        return std::chrono::duration_cast<std::chrono::seconds>(now - entry.second.start) >= kWindow;
    });
    // An existing window is left as it is, so its start stays at the key's first call and later
    // calls don't prolong it. A new one starts at 0 and is raised to 1 at once.
    auto it = windows_.try_emplace(key, Window{now, 0}).first;
    // Refused calls are counted too. The call that brings the count to `kPerWindow` is still
    // accepted; the next is the first refused.
    ++it->second.count;
    return it->second.count <= kPerWindow;
}

std::string analytics_frame(const PhoneEvent& event) {
    // The empty line ends the event for an event-stream reader. The JSON has to stay on one line,
    // since a line break inside it would end the data field early.
    return "event: analytics\ndata: " + json::write(event.to_json()) + "\n\n";
}

}  // namespace zov::analytics
