#pragma once
// Apple Music's web player opened in the browser where the music app would be started
// before phones are offered Apple Music: its songs play there, signed in there. A tab
// opened at every stream opened again would pile up in the user's browser, so a page
// opens only when no web player of korvel's is there already: none of the browser's
// media players on the bus shows a page of the web player's site, and none that korvel
// opened this run is still taken to be there (a page that plays nothing has no media
// player on the bus; one seen there and gone since was closed). The page opens as any
// page korvel opens, without asking the desktop to bring the browser forward.
//
// The players are read on a thread of its own, each waited for at most the bus's bound;
// the launch never waits for them. One look at a time: a launch while one is under way
// adds none. Main thread only.

#include <functional>
#include <memory>
#include <string>

#include <QUrl>

#include "app/player/browser_player.h"
#include "app/runtime/executor.h"
#include "app/runtime/task.h"

namespace korvel::app {

class AppleWebPlayerLaunch final {
public:
    // `web`: the web player's origin; `storefront`: this computer's catalogue ("us"),
    // whose browse page opens.
    AppleWebPlayerLaunch(Executor& main, BrowserPlayer::Connect bus, BrowserPlayer::Open open, QUrl web,
                         std::string storefront);

    std::function<void(const std::string&)> log;

    // Opens the web player unless one of korvel's is there (see above); returns at once.
    void launch();
    // The page that opens: the storefront's browse page of the web player.
    QUrl page() const;
    // Whether `url` is a page of the web player at `web`: on its host and port, or on
    // Apple's own domain and its subdomains.
    static bool onSite(const QUrl& web, const std::string& url);

private:
    Task<void> looking();

    Executor& main_;
    BrowserPlayer::Connect bus_;
    BrowserPlayer::Open open_;
    QUrl web_;
    std::string storefront_;
    bool looking_ = false;
    bool opened_ = false;  // a page was opened this run and not seen gone since
    bool seen_ = false;    // the web player was seen among the browser's players since
    ScopedJob job_;
};

}  // namespace korvel::app
