/*
 * Holds the JSON coding of the player's commands and answers. Plain records go through
 * RecordCoding, while the two account types are coded by hand so that their absent members are
 * written as null. PhoneAccounts is built on the coding of StreamingAccount, which it nests.
 */
#include "app/wire/player_commands.h"

#include "app/json/coding.h"

namespace korvel::app::json {

template struct RecordCoding<QueueOrigin>;
template struct RecordCoding<QueueEntry>;
template struct RecordCoding<PlayerBrowse>;
template struct RecordCoding<PlayerFeed>;
template struct RecordCoding<PlayerSearch>;
template struct RecordCoding<PlayerLogin>;
template struct RecordCoding<PlayerLoginFinish>;
template struct RecordCoding<PlayerAccounts>;
template struct RecordCoding<PlayerLogout>;
template struct RecordCoding<PlayerPhones>;
template struct RecordCoding<PlayerIdentity>;
template struct RecordCoding<PlayerResult>;

namespace {

// Read as the other records are (absent or null: none); written whole, null for none.
template <class T, class M>
void readOptional(const Value& v, const Path& path, const char* key, T& record, std::optional<M> T::*member) {
    auto it = v.find(key);
    // The key is added to the path so that an error can point at the member that failed.
    record.*member = it == v.end() ? std::nullopt : json::read<std::optional<M>>(*it, path.member(key));
}

}  // namespace

StreamingAccount Coding<StreamingAccount>::read(const Value& v, const Path& path) {
    // An empty object is accepted and gives an account with all three members none.
    if (!v.is_object()) wrongKind(v, "an object", path);
    StreamingAccount out;
    readOptional(v, path, "name", out, &StreamingAccount::name);
    readOptional(v, path, "country", out, &StreamingAccount::country);
    readOptional(v, path, "storefront", out, &StreamingAccount::storefront);
    return out;
}

Value Coding<StreamingAccount>::write(const StreamingAccount& account, const Path& path) {
    Value out = Value::object();
    // Assigned without a condition, so an account with only a country still has all three keys,
    // name and storefront being null.
    out["name"] = json::write(account.name, path.member("name"));
    out["country"] = json::write(account.country, path.member("country"));
    out["storefront"] = json::write(account.storefront, path.member("storefront"));
    return out;
}

PhoneAccounts Coding<PhoneAccounts>::read(const Value& v, const Path& path) {
    if (!v.is_object()) wrongKind(v, "an object", path);
    PhoneAccounts out;
    // None means not signed in, which differs from an account without details: null reads as none,
    // while an empty object reads as an account whose members are all none.
    readOptional(v, path, "apple", out, &PhoneAccounts::apple);
    readOptional(v, path, "tidal", out, &PhoneAccounts::tidal);
    return out;
}

Value Coding<PhoneAccounts>::write(const PhoneAccounts& accounts, const Path& path) {
    Value out = Value::object();
    // An absent account becomes null here, not an object of nulls, so reading it back gives none
    // again.
    out["apple"] = json::write(accounts.apple, path.member("apple"));
    out["tidal"] = json::write(accounts.tidal, path.member("tidal"));
    return out;
}

}  // namespace korvel::app::json
