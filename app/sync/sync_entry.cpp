/*
 * Turns the winning write of one synced key into a record of the shared folder and back. Going
 * out, `record` takes the name from the write's target through `identity`, `canonical` and a
 * SHA-256, and the body from `json`. Coming in, `read` parses the body, rebuilds the write and
 * computes the name again to compare it with the record's. So `json` and `read` must agree on the
 * format, and a change to `identity` or `canonical` would give keys new record names.
 */
#include "app/sync/sync_entry.h"

#include <QByteArray>
#include <QCryptographicHash>

namespace korvel::app {

namespace {

using Value = korvel::json::Value;
namespace js = korvel::json;

// Never returns, so the checks in `read` can use a scope or value right after it without another
// test.
[[noreturn]] void notValid() { throw SyncInvalid("not a valid entry"); }

}  // namespace

std::vector<std::string> SyncEntry::identity(const SyncTarget& target) {
    switch (target.kind) {
        case SyncTarget::Kind::assignment: return {"assignment", syncScopeName(target.scope), target.key};
        case SyncTarget::Kind::setting: return {"setting", syncFieldName(target.field)};
        case SyncTarget::Kind::graphColours: break;
    }
    return {"setting", "graph_colours"};
}

// The counts keep the borders between parts: {"ab", "c"} and {"a", "bc"} join to the same letters
// but differ here. "setting" becomes seven zero bytes, a 7 and its 7 letters.
std::string SyncEntry::canonical(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) {
        const std::uint64_t n = part.size();
        for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
        out += part;
    }
    return out;
}

// Neither the value nor the version goes into the hash, so a later write of the same key lands on
// the same record. The name is always 72 characters: 8 of the prefix and 64 hex digits.
std::string SyncEntry::name(const SyncTarget& target) {
    const std::string bytes = canonical(identity(target));
    const QByteArray digest = QCryptographicHash::hash(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                                       QCryptographicHash::Sha256)
                                  .toHex();
    return std::string(kSyncEntryPrefix) + digest.toStdString();
}

std::string SyncEntry::json() const {
    Value body = Value::object();
    body["schema"] = 2;
    Value identity = Value::object();
    switch (write.kind) {
        case KeyWrite::Kind::assign:
        case KeyWrite::Kind::unassign:
            body["kind"] = "assignment";
            identity["scope"] = syncScopeName(write.scope);
            identity["key"] = write.key;
            // An unassignment is still a full record, with `deleted` in place of a value, so its
            // version travels like that of an assignment.
            if (write.kind == KeyWrite::Kind::assign)
                body["value"] = write.preset;
            else
                body["deleted"] = true;
            break;
        case KeyWrite::Kind::set:
            body["kind"] = "setting";
            identity["field"] = syncFieldName(write.field);
            body["value"] = writeSyncValue(write.value);
            break;
        case KeyWrite::Kind::colours:
            body["kind"] = "setting";
            identity["field"] = "graph_colours";
            body["value"] = write.colours;
            break;
    }
    body["identity"] = std::move(identity);
    body["version"] = versionJson(version);
    Value out = Value{{"sync_v2", std::move(body)}};
    js::sort_keys(out);
    return js::write(out);
}

platform::records::CloudRecord SyncEntry::record(std::optional<std::string> tag) const {
    return {name(write.target()), kSyncEntryType, json(), version.modified, std::move(tag)};
}

SyncEntry SyncEntry::read(const platform::records::CloudRecord& record) {
    if (record.type != kSyncEntryType || !record.body) throw SyncInvalid("not an entry");
    const Value document = js::parse(*record.body);
    js::expect_object(document, "an entry");
    const Value& body = js::need(document, "sync_v2");
    js::expect_object(body, "sync_v2");
    const std::int64_t schema = js::to_i64(js::need(body, "schema"), "schema");
    const std::string kind = js::to_string(js::need(body, "kind"), "kind");
    const Value& identityValue = js::need(body, "identity");
    js::expect_object(identityValue, "identity");
    std::map<std::string, std::string> identity;
    for (const auto& [k, v] : identityValue.items()) identity[k] = js::to_string(v, k);
    const KeyLedger::Version version = versionFromJson(js::need(body, "version"));
    std::optional<SyncValue> value;
    // A null counts as no value. A boolean stays a boolean and anything else is read as a string,
    // because the checks below tell settings apart by that type.
    if (const Value* v = js::find(body, "value"); v && !v->is_null()) {
        if (v->is_boolean())
            value = v->get<bool>();
        else
            value = js::to_string(*v, "value");
    }
    bool deleted = false;
    if (const Value* d = js::find(body, "deleted"); d && !d->is_null()) deleted = js::to_bool(*d, "deleted");
    if (schema != 2) throw SyncInvalid("schema " + std::to_string(schema));

    KeyWrite write;
    if (kind == "assignment") {
        if (identity.size() != 2 || !identity.contains("scope") || !identity.contains("key")) notValid();
        const auto scope = syncScopeNamed(identity["scope"]);
        const std::string& key = identity["key"];
        if (!scope || key.empty()) notValid();
        // Exactly two forms pass: `deleted` with no value, or a non-empty preset without
        // `deleted`. A record with both, or with neither, is refused.
        if (!value && deleted) {
            write = KeyWrite::unassign(*scope, key);
        } else if (!deleted && value && std::holds_alternative<std::string>(*value) && !std::get<std::string>(*value).empty()) {
            write = KeyWrite::assign(*scope, key, std::get<std::string>(*value));
        } else {
            notValid();
        }
    } else if (kind == "setting") {
        if (identity.size() != 1 || !identity.contains("field") || deleted) notValid();
        const std::string& field = identity["field"];
        if (field == "graph_colours" && value && std::holds_alternative<std::string>(*value)) {
            const std::string& scheme = std::get<std::string>(*value);
            if (scheme != "one" && scheme != "perBand") notValid();
            write = KeyWrite::coloursOf(scheme);
        } else {
            const auto f = syncFieldNamed(field);
            if (!f || !value) notValid();
            // Text is for crossfeed alone, and only these four levels; the other fields take a
            // boolean. So crossfeed with true is refused, and so is "light" for another field.
            if (std::holds_alternative<std::string>(*value)) {
                const std::string& level = std::get<std::string>(*value);
                if (*f != SyncField::crossfeed ||
                    (level != "off" && level != "light" && level != "medium" && level != "strong"))
                    notValid();
            } else if (*f == SyncField::crossfeed) {
                notValid();
            }
            write = KeyWrite::set(*f, *value);
        }
    } else {
        notValid();
    }
    // Ties the body to its record: a body copied under another record name would otherwise change
    // a key that the name does not stand for.
    if (record.name != name(write.target())) notValid();
    return {std::move(write), version};
}

}  // namespace korvel::app
