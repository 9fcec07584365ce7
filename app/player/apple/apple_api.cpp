/*
 * Builds, sends and judges GET requests to the web API. `get` goes through `answer`, which takes
 * its URL from `address`, adds the token headers and awaits the transport; `get` then turns the
 * status into a body or into one of the exceptions its callers tell apart. A caller that wants to
 * judge the status for itself calls `answer` directly.
 */
#include "app/player/apple/apple_api.h"

#include <QUrlQuery>

#include "app/player/music_service.h"
#include "app/secrets/phone_sign_ins.h"
#include "base/status_text.h"

namespace korvel::app {

bool AppleAPI::isID(const std::string& id) {
    if (id.empty() || id.size() > 100 || !PhoneSignIns::isPathID(id)) return false;
    // The cast matters: isalnum is undefined for a negative char, which a byte above 127 can be.
    for (char c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return false;
    return true;
}

QUrl AppleAPI::address(const std::vector<std::string>& segments, const Query& query) const {
    QUrl url = base_;
    // The path is read in its encoded form, so escapes in the base survive. A base path of "/api/"
    // or "/api" gives "/api/v1", and an empty one gives "/v1".
    QString path = url.path(QUrl::FullyEncoded);
    while (path.endsWith('/')) path.chop(1);
    path += "/v1";
    for (const std::string& segment : segments)
        path += "/" + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(segment)));
    // The segments are escaped by now ("a/b" is "a%2Fb"). StrictMode takes them as they are, where
    // the default mode would escape each "%" again.
    url.setPath(path, QUrl::StrictMode);
    if (!query.empty()) {
        // A map: in ascending order of name.
        QUrlQuery items;
        // Names and values are escaped before QUrlQuery sees them, because it leaves a "+" as it
        // stands and servers commonly read that as a space.
        for (const auto& [name, value] : query)
            items.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(name))),
                               QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(value))));
        url.setQuery(items.query(QUrl::FullyEncoded), QUrl::StrictMode);
    }
    return url;
}

Task<std::string> AppleAPI::get(std::vector<std::string> segments, Query query) const {
    Answer answered = co_await answer(std::move(segments), std::move(query));
    const int status = answered.status;
    if (status >= 200 && status < 300) co_return std::move(answered.body);
    if (status == 404) throw MusicNotInCatalogue(kNotFound);
    if (status == 429) throw MusicServiceError(kBusy);
    // A refusal with the user's token is the user's sign-in; without, this computer's.
    if ((status == 401 || status == 403) && userToken_) throw MusicTokenRefused(kTokenRefused, status);
    // Only a request without a user token gets here with these statuses.
    if (status == 401 || status == 403) throw MusicServiceError(kDeveloperRefused);
    throw MusicServiceError("Apple Music on this computer couldn't do that (" + http_status_text(status) + "). Try again.");
}

Task<AppleAPI::Answer> AppleAPI::answer(std::vector<std::string> segments, Query query) const {
    HttpRequest request;
    request.url = address(segments, query);
    request.method = "GET";
    request.headers.emplace_back("Authorization", "Bearer " + developerToken_);
    if (userToken_) request.headers.emplace_back("Music-User-Token", *userToken_);
    request.timeout = kRequestTimeout;
    // One byte past the bound tells an answer that is too large from one that just fits.
    request.keepAtMost = kMaxAnswer + 1;
    HttpExchange exchange = co_await transport_(std::move(request));
    Answer out;
    // A 0 matches none of the tests in `get`, so there it ends in the general error.
    out.status = exchange.response.isHttp ? exchange.response.status : 0;
    if (exchange.body.size() > kMaxAnswer) throw MusicServiceError("Apple Music's answer was too large to read.");
    out.body = std::move(exchange.body);
    co_return out;
}

}  // namespace korvel::app
