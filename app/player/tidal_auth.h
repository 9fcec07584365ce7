#pragma once
// The messages of the service's OAuth 2.0 authorisation-code flow with PKCE: the page
// the browser opens, the two token requests (the code exchange and the refresh), and the
// check of the address the browser is sent back to. Pure: they build requests and send
// nothing. The client is public, so no secret goes with them.

#include <chrono>
#include <string>
#include <string_view>

#include <QUrl>

#include "app/client/http.h"

namespace korvel::app::TidalAuth {

// korvel's client id at the service, in the sign-in page and both token forms.
inline constexpr const char* kClientID = "Qe7ZtuPd2mKrBx4W";
// Where this computer's own sign-in returns to; the desktop hands such links to korvel.
inline constexpr const char* kRedirect = "korvel://tidal";
inline constexpr std::chrono::seconds kTokenTimeout{60};
// A token reply larger than this is cut and refused.
inline constexpr std::size_t kMaxTokenReply = 64 * 1024;

// The sign-in page: `authorize` with response_type, client_id, redirect_uri, scope (the
// scopes separated by blanks), code_challenge_method S256, code_challenge and state, in
// that order.
QUrl authorizeURL(const QUrl& authorize, const std::string& clientID, const std::string& challenge,
                  const std::string& state, const std::string& redirect, const std::string& scopes);

// The address the service sent the browser back to, checked against the state sent:
// where it points first, then the state, then the service's error, then the code.
struct Callback {
    enum class Kind { code, failed, declined };
    Kind kind = Kind::failed;
    std::string text;  // the code, or the sentence the user reads
    bool operator==(const Callback&) const = default;
};
Callback callback(std::string_view returned, const std::string& state);

// The forms' fields go in order of their names.
HttpRequest codeRequest(const QUrl& token, const std::string& clientID, const std::string& code,
                        const std::string& verifier, const std::string& redirect);
HttpRequest refreshRequest(const QUrl& token, const std::string& clientID, const std::string& refresh);

}  // namespace korvel::app::TidalAuth
