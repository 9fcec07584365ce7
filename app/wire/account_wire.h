#pragma once
// The bodies the application sends to the account service and the replies it reads back.
// On the wire keys are snake_case; absent optional fields are left out, never null; keys
// a type does not declare are ignored; a missing, null or mistyped required field makes
// the whole reply undecodable (`AccountWire::Undecodable`). The user and the sign-up
// request are also kept in the keyring, under their field names as written here.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace korvel::app {

struct User {
    std::string id;
    std::string email;
    std::optional<std::string> name;
    bool operator==(const User&) const = default;
};

struct SignUpRequest {
    std::string firstName;
    std::optional<std::string> lastName;
    std::string email;
    bool news = false;
    std::optional<std::string> challenge;
    std::optional<std::string> mac;
    bool operator==(const SignUpRequest&) const = default;
};

struct AppSignInRequest {
    std::string email, challenge, mac;
};
struct SignInStateRequest {
    std::string verifier;
};
struct AppSessionRequest {
    std::string token, verifier;
};
struct CodeSessionRequest {
    std::string email, code;
    std::optional<std::string> verifier;
};
struct SignOutRequest {
    std::string machine;
};
struct DeleteAccountRequest {
    std::string confirm;
};
struct ICloudLinkRequest {
    std::string recordId;
};

struct AccountReply {
    User user;
};
struct AppSession {
    std::string token;
    std::string expiresAt;  // as the service wrote it; never read
    User user;
};
struct SignInStateReply {
    enum class State { waiting, confirmed, refused, ended, used };
    State state = State::waiting;
    std::optional<AppSession> session;
};
struct DeletedReply {
    bool deleted = false;
};
struct ICloudLinkReply {
    bool linked = false;
};
// `EmptyReply` (the daemon client's): any JSON value reads as one; a body that is not JSON
// does not.

namespace account_wire {

// A reply that does not read as its type.
struct Undecodable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The request bodies as they travel (snake_case keys).
nlohmann::json encode(const SignUpRequest& r);
nlohmann::json encode(const AppSignInRequest& r);
nlohmann::json encode(const SignInStateRequest& r);
nlohmann::json encode(const AppSessionRequest& r);
nlohmann::json encode(const CodeSessionRequest& r);
nlohmann::json encode(const SignOutRequest& r);
nlohmann::json encode(const DeleteAccountRequest& r);
nlohmann::json encode(const ICloudLinkRequest& r);

// Replies, read from the body's text; each throws `Undecodable`.
template <class T>
T decode(std::string_view body);

// The kept forms (keys as the fields are named), for the keyring's records.
nlohmann::json kept(const User& user);
nlohmann::json kept(const SignUpRequest& request);
User keptUser(const nlohmann::json& value);
SignUpRequest keptSignUp(const nlohmann::json& value);

}  // namespace account_wire
}  // namespace korvel::app
