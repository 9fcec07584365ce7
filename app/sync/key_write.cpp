/*
 * Turns the key sync's writes and keys into JSON objects and back, and builds the text that keys
 * are sorted by. Reading starts in `oneCase`, which picks the member naming the case; `caseObject`
 * then yields that member's object, and small readers take the scope, field and value out of it. A
 * step that fails throws, so a caller never gets a half-read write. Writing uses the same name
 * functions as reading, so both directions share one spelling. Nothing here keeps state between
 * calls.
 */
#include "app/sync/key_write.h"

namespace korvel::app {

namespace {

using Value = korvel::json::Value;

// The words accepted on reading, matched exactly; `writeSyncValue` does not check against them.
constexpr std::array<const char*, 4> kLevels = {"off", "light", "medium", "strong"};

// The result refers into `object`, so it is valid only while that object lives unchanged.
const Value& caseObject(const Value& object, const std::string& name) {
    const Value& inner = korvel::json::need(object, name);
    korvel::json::expect_object(inner, name);
    return inner;
}

// The case name a target's text starts with, and the settings' case names.
std::string fieldCaseName(SyncField field) {
    switch (field) {
        case SyncField::matched: return "matched";
        case SyncField::levelMatch: return "levelMatch";
        case SyncField::crossfeed: return "crossfeed";
        case SyncField::limiter: return "limiter";
        case SyncField::linearPhase: return "linearPhase";
    }
    // Reached only by a value outside the enumerators; each named case returns above.
    return "limiter";
}

}  // namespace

// `syncFieldNamed` finds a field by comparing with these texts, so changing one changes what is
// written and what is still understood on reading.
std::string syncFieldName(SyncField field) {
    switch (field) {
        case SyncField::matched: return "advanced.matched";
        case SyncField::levelMatch: return "advanced.level_match";
        case SyncField::crossfeed: return "crossfeed.level";
        case SyncField::limiter: return "limiter.enabled";
        case SyncField::linearPhase: return "linear_phase.enabled";
    }
    return "limiter.enabled";
}

std::optional<SyncField> syncFieldNamed(std::string_view name) {
    for (SyncField f : kSyncFields)
        if (syncFieldName(f) == name) return f;
    return std::nullopt;
}

std::string syncScopeName(ContextScope scope) {
    switch (scope) {
        case ContextScope::album: return "album";
        case ContextScope::artist: return "artist";
        // Leaves the switch for the return below, which also serves a value outside the
        // enumerators.
        case ContextScope::track: break;
    }
    return "track";
}

std::optional<ContextScope> syncScopeNamed(std::string_view name) {
    for (ContextScope s : allContextScopes)
        if (syncScopeName(s) == name) return s;
    return std::nullopt;
}

// Both sides must agree: a word for the crossfeed or a switch for another field. "medium" for the
// limiter compares true with false and does not fit.
bool syncValueFits(const SyncValue& value, SyncField field) {
    return std::holds_alternative<std::string>(value) == (field == SyncField::crossfeed);
}

// The field is not known here, so a level word passes even when meant for a switch; callers pair
// this with `syncValueFits`.
SyncValue readSyncValue(const Value& value, std::string_view what) {
    if (value.is_boolean()) return value.get<bool>();
    const std::string word = korvel::json::to_string(value, what);
    for (const char* level : kLevels)
        if (word == level) return word;
    throw korvel::json::Error("unknown crossfeed level `" + korvel::json::excerpt(word) + "` for `" + std::string(what) + "`");
}

Value writeSyncValue(const SyncValue& value) {
    if (const bool* b = std::get_if<bool>(&value)) return *b;
    return std::get<std::string>(value);
}

// Members the kind does not use keep their defaults. Equality compares all members, so two writes
// of the same kind and content are equal only because of this.
KeyWrite KeyWrite::assign(ContextScope scope, std::string key, std::string preset) {
    KeyWrite w;
    w.kind = Kind::assign;
    w.scope = scope;
    w.key = std::move(key);
    w.preset = std::move(preset);
    return w;
}

KeyWrite KeyWrite::unassign(ContextScope scope, std::string key) {
    KeyWrite w;
    w.kind = Kind::unassign;
    w.scope = scope;
    w.key = std::move(key);
    return w;
}

KeyWrite KeyWrite::set(SyncField field, SyncValue value) {
    KeyWrite w;
    w.kind = Kind::set;
    w.field = field;
    w.value = std::move(value);
    return w;
}

KeyWrite KeyWrite::coloursOf(std::string scheme) {
    KeyWrite w;
    w.kind = Kind::colours;
    w.colours = std::move(scheme);
    return w;
}

// Making and removing an assignment give the same target, so they compete for one key:
// assign(album, "x", "p") and unassign(album, "x") both yield the assignment of album "x". The
// preset is no part of it.
SyncTarget KeyWrite::target() const {
    switch (kind) {
        case Kind::assign:
        case Kind::unassign: return SyncTarget::assignment(scope, key);
        case Kind::set: return SyncTarget::setting(field);
        case Kind::colours: break;
    }
    SyncTarget t;
    t.kind = SyncTarget::Kind::graphColours;
    return t;
}

SyncWrite KeyWrite::view() const {
    SyncWrite w;
    w.kind = kind == Kind::assign     ? SyncWrite::Kind::assign
             : kind == Kind::unassign ? SyncWrite::Kind::unassign
             : kind == Kind::set      ? SyncWrite::Kind::set
                                      : SyncWrite::Kind::colours;
    w.scope = scope;
    w.key = key;
    w.preset = preset;
    return w;
}

// Exactly one member is set, which is what `oneCase` demands on the way back. A crossfeed set to
// "light" becomes {"set": {"_0": "crossfeed.level", "_1": "light"}}.
Value KeyWrite::toJson() const {
    Value out = Value::object();
    switch (kind) {
        case Kind::assign:
            out["assign"] = Value{{"_0", syncScopeName(scope)}, {"key", key}, {"preset", preset}};
            break;
        case Kind::unassign: out["unassign"] = Value{{"_0", syncScopeName(scope)}, {"key", key}}; break;
        case Kind::set: out["set"] = Value{{"_0", syncFieldName(field)}, {"_1", writeSyncValue(value)}}; break;
        case Kind::colours: out["colours"] = Value{{"_0", colours}}; break;
    }
    return out;
}

namespace {

// Serves writes and targets alike, since both keep the scope under "_0". An unknown name throws
// instead of falling back to a scope, which would move the assignment to another key.
ContextScope scopeOf(const Value& inner) {
    const std::string name = korvel::json::to_string(korvel::json::need(inner, "_0"), "_0");
    auto scope = syncScopeNamed(name);
    if (!scope) throw korvel::json::Error("unknown scope `" + korvel::json::excerpt(name) + "`");
    return *scope;
}

SyncField fieldOf(const Value& inner) {
    const std::string name = korvel::json::to_string(korvel::json::need(inner, "_0"), "_0");
    auto field = syncFieldNamed(name);
    if (!field) throw korvel::json::Error("unknown synced setting `" + korvel::json::excerpt(name) + "`");
    return *field;
}

}  // namespace

KeyWrite KeyWrite::fromJson(const Value& value) {
    const std::string which = oneCase(value, {"assign", "unassign", "set", "colours"});
    const Value& inner = caseObject(value, which);
    if (which == "assign")
        return assign(scopeOf(inner), korvel::json::to_string(korvel::json::need(inner, "key"), "key"),
                      korvel::json::to_string(korvel::json::need(inner, "preset"), "preset"));
    if (which == "unassign") return unassign(scopeOf(inner), korvel::json::to_string(korvel::json::need(inner, "key"), "key"));
    if (which == "set") {
        // The field is read first because it decides which kind of value fits. With
        // "limiter.enabled" and "light", `readSyncValue` accepts the word and the check below
        // throws.
        const SyncField field = fieldOf(inner);
        SyncValue v = readSyncValue(korvel::json::need(inner, "_1"), "_1");
        if (!syncValueFits(v, field)) throw korvel::json::Error(syncFieldName(field) + " has the wrong type");
        return set(field, std::move(v));
    }
    // Only "colours" is left, as `oneCase` returns nothing but the four names given. The scheme is
    // checked here because `coloursOf` takes any text.
    const std::string scheme = korvel::json::to_string(korvel::json::need(inner, "_0"), "_0");
    if (scheme != "one" && scheme != "perBand") throw korvel::json::Error("unknown graph colours `" + korvel::json::excerpt(scheme) + "`");
    return coloursOf(scheme);
}

std::string oneCase(const Value& object, std::initializer_list<std::string_view> cases) {
    korvel::json::expect_object(object, "a one-case object");
    std::string found;
    int count = 0;
    // Counts all matches instead of stopping at the first, so an ambiguous object is refused:
    // "assign" beside "set" counts 2 and throws, while "set" beside an unlisted member counts 1
    // and gives "set".
    for (std::string_view c : cases)
        if (object.contains(std::string(c))) {
            ++count;
            found = c;
        }
    if (count != 1) throw korvel::json::Error("Invalid number of keys found, expected one.");
    return found;
}

Value targetJson(const SyncTarget& target) {
    Value out = Value::object();
    switch (target.kind) {
        case SyncTarget::Kind::assignment:
            out["assignment"] = Value{{"_0", syncScopeName(target.scope)}, {"_1", target.key}};
            break;
        case SyncTarget::Kind::setting: out["setting"] = Value{{"_0", syncFieldName(target.field)}}; break;
        // An empty object, not null, because `caseObject` insists on an object when this is read
        // back.
        case SyncTarget::Kind::graphColours: out["graphColours"] = Value::object(); break;
    }
    return out;
}

SyncTarget targetFromJson(const Value& value) {
    const std::string which = oneCase(value, {"assignment", "setting", "graphColours"});
    const Value& inner = caseObject(value, which);
    if (which == "assignment")
        return SyncTarget::assignment(scopeOf(inner), korvel::json::to_string(korvel::json::need(inner, "_1"), "_1"));
    if (which == "setting") return SyncTarget::setting(fieldOf(inner));
    SyncTarget t;
    t.kind = SyncTarget::Kind::graphColours;
    return t;
}

// The leading words give the order of kinds: "assignment" before "graphColours" before "setting".
// Settings use their case names, not the wire names, which would sort differently: "levelMatch"
// comes before "matched" and after "crossfeed", whereas "advanced.matched" would come before
// "crossfeed.level". Changing a text here changes the order of keys.
std::string targetText(const SyncTarget& target) {
    switch (target.kind) {
        case SyncTarget::Kind::assignment:
            return "assignment(" + syncScopeName(target.scope) + ", \"" + target.key + "\")";
        case SyncTarget::Kind::setting: return "setting(" + fieldCaseName(target.field) + ")";
        case SyncTarget::Kind::graphColours: break;
    }
    return "graphColours";
}

}  // namespace korvel::app
