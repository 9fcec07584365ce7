/*
 * Reads a page by following redirects itself, one transport call per hop, so that
 * PagePolicy::allows judges each address before it is requested. One time limit covers the whole
 * chain, and the reply that ends it is returned with whatever status it has.
 */
#include "app/system/page_fetch.h"

#include <algorithm>

#include <QCoreApplication>
#include <QString>

namespace korvel::app {

PagePolicy PagePolicy::spotify() {
    PagePolicy policy;
    policy.hosts = {"open.spotify.com", "play.spotify.com", "spotify.link", "spoti.fi", "spotify.app.link"};
    return policy;
}

bool PagePolicy::allows(const QUrl& url) const {
    // An address that carries a user name or password is refused, even on a listed host.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme != "https" && (httpsOnly || scheme != "http")) return false;
    std::string host = url.host().toLower().toStdString();
    if (host.starts_with("www.")) host.erase(0, 4);
    return std::find(hosts.begin(), hosts.end(), host) != hosts.end();
}

std::string pageUserAgent() {
    QString version = QCoreApplication::applicationVersion();
    return "korvel/" + (version.isEmpty() ? std::string("dev") : version.toStdString()) + " (Linux)";
}

Task<FetchedPage> fetchPage(std::string url, PagePolicy policy, PageTransport transport) {
    QUrl at(QString::fromStdString(url));
    if (!policy.allows(at)) throw PageRefused("korvel reads only the music services' own pages, over https");
    const auto start = std::chrono::steady_clock::now();
    for (int hop = 0;; ++hop) {
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (spent >= policy.limit) throw PageRefused("the link's page took too long to read");
        // Each request gets only the time that is left: with a limit of 10,000 ms and 3,000 spent,
        // it may take 7,000.
        HttpRequest request{at, "GET", {{"User-Agent", pageUserAgent()}, {"Accept-Language", "en"}}, std::nullopt,
                            policy.limit - spent, policy.trustedRootsPem, policy.limit - spent, policy.keep};
        auto exchange = transport(std::move(request));
        HttpExchange reply = co_await std::move(exchange);
        const int status = reply.response.status;
        if (status >= 300 && status < 400) {
            // A 3xx reply without a Location can't be followed and is returned as the page.
            if (auto location = headerValue(reply.response.headers, "Location")) {
                // `hop` counts redirects already followed: with `redirects` at 5, the sixth one
                // fails.
                if (hop >= policy.redirects) throw PageRefused("the link's page redirects too many times");
                // A relative Location such as "/track/x" is resolved against the current address,
                // so the policy sees a full URL.
                QUrl next = at.resolved(QUrl(QString::fromStdString(*location)));
                // The next hop must be a page we read at all; nothing is sent anywhere else.
                if (!policy.allows(next))
                    throw PageRefused("the link leads to " + next.host().toStdString() + ", which korvel doesn't read");
                at = next;
                continue;
            }
        }
        co_return FetchedPage{status, at.toString().toStdString(),
                              QString::fromUtf8(reply.body.data(), static_cast<qsizetype>(reply.body.size())).toStdString()};
    }
}

}  // namespace korvel::app
