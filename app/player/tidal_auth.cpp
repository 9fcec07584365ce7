/*
 * Builds the sign-in page's address and the token requests, and judges the link that comes back.
 * `authorizeURL` comes first; `callback` then yields a code, which `codeRequest` exchanges for
 * tokens, and `refreshRequest` renews them later. The redirect address must be the same in the
 * page and the exchange, and the verifier must belong to the page's challenge, or the service
 * refuses. Both token requests share `form`.
 */
#include "app/player/tidal_auth.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <QUrlQuery>

namespace korvel::app::TidalAuth {

namespace {

HttpRequest form(const QUrl& token, std::vector<std::pair<QString, QString>> fields) {
    // For a code exchange the order becomes client_id, code, code_verifier, grant_type,
    // redirect_uri.
    std::stable_sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QUrlQuery query;
    // Percent-encoded here, "+" included: servers read a bare "+" in a form as a blank.
    for (const auto& [k, v] : fields) query.addQueryItem(k, QString::fromUtf8(QUrl::toPercentEncoding(v)));
    HttpRequest request;
    request.url = token;
    request.method = "POST";
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    // The escapes made above survive this step unchanged, so a value "a b&c" goes out as
    // "a%20b%26c".
    request.body = query.toString(QUrl::FullyEncoded).toStdString();
    request.timeout = kTokenTimeout;
    // The extra byte lets the receiver see that a reply went past the bound: a body longer than
    // `kMaxTokenReply` is refused.
    request.keepAtMost = kMaxTokenReply + 1;
    return request;
}

}  // namespace

QUrl authorizeURL(const QUrl& authorize, const std::string& clientID, const std::string& challenge,
                  const std::string& state, const std::string& redirect, const std::string& scopes) {
    const std::vector<std::pair<QString, QString>> fields = {{"response_type", "code"},
                                                             {"client_id", QString::fromStdString(clientID)},
                                                             {"redirect_uri", QString::fromStdString(redirect)},
                                                             {"scope", QString::fromStdString(scopes)},
                                                             {"code_challenge_method", "S256"},
                                                             {"code_challenge", QString::fromStdString(challenge)},
                                                             {"state", QString::fromStdString(state)}};
    QUrlQuery query;
    for (const auto& [k, v] : fields) query.addQueryItem(k, QString::fromUtf8(QUrl::toPercentEncoding(v)));
    QUrl url = authorize;
    // Replaces a query that `authorize` already had; it isn't merged.
    url.setQuery(query);
    return url;
}

Callback callback(std::string_view returned, const std::string& state) {
    // Strict mode makes a malformed address invalid instead of repairing it, so it fails the next
    // check.
    const QUrl url(QString::fromUtf8(returned.data(), static_cast<qsizetype>(returned.size())), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != "korvel" || url.host() != "tidal")
        return {Callback::Kind::failed, "TIDAL sent korvel somewhere unexpected. Sign in again."};
    // A name given twice counts by its first value.
    std::map<QString, QString> items;
    for (const auto& [name, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) items.try_emplace(name, value);
    // Keeps a missing parameter (nullopt) apart from an empty one. A link without a state
    // therefore never matches, even against an empty `state`.
    const auto given = [&](const char* name) -> std::optional<std::string> {
        auto found = items.find(QString::fromLatin1(name));
        if (found == items.end()) return std::nullopt;
        return found->second.toStdString();
    };
    // Checked before the error and the code, so a link from some other sign-in can yield neither.
    if (given("state") != state) return {Callback::Kind::failed, "That sign-in didn't come from korvel. Sign in again."};
    if (auto error = given("error")) {
        // The user said no on the page, which is no failure, so there is no sentence to show.
        if (*error == "access_denied") return {Callback::Kind::declined, ""};
        return {Callback::Kind::failed, "TIDAL refused the sign-in (" + *error + ")."};
    }
    // An empty code counts as none and falls through to the failure below.
    if (auto code = given("code"); code && !code->empty()) return {Callback::Kind::code, *code};
    return {Callback::Kind::failed, "TIDAL's answer had no code. Sign in again."};
}

HttpRequest codeRequest(const QUrl& token, const std::string& clientID, const std::string& code,
                        const std::string& verifier, const std::string& redirect) {
    return form(token, {{"grant_type", "authorization_code"},
                        {"code", QString::fromStdString(code)},
                        {"code_verifier", QString::fromStdString(verifier)},
                        {"redirect_uri", QString::fromStdString(redirect)},
                        {"client_id", QString::fromStdString(clientID)}});
}

HttpRequest refreshRequest(const QUrl& token, const std::string& clientID, const std::string& refresh) {
    return form(token, {{"grant_type", "refresh_token"},
                        {"refresh_token", QString::fromStdString(refresh)},
                        {"client_id", QString::fromStdString(clientID)}});
}

}  // namespace korvel::app::TidalAuth
