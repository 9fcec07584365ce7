#include "app/player/tidal_auth.h"

#include <utility>
#include <vector>

#include <QUrlQuery>

namespace korvel::app::TidalAuth {

namespace {

HttpRequest form(const QUrl& token, const std::vector<std::pair<QString, QString>>& fields) {
    QUrlQuery query;
    for (const auto& [k, v] : fields) query.addQueryItem(k, QString::fromUtf8(QUrl::toPercentEncoding(v)));
    HttpRequest request;
    request.url = token;
    request.method = "POST";
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = query.toString(QUrl::FullyEncoded).toStdString();
    request.timeout = kTokenTimeout;
    request.keepAtMost = kMaxTokenReply + 1;
    return request;
}

}  // namespace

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
