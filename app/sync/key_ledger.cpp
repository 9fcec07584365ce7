/*
 * Settles which of two intents wins, and turns the ledger into JSON and back. Each writer has a
 * reader that takes what it wrote: an empty optional is left out, and the reader takes an absent
 * or null member as none. Writer ids and operations go out in upper case and are read into lower
 * case, so the texts held in memory can be compared directly. A required member that is missing
 * throws, so a ledger is read whole or not at all.
 */
#include "app/sync/key_ledger.h"

#include <algorithm>
#include <cctype>

#include <QUuid>

#include "app/sync/base64_member.h"

namespace korvel::app {

namespace {

using Value = korvel::json::Value;
namespace js = korvel::json;

std::string upper(std::string text) {
    // The lambda takes an unsigned char because std::toupper is undefined for a negative value.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

// A member that may be absent or null.
const Value* optional(const Value& object, std::string_view key) {
    const Value* v = js::find(object, key);
    return v && !v->is_null() ? v : nullptr;
}

// Answers lower case whichever case the text had, because versions and pending writes compare
// their ids as plain text.
std::string readUuid(const Value& value, std::string_view key) {
    auto text = uuidText(js::to_string(value, key));
    if (!text) throw js::Error("`" + std::string(key) + "` is not a UUID");
    return *text;
}

Value tokenJson(const KeyLedger::Token& t) { return Value{{"epoch", t.epoch}, {"revision", t.revision}}; }
KeyLedger::Token tokenFrom(const Value& v) {
    js::expect_object(v, "a token");
    return {js::to_string(js::need(v, "epoch"), "epoch"), js::to_i64(js::need(v, "revision"), "revision")};
}

Value pendingJson(const KeyLedger::Pending& p) {
    Value out = Value::object();
    out["operation"] = upper(p.operation);
    // Left out while the write still waits to be based; pendingFrom reads that back as none.
    if (p.base) out["base"] = tokenJson(*p.base);
    return out;
}
KeyLedger::Pending pendingFrom(const Value& v) {
    js::expect_object(v, "a pending write");
    KeyLedger::Pending p;
    p.operation = readUuid(js::need(v, "operation"), "operation");
    if (const Value* base = optional(v, "base")) p.base = tokenFrom(*base);
    return p;
}

Value intentJson(const KeyLedger::Intent& i) {
    return Value{{"write", i.write.toJson()},
                 {"version", versionJson(i.version)},
                 {"origin", i.origin == KeyLedger::Origin::local ? "local" : "remote"}};
}
KeyLedger::Intent intentFrom(const Value& v) {
    js::expect_object(v, "an intent");
    KeyLedger::Intent i;
    i.write = KeyWrite::fromJson(js::need(v, "write"));
    i.version = versionFromJson(js::need(v, "version"));
    const std::string origin = js::to_string(js::need(v, "origin"), "origin");
    if (origin == "local")
        i.origin = KeyLedger::Origin::local;
    else if (origin == "remote")
        i.origin = KeyLedger::Origin::remote;
    else
        throw js::Error("unknown origin `" + js::excerpt(origin) + "`");
    return i;
}

Value keyJson(const KeyLedger::Key& k) {
    Value out = Value::object();
    if (k.winner) out["winner"] = intentJson(*k.winner);
    if (k.applied) out["applied"] = versionJson(*k.applied);
    if (k.watermark) out["watermark"] = *k.watermark;
    // Two states to keep apart: without `confirmed` there is no confirmed state at all, while
    // `confirmed` with a token but no `write` says the daemon held no value.
    if (k.confirmed) {
        Value c = Value::object();
        if (k.confirmed->write) c["write"] = k.confirmed->write->toJson();
        c["token"] = tokenJson(k.confirmed->token);
        out["confirmed"] = std::move(c);
    }
    if (k.pending) out["pending"] = pendingJson(*k.pending);
    Value sent = Value::array();
    for (const auto& p : k.sent) sent.push_back(pendingJson(p));
    out["sent"] = std::move(sent);
    // Stored as an object with one member named after the kind, such as {"invalid": {"status":
    // 400}} or {"unavailable": {}}.
    if (k.blocked) {
        Value b = Value::object();
        if (k.blocked->kind == KeyLedger::Blocked::Kind::invalid)
            b["invalid"] = Value{{"status", k.blocked->status}};
        else
            b["unavailable"] = Value::object();
        out["blocked"] = std::move(b);
    }
    out["upload"] = k.upload;
    if (k.system) out["system"] = base64(*k.system);
    if (k.generation) out["generation"] = *k.generation;
    return out;
}

// `sent` and `upload` must be present, since keyJson writes them for every key; the other members
// may be absent.
KeyLedger::Key keyFrom(const Value& v) {
    js::expect_object(v, "a key");
    KeyLedger::Key k;
    if (const Value* w = optional(v, "winner")) k.winner = intentFrom(*w);
    if (const Value* a = optional(v, "applied")) k.applied = versionFromJson(*a);
    if (const Value* w = optional(v, "watermark")) k.watermark = js::to_f64(*w, "watermark");
    if (const Value* c = optional(v, "confirmed")) {
        js::expect_object(*c, "a confirmed value");
        KeyLedger::Confirmed confirmed;
        if (const Value* w = optional(*c, "write")) confirmed.write = KeyWrite::fromJson(*w);
        confirmed.token = tokenFrom(js::need(*c, "token"));
        k.confirmed = std::move(confirmed);
    }
    if (const Value* p = optional(v, "pending")) k.pending = pendingFrom(*p);
    const Value& sent = js::need(v, "sent");
    if (!sent.is_array()) throw js::Error("invalid type: " + std::string(js::kind_name(sent)) + ", expected an array for `sent`");
    for (const Value& p : sent) k.sent.push_back(pendingFrom(p));
    // Drops the oldest entries, which stand first: of 20 entries the first 4 go and 16 stay. The
    // size is tested first because `end() - kMaxSentPerKey` would point before the start of a
    // shorter list.
    if (k.sent.size() > kMaxSentPerKey) k.sent.erase(k.sent.begin(), k.sent.end() - kMaxSentPerKey);
    if (const Value* b = optional(v, "blocked")) {
        const std::string which = oneCase(*b, {"invalid", "unavailable"});
        KeyLedger::Blocked blocked;
        if (which == "invalid") {
            blocked.kind = KeyLedger::Blocked::Kind::invalid;
            blocked.status = static_cast<int>(js::to_i64(js::need(js::need(*b, "invalid"), "status"), "status"));
        } else {
            // No status is stored for this kind, so it stays 0.
            blocked.kind = KeyLedger::Blocked::Kind::unavailable;
        }
        k.blocked = blocked;
    }
    k.upload = js::to_bool(js::need(v, "upload"), "upload");
    if (const Value* s = optional(v, "system")) k.system = unbase64(*s, "system");
    if (const Value* g = optional(v, "generation")) k.generation = js::to_i64(*g, "generation");
    return k;
}

}  // namespace

std::string newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString(); }

// Takes only the 36-character form with dashes at positions 8, 13, 18 and 23 and hex digits
// elsewhere. Braces or surrounding spaces make it none. The version and variant digits are not
// checked.
std::optional<std::string> uuidText(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    }
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// Each rule decides only when the ones before it tie. A setting made at time 100 beats a seed
// whatever its writer, and a removal at 100 beats a setting at 100 but loses to one at 101.
// Changing the order on one computer alone would let computers settle on different values.
bool KeyLedger::Intent::beats(const Intent& other) const {
    const Version& a = version;
    const Version& b = other.version;
    if (a.seed != b.seed) return !a.seed;
    if (a.modified != b.modified) return a.modified > b.modified;
    const bool removesA = write.kind == KeyWrite::Kind::unassign;
    const bool removesB = other.write.kind == KeyWrite::Kind::unassign;
    if (removesA != removesB) return removesA;
    // Both ids are brought to one case because letter case would change the sort order: `B` sorts
    // before `a`, but `A` before `B`.
    const std::string wa = upper(a.writer), wb = upper(b.writer);
    if (wa != wb) return wa > wb;
    return a.sequence > b.sequence;
}

// Answers a copy and adds nothing for an unknown target, so changing the result leaves the ledger
// as it was.
KeyLedger::Key KeyLedger::key(const SyncTarget& target) const {
    auto at = keys.find(target);
    return at == keys.end() ? Key{} : at->second;
}

Value versionJson(const KeyLedger::Version& v) {
    return Value{{"seed", v.seed}, {"modified", v.modified}, {"writer", upper(v.writer)}, {"sequence", v.sequence}};
}

KeyLedger::Version versionFromJson(const Value& v) {
    js::expect_object(v, "a version");
    KeyLedger::Version out;
    out.seed = js::to_bool(js::need(v, "seed"), "seed");
    out.modified = js::to_f64(js::need(v, "modified"), "modified");
    out.writer = readUuid(js::need(v, "writer"), "writer");
    out.sequence = js::to_i64(js::need(v, "sequence"), "sequence");
    return out;
}

// Targets are JSON values of their own, not member names, so each is followed by its key in one
// flat list: two keys make four elements.
Value KeyLedger::toJson() const {
    Value list = Value::array();
    for (const auto& [target, key] : keys) {
        list.push_back(targetJson(target));
        list.push_back(keyJson(key));
    }
    return Value{{"keys", std::move(list)}, {"sequence", sequence}};
}

KeyLedger KeyLedger::fromJson(const Value& value) {
    js::expect_object(value, "a key ledger");
    KeyLedger out;
    const Value& list = js::need(value, "keys");
    if (!list.is_array()) throw js::Error("invalid type: " + std::string(js::kind_name(list)) + ", expected an array for `keys`");
    if (list.size() % 2 != 0) throw js::Error("`keys` holds a target without its key");
    // The even length checked above keeps `i + 1` inside the list. If a target occurs twice, the
    // later key replaces the earlier one.
    for (std::size_t i = 0; i < list.size(); i += 2) out.keys[targetFromJson(list[i])] = keyFrom(list[i + 1]);
    out.sequence = js::to_i64(js::need(value, "sequence"), "sequence");
    return out;
}

}  // namespace korvel::app
