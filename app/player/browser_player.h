#pragma once
// The streaming service's web player in the user's browser, as the phones' songs play in
// it: a song is opened as its public web address in the browser, and the browser's media
// player (MPRIS on the session bus) is then found by what it shows: the player whose
// track address (xesam:url) is that song's, whatever the browser calls itself. That
// player is followed (its state read, asked to play or pause) by the song's address, so
// another tab, another browser or the same browser under another bus name is never taken
// for it. The bus is spoken to on a thread of its own, never the main one.
//
// A web player keeps no list of songs that this computer can add to: the songs to come
// are opened one by one as each is next.
//
// Lives as long as the service that owns it; its tasks run on the main thread.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QUrl>

#include "app/runtime/executor.h"
#include "app/runtime/task.h"
#include "app/wire/player_reports.h"

namespace korvel::platform::media {
class Bus;
}

namespace korvel::app {

class BrowserPlayer final {
public:
    // Where the bus is: the user's session bus, or a test's private one. None, with the
    // reason, when it can't be reached.
    using Connect = std::function<std::unique_ptr<platform::media::Bus>(std::string* why)>;
    static Connect session();
    static Connect at(std::string address);
    // Opens a page in the user's browser; false when no browser took it.
    using Open = std::function<bool(const QUrl&)>;

    // `web`: the web player's origin; a player shows one of its songs when its address is
    // on that host (or the service's own "tidal.com" and its subdomains) and its path
    // names "track" and then the song's id.
    BrowserPlayer(Executor& main, Connect connect, Open open, QUrl web);
    ~BrowserPlayer();

    // How long the browser's player may take to show an opened song before the phone is
    // told it didn't start (the page loads the web player first).
    std::chrono::milliseconds findWithin{20000};

    static constexpr const char* kCantQueue =
        "TIDAL's web player on this computer can't take songs to come. Play it when it's next.";
    static constexpr const char* kNotOpened = "This computer couldn't open TIDAL's web player in the browser.";
    static constexpr const char* kNotStarted =
        "TIDAL's web player didn't start the song in the browser. Sign in to TIDAL there and try again.";

    // The song's web address: the web player's origin, "/track/" and the id as one
    // escaped path segment.
    QUrl address(const std::string& id) const;
    // Whether the address `url` shows the song `id` of the web player at `web`.
    static bool shows(const std::string& url, const std::string& id, const QUrl& web);

    // Opens the song `id` in the browser and waits (at most `findWithin`) for a player
    // that shows it, asking it to play when it stays paused; a song another player of the
    // service still plays is paused first. `MusicServiceError` with the sentence for the
    // phone when the browser doesn't open it or no player shows it in time. A newer
    // `open` ends the wait of an older one, which then fails as not started.
    Task<void> open(std::string id);
    // What the followed song does: not running before a song was opened; playing, paused
    // or stopped as the player showing it says; stopped once no player shows it.
    Task<PlayerState> state();
    // Pauses the followed song where it plays; true when it was playing and is paused.
    Task<bool> pause();
    // The browser that shows the followed song, by its desktop entry (else its bus
    // name's last part); none before.
    const std::optional<std::string>& name() const { return name_; }

private:
    struct Line;
    Executor& main_;
    Open open_;
    std::shared_ptr<Line> line_;  // the bus and its thread
    std::optional<std::string> name_;
};

}  // namespace korvel::app
