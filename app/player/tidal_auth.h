#pragma once
// The two token requests of the service's OAuth 2.0 authorisation-code flow with PKCE:
// the code exchange and the refresh. Pure: they build requests and send nothing. The
// client is public, so no secret goes with them.

#include <chrono>
#include <string>

#include <QUrl>

#include "app/client/http.h"

namespace korvel::app::TidalAuth {

inline constexpr std::chrono::seconds kTokenTimeout{60};
// A token reply larger than this is cut and refused.
inline constexpr std::size_t kMaxTokenReply = 64 * 1024;

HttpRequest codeRequest(const QUrl& token, const std::string& clientID, const std::string& code,
                        const std::string& verifier, const std::string& redirect);
HttpRequest refreshRequest(const QUrl& token, const std::string& clientID, const std::string& refresh);

}  // namespace korvel::app::TidalAuth
