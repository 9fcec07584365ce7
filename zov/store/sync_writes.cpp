/*
 * Carries one conditional sync write from request text to receipt. `SyncWrite::parse` checks the
 * body in stages (JSON, known members, target and value, then preconditions) and returns either a
 * complete write or the refusal to send. On a parsed write, `check` compares its preconditions
 * with the store's token, `repeats` recognises one that was already done, `change_settings` or
 * `change_advanced` applies it, and `receipt` reports the result. These later steps rely on the
 * kind and key that `parse` let through.
 */
#include "zov/store/sync_writes.h"

#include <array>

#include "zov/http/reply.h"
#include "zov/store/sync_state.h"

namespace zov {

namespace {

StatusText expected(std::string_view phrase) { return StatusText{400, "expected " + std::string(phrase)}; }

bool is_hex(char c, bool lowercase_only) {
    if (c >= '0' && c <= '9') return true;
    if (c >= 'a' && c <= 'f') return true;
    return !lowercase_only && c >= 'A' && c <= 'F';
}

// The members of a request body; each may be missing.
struct Body {
    std::optional<std::string> scope, key, preset, field, epoch, operation;
    std::optional<json::Value> value;
    std::optional<std::uint64_t> expected_revision;
};

// Checks names and the types of the converted members only; `value` is kept as it came, for
// `sync_value` to judge once the field is known. The `json::Error` of a bad member becomes a 400
// in `parse`.
Body read_body(const json::Value& object) {
    Body body;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string& name = it.key();
        const json::Value& v = it.value();
        if (name == "scope") body.scope = json::to_string(v, name);
        else if (name == "key") body.key = json::to_string(v, name);
        else if (name == "preset") body.preset = json::to_string(v, name);
        else if (name == "field") body.field = json::to_string(v, name);
        else if (name == "value") body.value = v;
        else if (name == "epoch") body.epoch = json::to_string(v, name);
        else if (name == "expected_revision") body.expected_revision = json::to_u64(v, name);
        else if (name == "operation") body.operation = json::to_string(v, name);
        else
            json::unknown_field(name, {"scope", "key", "preset", "field", "value", "epoch", "expected_revision",
                                 "operation"});
    }
    return body;
}

}  // namespace

bool is_sync_uuid(std::string_view text) {
    // These two are let through first because their version digits, 0 and f, would fail the test
    // below.
    if (text == "00000000-0000-0000-0000-000000000000" || text == "ffffffff-ffff-ffff-ffff-ffffffffffff") return true;
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !is_hex(text[i], false)) return false;
    }
    // The size check above makes these indexes valid. In "123e4567-e89b-12d3-a456-426614174000"
    // the version is '1' and the variant 'a', so it passes.
    char version = text[14], variant = text[19];
    bool version_ok = version >= '1' && version <= '8';
    bool variant_ok = variant == '8' || variant == '9' || variant == 'a' || variant == 'b' || variant == 'A' ||
                      variant == 'B';
    return version_ok && variant_ok;
}

std::variant<SyncWrite, StatusText> SyncWrite::parse(std::string_view method, std::string_view route,
                                                     std::string_view text) {
    auto parsed = parse_json(text);
    if (auto* refusal = std::get_if<StatusText>(&parsed)) return *refusal;
    const json::Value& object = std::get<json::Value>(parsed);
    if (!object.is_object()) return expected("a JSON object");
    // With nulls refused, an empty member of `Body` can only mean that the request left it out.
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it.value().is_null()) return expected("no nulls");
    Body body;
    try {
        body = read_body(object);
    } catch (const json::Error& e) {
        return StatusText{400, std::string("invalid JSON: ") + e.what()};
    }

    SyncWrite write;
    if (route == "assignments") {
        bool scope_ok = body.scope && sync_scope(*body.scope) != nullptr;
        if (!scope_ok || !body.key || body.key->empty() || body.field || body.value)
            return expected("one assignment: a scope (track, album or artist) and a key");
        // POST needs a preset that is not empty and DELETE needs none at all; other pairings are
        // refused. A delete leaves `write.value` empty, which the later steps read as removal.
        if (method == "POST" && body.preset && !body.preset->empty()) write.value = json::Value(*body.preset);
        else if (!(method == "DELETE" && !body.preset)) return expected("a preset to set, none to delete");
        write.kind = *body.scope;
        write.key = *body.key;
    } else {
        if (!body.field || sync_setting(*body.field) == nullptr || body.scope || body.key || body.preset)
            return expected("one synced setting's field");
        if (!body.value || !sync_value(*body.field, *body.value)) return expected("a value that field takes");
        write.kind = "setting";
        write.key = *body.field;
        write.value = *body.value;
    }

    // Tested after the target and value, so a malformed write gets 400 even when it lacks these
    // too.
    if (!body.epoch || !body.expected_revision || !body.operation)
        return coded(428, "precondition_required", "a write needs epoch, expected_revision and operation");
    bool epoch_ok = body.epoch->size() == 32;
    for (char c : *body.epoch) epoch_ok = epoch_ok && is_hex(c, true);
    if (!epoch_ok) return expected("an epoch from GET /sync/state");
    if (*body.expected_revision >= kMaxSyncRevision || !is_sync_uuid(*body.operation))
        return expected("expected_revision a Revision and operation a UUID");
    write.epoch = *body.epoch;
    write.expected_revision = *body.expected_revision;
    write.operation = *body.operation;
    return write;
}

// The revision must match exactly, not just be recent enough. With an absence revision of 1000, an
// untouched target expects 1000; once a write stamps it 1005, a write that still expects 1000 gets
// 412, with the current epoch and revision to start again from.
std::optional<StatusText> SyncWrite::check(const Store& store) const {
    SyncToken token = store.sync->token(kind, key);
    if (store.sync->epoch && *store.sync->epoch == epoch && token.revision == expected_revision) return std::nullopt;
    json::Value extra = json::Value::object();
    extra["epoch"] = store.sync->epoch.value_or(std::string(32, '0'));
    extra["revision"] = token.revision;
    return coded(412, "stale_precondition", "the epoch or the target's token moved on: nothing saved", extra);
}

json::Value SyncWrite::receipt(const Store& store, std::uint64_t revision) const {
    json::Value out = json::Value::object();
    out["epoch"] = epoch;
    out["operation"] = operation;
    out["revision"] = revision;
    // Read back from the store, so `store` must already hold the write; after a delete the preset
    // is null.
    auto now = store.synced_at(kind, key);
    json::Value current = now ? std::move(*now) : json::Value(nullptr);
    if (kind == "setting") {
        out["field"] = key;
        out["value"] = std::move(current);
    } else {
        out["scope"] = kind;
        out["key"] = key;
        out["preset"] = std::move(current);
    }
    json::sort_keys(out);
    return out;
}

// A retry still expects the revision from before its first run, so `check` would refuse it once
// that run moved the token. The token's operation id tells the retry apart from a stale write.
bool SyncWrite::repeats(const Store& store) const {
    if (!store.sync->epoch || *store.sync->epoch != epoch) return false;
    SyncToken token = store.sync->token(kind, key);
    if (token.operation != operation) return false;
    // The same id with another value is no repeat. For a delete both sides are empty, which
    // compares equal.
    return store.synced_at(kind, key) == value;
}

std::optional<std::string_view> SyncWrite::plugin() const {
    if (kind != "setting") return kAssignmentsPlugin;
    const SyncSetting* row = sync_setting(key);
    // No plugin means an advanced setting, which `change_advanced` applies.
    if (row == nullptr || row->plugin.empty()) return std::nullopt;
    return row->plugin;
}

void SyncWrite::change_settings(json::Value& settings) const {
    if (!settings.is_object()) settings = json::Value::object();
    if (kind == "setting") {
        // The lookup is used without a null test, so `key` must be one that `parse` accepted.
        settings[std::string(sync_setting(key)->member)] = value.value_or(json::Value(nullptr));
        return;
    }
    const std::string member(sync_scope(kind)->member);
    if (!value) {
        // Erasing a missing key does nothing, and a delete creates no maps.
        if (auto it = settings.find(member); it != settings.end() && it->is_object()) it->erase(key);
        return;
    }
    // Setting one assignment makes sure all three maps exist, and replaces a scope's member that
    // is not an object with an empty one.
    for (const SyncScope& scope : SYNC_SCOPES) {
        json::Value& map = settings[std::string(scope.member)];
        if (!map.is_object()) map = json::Value::object();
    }
    settings[member][key] = *value;
}

void SyncWrite::change_advanced(Store& next, double sample_rate_hz) const {
    bool flag = value && value->is_boolean() && value->get<bool>();
    // Every key but "advanced.matched" lands on `level_match`, so call this only for an advanced
    // setting.
    if (key == "advanced.matched") next.advanced.matched = flag;
    else next.advanced.level_match = flag;
    // Comes after the flag is set, since the preamps are resolved by the new `matched`.
    next.resolve_preamps(next.advanced.matched, sample_rate_hz);
}

}  // namespace zov
