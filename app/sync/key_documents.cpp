/*
 * Checks the daemon's sync JSON on the way in, builds the request for a write on the way out, and
 * looks up single keys in a snapshot. Both read functions go through the same epoch and revision
 * checks and throw instead of returning a half-filled result. A request is made of two parts,
 * syncRequestBody and syncRoute, which have to be given the same write. For a snapshot,
 * snapshotTargets names the keys and snapshotObserved tells what is held for one of them, taking
 * an assignment's token from snapshotToken. Nothing here keeps state between calls.
 */
#include "app/sync/key_documents.h"

#include <algorithm>
#include <set>

#include "app/sync/key_ledger.h"

namespace korvel::app {

namespace {

using Value = korvel::json::Value;
namespace js = korvel::json;

// Collects every unexpected name before throwing and sorts them so that the message is stable:
// extra fields b and a give unexpected ["a", "b"]. Missing fields are left to the js::need calls
// of the readers.
void only(const Value& object, std::set<std::string> allowed) {
    js::expect_object(object, "a sync document");
    std::vector<std::string> extra;
    for (const auto& [k, v] : object.items())
        if (!allowed.contains(k)) extra.push_back(k);
    if (extra.empty()) return;
    std::sort(extra.begin(), extra.end());
    std::string list = "[";
    for (std::size_t i = 0; i < extra.size(); ++i) list += (i ? ", \"" : "\"") + extra[i] + "\"";
    throw SyncInvalid("unexpected " + list + "]");
}

std::string epochOf(const Value& object) {
    const std::string epoch = js::to_string(js::need(object, "epoch"), "epoch");
    // Upper-case digits are refused rather than converted, because epochs are compared elsewhere
    // as plain strings.
    const bool ok = epoch.size() == 32 && std::all_of(epoch.begin(), epoch.end(), [](char c) {
                        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                    });
    if (!ok) throw SyncInvalid("epoch is not 32 lowercase hex digits");
    return epoch;
}

std::int64_t revisionOf(const Value& object, const std::string& name) {
    const std::int64_t n = js::to_i64(js::need(object, name), name);
    // The shift lets through 0 to 2^53 - 1, the range in which a double holds each integer
    // exactly: 9007199254740991 passes and 9007199254740992 throws.
    if (n < 0 || (n >> 53) != 0) throw SyncInvalid(name + " " + std::to_string(n) + " is out of range");
    return n;
}

}  // namespace

SyncReceipt SyncReceipt::read(const Value& document) {
    js::expect_object(document, "a receipt");
    SyncReceipt r;
    // The presence of field alone decides between a setting and an assignment. A document with
    // both field and scope is then refused by only, since each shape has its own list of names.
    if (document.contains("field")) {
        only(document, {"field", "value", "epoch", "revision", "operation"});
        const std::string name = js::to_string(js::need(document, "field"), "field");
        const auto field = syncFieldNamed(name);
        if (!field) throw js::Error("unknown synced setting `" + js::excerpt(name) + "`");
        SyncValue value = readSyncValue(js::need(document, "value"), "value");
        // The value was read without regard to the field, so its type is matched against the field
        // here.
        if (!syncValueFits(value, *field)) throw SyncInvalid(name + " has the wrong type");
        r.target = SyncTarget::setting(*field);
        r.value = std::move(value);
    } else {
        only(document, {"scope", "key", "preset", "epoch", "revision", "operation"});
        const std::string key = js::to_string(js::need(document, "key"), "key");
        if (key.empty()) throw SyncInvalid("empty key");
        const std::string scopeName = js::to_string(js::need(document, "scope"), "scope");
        const auto scope = syncScopeNamed(scopeName);
        if (!scope) throw js::Error("unknown scope `" + js::excerpt(scopeName) + "`");
        // The preset must be present but may be null; null leaves r.preset empty, which the write
        // side reads as an unassign.
        const Value& preset = js::need(document, "preset");
        if (!preset.is_null()) r.preset = js::to_string(preset, "preset");
        r.target = SyncTarget::assignment(*scope, key);
    }
    r.epoch = epochOf(document);
    r.revision = revisionOf(document, "revision");
    const Value& operation = js::need(document, "operation");
    if (operation.is_null()) throw SyncInvalid("a receipt has an operation");
    const std::string text = js::to_string(operation, "operation");
    auto uuid = uuidText(text);
    if (!uuid) throw SyncInvalid("operation " + js::excerpt(text) + " isn't a SyncOperation");
    // Stored in the form uuidText returns, so that it can be compared directly with the pending
    // operation.
    r.operation = *uuid;
    return r;
}

SyncConflict SyncConflict::read(const Value& document) {
    js::expect_object(document, "a conflict");
    // Only the code, epoch and revision are looked at; unlike in a receipt, additional fields do
    // not make the body invalid.
    if (js::to_string(js::need(document, "code"), "code") != "stale_precondition") throw SyncInvalid("not a conflict");
    return {epochOf(document), revisionOf(document, "revision")};
}

Value syncRequestBody(const KeyWrite& write, const std::string& epoch, std::int64_t expectedRevision,
                      const std::string& operation) {
    Value out = Value::object();
    switch (write.kind) {
        case KeyWrite::Kind::set:
            out["field"] = syncFieldName(write.field);
            out["value"] = writeSyncValue(write.value);
            break;
        case KeyWrite::Kind::assign:
            out["scope"] = syncScopeName(write.scope);
            out["key"] = write.key;
            out["preset"] = write.preset;
            break;
        // An unassign names no preset; the DELETE route is what tells it apart from an assign.
        case KeyWrite::Kind::unassign:
            out["scope"] = syncScopeName(write.scope);
            out["key"] = write.key;
            break;
        // syncRoute has no case for colours and would return the assignments route, so the body
        // has to be built first, as send does.
        case KeyWrite::Kind::colours: throw SyncInvalid("the app's own setting isn't zov's");
    }
    out["epoch"] = epoch;
    // Epoch and expected revision together are the write's condition, while the operation lets the
    // receipt or a later snapshot be recognised as the answer to this write.
    out["expected_revision"] = expectedRevision;
    out["operation"] = operation;
    return out;
}

std::pair<std::string, std::string> syncRoute(const KeyWrite& write) {
    if (write.kind == KeyWrite::Kind::set) return {"POST", "/sync/settings"};
    if (write.kind == KeyWrite::Kind::unassign) return {"DELETE", "/sync/assignments"};
    return {"POST", "/sync/assignments"};
}

SyncToken snapshotToken(const SyncSnapshot& snapshot, const SyncTarget& target) {
    if (target.kind == SyncTarget::Kind::setting) {
        auto at = snapshot.settings.find(syncFieldName(target.field));
        if (at != snapshot.settings.end()) return at->second.token;
    } else if (target.kind == SyncTarget::Kind::assignment) {
        auto scope = snapshot.assignments.find(syncScopeName(target.scope));
        if (scope != snapshot.assignments.end()) {
            auto entry = scope->second.find(target.key);
            if (entry != scope->second.end()) return entry->second.token;
        }
    }
    // With an absence revision of 14, an assignment the daemon does not list gets token 14 and no
    // operation, so it can still be compared with a confirmed revision.
    return SyncToken{snapshot.absenceRevision, std::nullopt};
}

std::vector<SyncTarget> snapshotTargets(const SyncSnapshot& snapshot) {
    std::vector<SyncTarget> out;
    // Every setting is named even if the snapshot lacks it; snapshotObserved returns nothing for
    // such a one and observe skips it.
    for (SyncField f : kSyncFields) out.push_back(SyncTarget::setting(f));
    if (!snapshot.assignmentsAvailable) return out;
    for (ContextScope scope : allContextScopes) {
        auto at = snapshot.assignments.find(syncScopeName(scope));
        if (at == snapshot.assignments.end()) continue;
        for (const auto& [key, entry] : at->second) out.push_back(SyncTarget::assignment(scope, key));
    }
    return out;
}

std::optional<DaemonHolds> snapshotObserved(const SyncSnapshot& snapshot, const SyncTarget& target) {
    if (target.kind == SyncTarget::Kind::setting) {
        auto at = snapshot.settings.find(syncFieldName(target.field));
        if (at == snapshot.settings.end() || !at->second.available) return std::nullopt;
        DaemonHolds o;
        // An available setting without a value leaves write empty, which is a known state and
        // differs from the nullopt returned above for an unavailable one.
        if (at->second.value) o.write = KeyWrite::set(target.field, *at->second.value);
        o.token = at->second.token;
        return o;
    }
    if (target.kind == SyncTarget::Kind::assignment) {
        if (!snapshot.assignmentsAvailable) return std::nullopt;
        DaemonHolds o;
        // Starts as an unassign and is replaced only by a listed entry with a preset, so a missing
        // entry, a missing scope and an entry without a preset all read as unassigned.
        o.write = KeyWrite::unassign(target.scope, target.key);
        auto scope = snapshot.assignments.find(syncScopeName(target.scope));
        if (scope != snapshot.assignments.end()) {
            auto entry = scope->second.find(target.key);
            if (entry != scope->second.end() && entry->second.preset)
                o.write = KeyWrite::assign(target.scope, target.key, *entry->second.preset);
        }
        o.token = snapshotToken(snapshot, target);
        return o;
    }
    return std::nullopt;
}

}  // namespace korvel::app
