/*
 * Resolves daemon paths, assembles requests and opens event streams. Paths go through `url` first,
 * in `events` here as in the header's `revisioned` and `readOn`, and an empty result stops the
 * call before anything is sent. `build` then only fills in the request, which the transport sends.
 */
#include "app/client/zov_client.h"

#include "app/client/network.h"
#include "app/client/signed_decimal.h"
#include "app/support/log.h"

namespace korvel::app {

std::optional<std::int64_t> parseRevision(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    return signedDecimal(*value);
}

QUrl ZovClient::defaultBase() { return QUrl(QStringLiteral("http://127.0.0.1:7531")); }

ZovClient::ZovClient()
    : base(defaultBase()), transport(qtTransport), hold(std::make_shared<EngineHold>()), seen(std::make_shared<SeenRevision>()) {}

std::optional<QUrl> ZovClient::url(const std::string& path) const {
    QUrl reference(QString::fromStdString(path), QUrl::StrictMode);
    if (!reference.isValid()) return std::nullopt;
    QUrl resolved = base.resolved(reference);
    if (!resolved.isValid()) return std::nullopt;
    if (resolved.scheme() != base.scheme() || resolved.host() != base.host() || resolved.port() != base.port())
        return std::nullopt;
    return resolved;
}

HttpRequest ZovClient::build(const std::string& method, const QUrl& target, std::optional<std::string> body) const {
    HttpRequest request;
    request.url = target;
    request.method = method;
    if (timeout) request.timeout = *timeout;
    if (body) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = std::move(body);
    }
    return request;
}

std::shared_ptr<EventStream> ZovClient::events(const std::string& path, StreamLimits limits) const {
    auto stream = std::make_shared<EventStream>(limits);
    auto target = url(path);
    if (!target) {
        appLog("korvel: an event stream off zov's origin was not opened");
        stream->finish();
        return stream;
    }
    stream->start(*target, eventLines ? eventLines : httpEventLines(limits));
    return stream;
}

}  // namespace korvel::app
