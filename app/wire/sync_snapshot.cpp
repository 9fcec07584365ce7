/*
 * Turns the daemon's sync document into a `SyncSnapshot`, or throws. `decode` parses the text and
 * hands it to `read`, which checks the top level, then the assignments, then the settings, and
 * returns the snapshot only after the last check, so a caller never sees a half-filled one. The
 * helpers carry a `Path` along so that a JSON error can say where it arose. Errors of shape come
 * from the JSON reader, broken rules of the snapshot as `SyncInvalid`.
 */
#include "app/wire/sync_snapshot.h"

#include <array>
#include <set>
#include <vector>

#include "app/json/coding.h"
#include "app/support/text_pattern.h"
#include "app/wire/sound_plugins.h"

namespace korvel::app {

namespace {

using json::Path;
using json::Value;

// Up to here a double holds every integer exactly, so a revision survives a JSON reader that keeps
// numbers as doubles.
constexpr std::int64_t kLargestRevision = 9007199254740991;  // 2^53 - 1
// Compared as a set, so the order here is free, unlike that of `kFields`.
constexpr std::array<std::string_view, 3> kScopes = {"album", "artist", "track"};
// In the order they are checked; the first two the daemon always has.
constexpr std::array<std::string_view, 5> kFields = {"advanced.matched", "advanced.level_match", "crossfeed.level",
                                                     "limiter.enabled", "linear_phase.enabled"};

// A key as the rest of the application names it: "absence_revision" is "absenceRevision".
std::string camel(const std::string& key) {
    std::string out;
    bool upper = false;
    for (char c : key) {
        // An underscore at the very start is kept, since there is nothing before it to join to.
        if (c == '_' && !out.empty()) {
            upper = true;
            continue;
        }
        // The cast to unsigned char is needed: `std::toupper` is undefined for negative values,
        // which a byte outside ASCII can be where char is signed.
        out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return out;
}

// ["a", "b"]
std::string listed(const std::set<std::string>& names) {
    // The size is over 1 once a name follows the bracket, which decides about the comma. The set
    // makes the names come out sorted, and an empty one gives [].
    std::string out = "[";
    for (const auto& n : names) out += (out.size() > 1 ? ", \"" : "\"") + n + "\"";
    return out + "]";
}

// Hands back the same reference, so a check can wrap a lookup in one expression.
const Value& object(const Value& v, const Path& path) {
    if (!v.is_object()) json::wrongKind(v, "an object", path);
    return v;
}

// Refuses members outside `allowed` (named as the application names them).
void only(const Value& v, std::initializer_list<std::string_view> allowed) {
    // Gathers all the strangers before throwing, so that one message names them together.
    std::set<std::string> unexpected;
    for (auto it = v.begin(); it != v.end(); ++it) {
        std::string name = camel(it.key());
        bool known = false;
        for (auto a : allowed) known = known || name == a;
        if (!known) unexpected.insert(name);
    }
    if (!unexpected.empty()) throw SyncInvalid("unexpected " + listed(unexpected));
}

// The reference points into `v`, so the document must outlive it. A missing key raises the JSON
// reader's error, not `SyncInvalid`.
const Value& member(const Value& v, std::string_view wire, const Path& path) {
    auto it = v.find(wire);
    if (it == v.end()) json::fail(path, "missing key `" + std::string(wire) + "`");
    return *it;
}

// `wire` is the key in the document, `named` the name used in the message.
std::int64_t revisionAt(const Value& v, std::string_view wire, std::string_view named, const Path& path) {
    const Value& n = member(v, wire, path);
    // Large unsigned numbers are caught before the signed read: 18446744073709551615 doesn't fit a
    // 64-bit signed integer, and here it can still be reported as it was sent.
    if (n.is_number_integer() && n.is_number_unsigned() && n.get<std::uint64_t>() > std::uint64_t(kLargestRevision))
        throw SyncInvalid(std::string(named) + " " + std::to_string(n.get<std::uint64_t>()) + " is out of range");
    const auto r = json::read<std::int64_t>(n, path.member(wire));
    // Accepts 0 to 9007199254740991; -1 ends here.
    if (r < 0 || r > kLargestRevision) throw SyncInvalid(std::string(named) + " " + std::to_string(r) + " is out of range");
    return r;
}

std::optional<std::string> operation(const Value& v, const Path& path) {
    // The first form takes UUID versions 1 to 8 with the standard variant digit, in either case.
    // The all-zero and all-f UUIDs need their own alternatives, as their version digits 0 and f
    // are outside that range.
    static const TextPattern pattern(
        "^([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[1-8][0-9a-fA-F]{3}-[89abAB][0-9a-fA-F]{3}-[0-9a-fA-F]{12}|"
        "00000000-0000-0000-0000-000000000000|ffffffff-ffff-ffff-ffff-ffffffffffff)$");
    // The key must be there, but its value may be null, which gives a token without an operation.
    const auto text = json::read<std::optional<std::string>>(member(v, "operation", path), path.member("operation"));
    if (text && !pattern.matches(*text)) throw SyncInvalid("operation " + *text + " isn't a SyncOperation");
    return text;
}

SyncToken token(const Value& entry, const Path& path) {
    SyncToken t;
    t.revision = revisionAt(entry, "revision", "revision", path);
    t.operation = operation(entry, path);
    return t;
}

std::set<std::string> keysOf(const Value& v) {
    std::set<std::string> out;
    for (auto it = v.begin(); it != v.end(); ++it) out.insert(it.key());
    return out;
}

// Takes any array size, so it serves both the three scopes and the five fields.
std::set<std::string> named(auto names) { return {names.begin(), names.end()}; }

}  // namespace

SyncSnapshot SyncSnapshot::decode(std::string_view text) { return read(json::decode<Value>(text)); }

SyncSnapshot SyncSnapshot::read(const Value& doc) {
    const Path top;
    // Must come first: `only` walks the members by key, which needs an object.
    object(doc, top);
    only(doc, {"epoch", "revision", "absenceRevision", "assignmentsAvailable", "assignments", "settings"});
    SyncSnapshot s;
    static const TextPattern epochPattern("^[0-9a-f]{32}$");
    s.epoch = json::read<std::string>(member(doc, "epoch", top), top.member("epoch"));
    // The length test holds the count at 32 whatever the pattern takes for the end of the text.
    if (!epochPattern.matches(s.epoch) || s.epoch.size() != 32)
        throw SyncInvalid("epoch is not 32 lowercase hex digits");
    s.revision = revisionAt(doc, "revision", "revision", top);
    s.absenceRevision = revisionAt(doc, "absence_revision", "absenceRevision", top);
    s.assignmentsAvailable =
        json::read<bool>(member(doc, "assignments_available", top), top.member("assignments_available"));

    const Path scopesAt = top.member("assignments");
    const Value& scopes = object(member(doc, "assignments", top), scopesAt);
    for (auto scope = scopes.begin(); scope != scopes.end(); ++scope) {
        const Path at = scopesAt.member(scope.key());
        const Value& keys = object(scope.value(), at);
        // Indexing creates the scope's map even when it has no keys, so an empty scope is kept as
        // an empty map. The reference stays valid, as a std::map doesn't move its elements.
        auto& into = s.assignments[scope.key()];
        for (auto k = keys.begin(); k != keys.end(); ++k) {
            const Path entryAt = at.member(k.key());
            const Value& entry = object(k.value(), entryAt);
            only(entry, {"preset", "revision", "operation"});
            SyncAssignment a;
            // A null preset still makes an entry, with its own token. That differs from a key that
            // isn't listed, for which `absenceRevision` stands.
            a.preset = json::read<std::optional<std::string>>(member(entry, "preset", entryAt), entryAt.member("preset"));
            a.token = token(entry, entryAt);
            into.emplace(k.key(), std::move(a));
        }
    }
    // The scopes must be exactly the three known ones, so a missing scope is refused like an extra
    // one. This runs after the entries are read, so a bad entry is reported first.
    if (keysOf(scopes) != named(kScopes)) throw SyncInvalid("assignments has scopes " + listed(keysOf(scopes)));
    for (const auto& [scope, keys] : s.assignments)
        if (keys.contains("")) throw SyncInvalid("empty key");

    const Path fieldsAt = top.member("settings");
    const Value& fields = object(member(doc, "settings", top), fieldsAt);
    for (auto f = fields.begin(); f != fields.end(); ++f) {
        const Path entryAt = fieldsAt.member(f.key());
        const Value& entry = object(f.value(), entryAt);
        only(entry, {"value", "available", "revision", "operation"});
        SyncSetting setting;
        // A boolean is a switch, null leaves the value empty, and anything else must be a
        // crossfeed level. Whether the kind suits the field is settled further down.
        const Value& value = member(entry, "value", entryAt);
        if (value.is_boolean())
            setting.value = value.get<bool>();
        else if (!value.is_null()) {
            // Called only for its error; the result is dropped. A number or an unknown word stops
            // here, so the string read that follows can rely on a string.
            json::read<Crossfeed>(value, entryAt.member("value"));  // one of the four levels
            setting.value = value.get<std::string>();
        }
        setting.available = json::read<bool>(member(entry, "available", entryAt), entryAt.member("available"));
        setting.token = token(entry, entryAt);
        s.settings.emplace(f.key(), std::move(setting));
    }
    // Must precede the loop below, whose `at` would throw std::out_of_range for a missing field.
    if (keysOf(fields) != named(kFields)) throw SyncInvalid("settings has fields " + listed(keysOf(fields)));
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        const std::string field(kFields[i]);
        const SyncSetting& setting = s.settings.at(field);
        // Only this field holds a string. "limiter.enabled" with "light" is refused, as is
        // "crossfeed.level" with true; an empty value passes the type test.
        const bool level = field == "crossfeed.level";
        if (setting.value && std::holds_alternative<std::string>(*setting.value) != level)
            throw SyncInvalid(field + " has the wrong type");
        // Goes by position, so the two fields the daemon always has must stay first in `kFields`.
        if (i < 2 && (!setting.value || !setting.available)) throw SyncInvalid(field + " is always available and set");
    }
    return s;
}

}  // namespace korvel::app
