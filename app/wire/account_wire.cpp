/*
 * Turns account requests into JSON bodies and reads reply bodies back into typed values. Decoding
 * parses the text first, then pulls members through small typed readers that share one lookup and
 * throw `Undecodable`, so a caller gets a complete reply or an exception. The keyring forms reuse
 * the same readers, passing the camelCase name as the key.
 */
#include "app/wire/account_wire.h"

#include "app/client/zov_client.h"

namespace korvel::app::account_wire {
namespace {

using Json = nlohmann::json;

// The value under the wire key, or under the field's own camelCase name.
const Json* member(const Json& object, const char* snake, const char* camel = nullptr) {
    // Without this check an array or a bare string would look like an object with every member
    // absent, and optional members would quietly read as empty.
    if (!object.is_object()) throw Undecodable("the reply is not an object");
    for (const char* key : {snake, camel}) {
        if (!key) continue;
        auto it = object.find(key);
        // Null counts as absent, so {"expires_at": null, "expiresAt": "x"} still yields "x". The
        // pointer leads into `object` and is good only while that value lives.
        if (it != object.end() && !it->is_null()) return &*it;
    }
    return nullptr;
}

std::string text(const Json& object, const char* snake, const char* camel = nullptr) {
    const Json* v = member(object, snake, camel);
    if (!v || !v->is_string()) throw Undecodable(std::string("\"") + snake + "\" is missing or not text");
    return v->get<std::string>();
}

std::optional<std::string> maybeText(const Json& object, const char* snake, const char* camel = nullptr) {
    const Json* v = member(object, snake, camel);
    if (!v) return std::nullopt;
    // Absent or null is fine here, but a present value of another type, such as 5, still fails the
    // whole reply.
    if (!v->is_string()) throw Undecodable(std::string("\"") + snake + "\" is not text");
    return v->get<std::string>();
}

bool flag(const Json& object, const char* key) {
    const Json* v = member(object, key);
    if (!v || !v->is_boolean()) throw Undecodable(std::string("\"") + key + "\" is missing or not a flag");
    return v->get<bool>();
}

Json parsed(std::string_view body) {
    // The last argument turns off the library's own parse exception; bad input comes back as a
    // discarded value, so callers meet just `Undecodable`.
    Json value = Json::parse(body.begin(), body.end(), nullptr, false);
    if (value.is_discarded()) throw Undecodable("the reply is not JSON");
    return value;
}

User user(const Json& object) {
    return User{text(object, "id"), text(object, "email"), maybeText(object, "name")};
}

// Returns a reference into its argument. Passing the temporary from `parsed` works because the
// strings are copied out before the full expression ends.
const Json& object(const Json& object, const char* key) {
    const Json* v = member(object, key);
    if (!v || !v->is_object()) throw Undecodable(std::string("\"") + key + "\" is missing or not an object");
    return *v;
}

AppSession session(const Json& value) {
    return AppSession{text(value, "token"), text(value, "expires_at", "expiresAt"), user(object(value, "user"))};
}

void put(Json& out, const char* key, const std::optional<std::string>& value) {
    if (value) out[key] = *value;
}

}  // namespace

Json encode(const SignUpRequest& r) {
    Json out{{"first_name", r.firstName}, {"email", r.email}, {"news", r.news}};
    put(out, "last_name", r.lastName);
    put(out, "challenge", r.challenge);
    put(out, "mac", r.mac);
    return out;
}
Json encode(const AppSignInRequest& r) { return {{"email", r.email}, {"challenge", r.challenge}, {"mac", r.mac}}; }
// The double braces matter: a list of key and value pairs becomes an object, while single braces
// would make the array ["verifier", "..."].
Json encode(const SignInStateRequest& r) { return {{"verifier", r.verifier}}; }
Json encode(const AppSessionRequest& r) { return {{"token", r.token}, {"verifier", r.verifier}}; }
Json encode(const CodeSessionRequest& r) {
    Json out{{"email", r.email}, {"code", r.code}};
    put(out, "verifier", r.verifier);
    return out;
}
Json encode(const SignOutRequest& r) { return {{"machine", r.machine}}; }
Json encode(const DeleteAccountRequest& r) { return {{"confirm", r.confirm}}; }
Json encode(const ICloudLinkRequest& r) { return {{"record_id", r.recordId}}; }

template <>
AccountReply decode<AccountReply>(std::string_view body) {
    return AccountReply{user(object(parsed(body), "user"))};
}
template <>
AppSession decode<AppSession>(std::string_view body) {
    return session(parsed(body));
}
template <>
SignInStateReply decode<SignInStateReply>(std::string_view body) {
    Json value = parsed(body);
    static const std::pair<const char*, SignInStateReply::State> states[] = {
        {"waiting", SignInStateReply::State::waiting}, {"confirmed", SignInStateReply::State::confirmed},
        {"refused", SignInStateReply::State::refused}, {"ended", SignInStateReply::State::ended},
        {"used", SignInStateReply::State::used}};
    std::string state = text(value, "state");
    SignInStateReply reply;
    bool known = false;
    for (const auto& [name, s] : states)
        if (state == name) reply.state = s, known = true;
    // The state starts as `waiting`, so without the `known` flag an unfamiliar word would pass for
    // a sign-in still in progress.
    if (!known) throw Undecodable("unknown sign-in state \"" + state + "\"");
    // The session is read whatever the state is. Absent or null leaves it empty, but one that
    // lacks its token fails the whole reply.
    if (member(value, "session")) reply.session = session(object(value, "session"));
    return reply;
}
template <>
DeletedReply decode<DeletedReply>(std::string_view body) {
    return DeletedReply{flag(parsed(body), "deleted")};
}
template <>
ICloudLinkReply decode<ICloudLinkReply>(std::string_view body) {
    return ICloudLinkReply{flag(parsed(body), "linked")};
}
template <>
EmptyReply decode<EmptyReply>(std::string_view body) {
    // Called just for its throw; the parsed value is dropped.
    parsed(body);
    return {};
}

// These keys are the ones `user` reads from the wire, which lets `keptUser` reuse that reader.
Json kept(const User& u) {
    Json out{{"id", u.id}, {"email", u.email}};
    put(out, "name", u.name);
    return out;
}

// Keys must stay in step with `keptSignUp`; renaming a required one makes records already in the
// keyring unreadable.
Json kept(const SignUpRequest& r) {
    Json out{{"firstName", r.firstName}, {"email", r.email}, {"news", r.news}};
    put(out, "lastName", r.lastName);
    put(out, "challenge", r.challenge);
    put(out, "mac", r.mac);
    return out;
}

User keptUser(const Json& value) { return user(value); }

SignUpRequest keptSignUp(const Json& value) {
    const Json* news = member(value, "news");
    if (!news || !news->is_boolean()) throw Undecodable("\"news\" is missing or not a flag");
    // Values are given by position in the field order of `SignUpRequest`. Swapping two strings
    // would still compile.
    return SignUpRequest{text(value, "firstName"), maybeText(value, "lastName"), text(value, "email"), news->get<bool>(),
                         maybeText(value, "challenge"), maybeText(value, "mac")};
}

}  // namespace korvel::app::account_wire
