/*
 * Converts the queue's records to and from JSON: items, entries, origins, the undo snapshot, the
 * play history and player reports. The readers insist on an object, take required keys through
 * json::need() and throw on input they refuse; present() lets an optional key be missing or null.
 * Where only_keys() is called, an unknown key is refused too. The write() overloads build on one
 * another and produce their keys in alphabetical order. Enums are stored as lower-case names,
 * which variant() turns back into values.
 */
#include "zov/playback/queue/records.h"

#include <cmath>
#include <initializer_list>

#include "base/json.h"

namespace zov::queue {

namespace {

// The variant's index among `names`, reading a string or the alternative form of an
// object whose one key is the name and whose value is null.
std::size_t variant(const json::Value& value, std::string_view key, std::initializer_list<std::string_view> names) {
    std::string text;
    if (value.is_string()) {
        text = value.get<std::string>();
    } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
        text = value.begin().key();
    } else {
        json::to_string(value, key);  // throws the type's refusal
    }
    std::size_t i = 0;
    for (auto n : names) {
        if (n == text) return i;
        ++i;
    }
    // Ends the function without a return, as unknown_variant() throws on every path.
    read::unknown_variant(text, names);
}

// A name's place in these lists must equal the value of its enumerator, because name() indexes
// them with the enum and the readers cast the found index back. "tidal" is at index 1, so
// read_service() gives static_cast<Service>(1). Reordering a list alone would silently change what
// saved records mean.
const std::initializer_list<std::string_view> kServices = {"apple", "tidal"};
const std::initializer_list<std::string_view> kKinds = {"album", "playlist", "artist", "songs"};
const std::initializer_list<std::string_view> kStates = {"playing", "paused", "stopped", "not_running"};

// Folds a missing key and a null into the same null pointer, so callers test for absence once. The
// pointer goes into `object` and is valid only as long as that is.
const json::Value* present(const json::Value& object, std::string_view key) {
    const json::Value* member = json::find(object, key);
    return member == nullptr || member->is_null() ? nullptr : member;
}

// Only a missing or null member gives an empty result; any other value goes to json::to_f64().
std::optional<double> number_or_none(const json::Value& object, std::string_view key) {
    const json::Value* member = present(object, key);
    if (member == nullptr) return std::nullopt;
    return json::to_f64(*member, key);
}

// Absent text becomes null instead of dropping the key, so a written record has the same keys
// either way.
json::Value text_value(const std::optional<std::string>& text) {
    return text ? json::Value(*text) : json::Value(nullptr);
}

}  // namespace

namespace read {
// Returns its argument so that the check can stand directly in the range of a for loop, as in
// read_undo() and read_history(). The reference points into the caller's JSON, which must outlive
// the loop.
const json::Value& sequence(const json::Value& value, std::string_view key) {
    if (!value.is_array())
        throw json::Error("invalid type: " + std::string(json::kind_name(value)) + ", expected a sequence for `" +
                          std::string(key) + "`");
    return value;
}
}  // namespace read

namespace {

using read::sequence;

// Needed where keys aren't added in alphabetical order, as when an entry's `from` and `uid` join
// the keys of its item.
json::Value sorted(json::Value value) {
    json::sort_keys(value);
    return value;
}

// Has to hold every key that item_from() reads, or read_item() would refuse a song that carries
// it.
const std::initializer_list<std::string_view> kItemKeys = {"service", "id",      "title",   "artist",
                                                              "album",   "artwork", "duration"};

// Leaves unknown keys alone, so that read_item() can be strict while read_entry() uses it on an
// object that also holds `uid` and `from`.
Item item_from(const json::Value& value) {
    Item item;
    item.service = read_service(json::need(value, "service"), "service");
    item.id = json::to_string(json::need(value, "id"), "id");
    item.title = json::to_string(json::need(value, "title"), "title");
    item.artist = json::to_string(json::need(value, "artist"), "artist");
    item.album = read::text_or_none(value, "album");
    item.artwork = read::text_or_none(value, "artwork");
    item.duration = number_or_none(value, "duration");
    return item;
}

}  // namespace

// Needs a declared enumerator: the list is indexed without a bounds check.
std::string_view name(Service service) { return *(kServices.begin() + static_cast<int>(service)); }
// Separate from name(), whose lower-case form goes into the JSON, so changing this wording doesn't
// affect saved records.
std::string_view title(Service service) { return service == Service::Apple ? "Apple" : "Tidal"; }
std::string_view name(Kind kind) { return *(kKinds.begin() + static_cast<int>(kind)); }
std::string_view name(PlayerState state) { return *(kStates.begin() + static_cast<int>(state)); }

// The index can't be out of range for the cast, since variant() either finds the name in kServices
// or throws.
Service read_service(const json::Value& value, std::string_view key) {
    return static_cast<Service>(variant(value, key, kServices));
}
Kind read_kind(const json::Value& value, std::string_view key) {
    return static_cast<Kind>(variant(value, key, kKinds));
}
PlayerState read_player_state(const json::Value& value, std::string_view key) {
    return static_cast<PlayerState>(variant(value, key, kStates));
}

namespace read {

// Two names read as "expected `apple` or `tidal`", any other number as "expected one of" and a
// comma-separated list. It must not return, because variant() has no value to give after calling
// it.
void unknown_variant(const std::string& text, std::initializer_list<std::string_view> names) {
    std::string message = "unknown variant `" + text + "`, expected ";
    if (names.size() == 2) {
        message += "`" + std::string(*names.begin()) + "` or `" + std::string(*(names.begin() + 1)) + "`";
    } else {
        message += "one of ";
        bool first = true;
        for (auto n : names) {
            if (!first) message += ", ";
            first = false;
            message += "`" + std::string(n) + "`";
        }
    }
    throw json::Error(message);
}

// Turns a misspelt optional key into an error where it would otherwise pass as a missing value. It
// stops at the first unknown key. The readers call json::expect_object() first, so the loop runs
// over an object's keys.
void only_keys(const json::Value& object, std::initializer_list<std::string_view> keys) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool known = false;
        for (auto k : keys) known = known || k == it.key();
        if (!known) json::unknown_field(it.key(), keys);
    }
}

std::uint64_t u64(const json::Value& value, std::string_view key) {
    // A value built in memory holds a non-negative integer as a signed one.
    if (value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    // Everything else, negative integers included, is left to json::to_u64() to convert or refuse.
    return json::to_u64(value, key);
}

std::optional<std::string> text_or_none(const json::Value& object, std::string_view key) {
    const json::Value* member = present(object, key);
    if (member == nullptr) return std::nullopt;
    return json::to_string(*member, key);
}

// JSON has no form for NaN or infinity, so these are written as null and read back as no value.
json::Value number(std::optional<double> value) {
    if (!value || !std::isfinite(*value)) return nullptr;
    return *value;
}

}  // namespace read

// Keeps the first kHistoryKeepAlways rows however old they are, and later rows only if played at
// or after the cut-off. The order is unchanged and the surplus over kHistoryMax is cut from the
// back, so the newest rows have to stand first for the oldest to go.
void History::prune(double now) {
    const double cut_off = now - kHistoryDay;
    std::vector<Played> kept;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i < kHistoryKeepAlways || static_cast<double>(items[i].played_at) >= cut_off) kept.push_back(items[i]);
    }
    if (kept.size() > kHistoryMax) kept.resize(kHistoryMax);
    items = std::move(kept);
}

// The keys are assigned in alphabetical order, so no sort is needed; a new key belongs at its
// place in that order and in kItemKeys as well.
json::Value write(const Item& item) {
    json::Value out = json::Value::object();
    out["album"] = text_value(item.album);
    out["artist"] = item.artist;
    out["artwork"] = text_value(item.artwork);
    out["duration"] = read::number(item.duration);
    out["id"] = item.id;
    out["service"] = std::string(name(item.service));
    out["title"] = item.title;
    return out;
}

json::Value write(const Source& source) {
    return sorted({{"kind", std::string(name(source.kind))}, {"id", text_value(source.id)}, {"title", source.title}});
}

// Leaves `id` out when there is none, where a Source writes null. text_or_none() reads both forms
// alike.
json::Value write(const Origin& origin) {
    json::Value out = json::Value::object();
    if (origin.id) out["id"] = *origin.id;
    out["index"] = origin.index;
    out["kind"] = std::string(name(origin.kind));
    out["title"] = origin.title;
    return sorted(std::move(out));
}

// Puts `uid` on the same level as the item's own keys and nests only the origin, under `from`.
// read_entry() relies on this layout.
json::Value write(const Entry& entry) {
    json::Value out = write(entry.item);
    if (entry.from) out["from"] = write(*entry.from);
    out["uid"] = entry.uid;
    return sorted(std::move(out));
}

json::Value write(const Undo& undo) {
    json::Value items = json::Value::array();
    for (const auto& e : undo.items) items.push_back(write(e));
    json::Value out = json::Value::object();
    // No cursor is written as null, which is distinct from 0, the first entry.
    out["cursor"] = undo.cursor ? json::Value(static_cast<std::uint64_t>(*undo.cursor)) : json::Value(nullptr);
    out["items"] = std::move(items);
    return out;
}

// The id may be null here, unlike in an Item, where it is required text.
json::Value write(const Played& played) {
    json::Value out = json::Value::object();
    out["album"] = text_value(played.album);
    out["artist"] = played.artist;
    out["artwork"] = text_value(played.artwork);
    out["duration"] = read::number(played.duration);
    out["id"] = text_value(played.id);
    out["played_at"] = played.played_at;
    out["service"] = std::string(name(played.service));
    out["title"] = played.title;
    return out;
}

json::Value write(const History& history) {
    json::Value items = json::Value::array();
    for (const auto& p : history.items) items.push_back(write(p));
    json::Value out = json::Value::object();
    out["format"] = history.format;
    out["items"] = std::move(items);
    out["version"] = history.version;
    return out;
}

// The object check comes first, because only_keys() goes through the value's keys.
Item read_item(const json::Value& value) {
    json::expect_object(value, "struct Item");
    read::only_keys(value, kItemKeys);
    return item_from(value);
}

Source read_source(const json::Value& value) {
    json::expect_object(value, "struct Source");
    read::only_keys(value, {"kind", "id", "title"});
    Source source;
    source.kind = read_kind(json::need(value, "kind"), "kind");
    source.id = read::text_or_none(value, "id");
    source.title = json::to_string(json::need(value, "title"), "title");
    return source;
}

Origin read_origin(const json::Value& value) {
    json::expect_object(value, "struct Origin");
    read::only_keys(value, {"kind", "id", "title", "index"});
    Origin origin;
    origin.kind = read_kind(json::need(value, "kind"), "kind");
    origin.id = read::text_or_none(value, "id");
    origin.title = json::to_string(json::need(value, "title"), "title");
    origin.index = read::u64(json::need(value, "index"), "index");
    return origin;
}

Entry read_entry(const json::Value& value) {
    json::expect_object(value, "struct Entry");
    Entry entry;
    entry.uid = read::u64(json::need(value, "uid"), "uid");
    if (const json::Value* from = present(value, "from")) entry.from = read_origin(*from);
    entry.item = item_from(value);  // the item's keys on the entry's own level; others skipped
    return entry;
}

// The cursor is an index into `items`, so the entries keep their order. It isn't compared with
// their number here; Queue::current() gives no entry for one past the end.
Undo read_undo(const json::Value& value) {
    json::expect_object(value, "struct Undo");
    Undo undo;
    for (const auto& e : sequence(json::need(value, "items"), "items")) undo.items.push_back(read_entry(e));
    if (const json::Value* cursor = present(value, "cursor")) undo.cursor = read::u64(*cursor, "cursor");
    return undo;
}

Played read_played(const json::Value& value) {
    json::expect_object(value, "struct Played");
    read::only_keys(value, {"service", "id", "title", "artist", "album", "artwork", "duration", "played_at"});
    Played played;
    played.service = read_service(json::need(value, "service"), "service");
    played.id = read::text_or_none(value, "id");
    played.title = json::to_string(json::need(value, "title"), "title");
    played.artist = json::to_string(json::need(value, "artist"), "artist");
    played.album = read::text_or_none(value, "album");
    played.artwork = read::text_or_none(value, "artwork");
    played.duration = number_or_none(value, "duration");
    played.played_at = read::u64(json::need(value, "played_at"), "played_at");
    return played;
}

History read_history(const json::Value& value) {
    json::expect_object(value, "struct History");
    read::only_keys(value, {"version", "items", "format"});
    History history;
    // Any of the three keys may be missing and then keeps the default of History. json::find() is
    // used here in place of present(), so a null isn't taken for a missing key: a null `items` is
    // refused by sequence().
    if (const json::Value* v = json::find(value, "version")) history.version = read::u64(*v, "version");
    if (const json::Value* items = json::find(value, "items"))
        for (const auto& p : sequence(*items, "items")) history.items.push_back(read_played(p));
    if (const json::Value* f = json::find(value, "format")) {
        std::uint64_t format = read::u64(*f, "format");
        // Checked before the cast, which would drop the high bits and turn 4294967296 into 0.
        if (format > UINT32_MAX) throw json::Error("invalid value: integer `" + std::to_string(format) + "`, expected u32");
        history.format = static_cast<std::uint32_t>(format);
    }
    return history;
}

// Only `state` is required. The service, application and player may each be missing or null, and
// the length and character checks apply only to a name that was given.
PlayerReport read_player_report(const json::Value& value) {
    json::expect_object(value, "struct PlayerReport");
    read::only_keys(value, {"service", "state", "app", "player"});
    PlayerReport report;
    if (const json::Value* s = present(value, "service")) report.service = read_service(*s, "service");
    report.state = read_player_state(json::need(value, "state"), "state");
    report.app = read::text_or_none(value, "app");
    // The limit counts bytes, so a name with non-ASCII letters reaches it in fewer characters.
    if (report.app && (report.app->empty() || report.app->size() > kMostPlayerName))
        throw json::Error("app: a player's name of 1 to " + std::to_string(kMostPlayerName) + " bytes");
    report.player = read::text_or_none(value, "player");
    constexpr std::string_view kMpris = "org.mpris.MediaPlayer2.";
    // Something must follow the prefix: the bare prefix is refused, while the prefix and "x" pass.
    // The ranges accept ASCII letters and digits, dot, underscore and hyphen whatever the locale,
    // so a space or a slash is refused.
    if (report.player &&
        (report.player->size() <= kMpris.size() || report.player->size() > kMostPlayerName || !report.player->starts_with(kMpris) ||
         !std::all_of(report.player->begin(), report.player->end(), [](char c) {
             return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
         })))
        throw json::Error("player: an MPRIS player's bus name of at most " + std::to_string(kMostPlayerName) + " bytes");
    return report;
}

}  // namespace zov::queue
