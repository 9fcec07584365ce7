/*
 * Opens the web player's page in the browser unless one is already there. `launch` starts
 * `looking`, which has a separate thread read the bus's players and then decides from that answer
 * and from `opened_` and `seen_`, kept from earlier looks.
 */
#include "app/player/apple/apple_web_player_launch.h"

#include <thread>

#include "app/support/log.h"
#include "platform/media/mpris.h"

namespace korvel::app {
namespace {

// Whether a player on the bus shows a page `onSite` takes; none when the bus can't be
// reached (then nothing is known, and nothing opens).
std::optional<bool> shown(const BrowserPlayer::Connect& connect, const std::function<bool(const std::string&)>& onSite) {
    std::string why;
    auto bus = connect(&why);
    if (!bus) return std::nullopt;
    // A player without an address gives an empty string, which `onSite` refuses.
    for (const auto& player : bus->read_all(bus->players()))
        if (onSite(player.metadata.value("xesam:url", ""))) return true;
    return false;
}

Async<std::optional<bool>> shownOffThread(BrowserPlayer::Connect connect, std::function<bool(const std::string&)> onSite) {
    // The thread is detached and may outlive the launch, so it holds copies of all it uses. An
    // exception must not leave it, and counts as an unreachable bus.
    return Async<std::optional<bool>>([connect, onSite](Completion<std::optional<bool>> done, Executor&) {
        std::thread([connect, onSite, done] {
            try {
                done.resolve(shown(connect, onSite));
            } catch (...) {
                done.resolve(std::nullopt);
            }
        }).detach();
        return Async<std::optional<bool>>::Abort();
    });
}

}  // namespace

AppleWebPlayerLaunch::AppleWebPlayerLaunch(Executor& main, BrowserPlayer::Connect bus, BrowserPlayer::Open open, QUrl web,
                                           std::string storefront)
    : log([](const std::string& line) { appLog(line); }),
      main_(main),
      bus_(std::move(bus)),
      open_(std::move(open)),
      web_(std::move(web)),
      storefront_(std::move(storefront)) {}

QUrl AppleWebPlayerLaunch::page() const {
    // Under the web player's path, as its songs' pages are.
    QUrl page = web_;
    QString path = page.path(QUrl::FullyEncoded);
    if (!path.endsWith('/')) path += '/';
    const QString storefront = QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(storefront_)));
    // The storefront is already percent-encoded, so a slash in it can't add a path segment. With
    // "us" and a web address without a path this gives "/us/browse".
    page.setPath(path + storefront + "/browse", QUrl::StrictMode);
    page.setQuery(QString());
    page.setFragment(QString());
    return page;
}

bool AppleWebPlayerLaunch::onSite(const QUrl& web, const std::string& url) {
    const QUrl address(QString::fromStdString(url));
    if (!address.isValid() || (address.scheme() != "https" && address.scheme() != "http")) return false;
    const QString host = address.host().toLower();
    if (host.isEmpty()) return false;
    if (host == web.host().toLower() && address.port() == web.port()) return true;
    // The leading dot matters: "music.apple.com" passes, "notapple.com" doesn't.
    return host == "apple.com" || host.endsWith(".apple.com");
}

void AppleWebPlayerLaunch::launch() {
    if (looking_) return;
    looking_ = true;
    job_ = ScopedJob(spawn(main_, looking()));
}

Task<void> AppleWebPlayerLaunch::looking() {
    // Made before it is awaited: g++ 12 frees a temporary of the awaited expression twice.
    auto look = shownOffThread(bus_, [web = web_](const std::string& url) { return onSite(web, url); });
    const std::optional<bool> there = co_await std::move(look);
    // Cleared before any of the returns below, or no later launch would look again.
    looking_ = false;
    if (!there) {
        log("korvel: Apple Music's web player wasn't opened: the browser's players can't be seen");
        co_return;
    }
    if (*there) {
        seen_ = true;
        log("korvel: Apple Music's web player is open in the browser already");
        co_return;
    }
    // Opened, then seen and gone since: the user closed it.
    if (opened_ && seen_) opened_ = false;
    seen_ = false;
    if (opened_) {
        log("korvel: Apple Music's web player was opened in the browser already");
        co_return;
    }
    // When this fails `opened_` stays false, so the next launch tries again.
    if (!open_(page())) {
        log("korvel: Apple Music's web player didn't open in the browser");
        co_return;
    }
    opened_ = true;
    log("korvel: opened Apple Music's web player in the browser");
}

}  // namespace korvel::app
