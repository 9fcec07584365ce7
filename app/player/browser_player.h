#pragma once
// The streaming service's web player in the user's browser, as the phones' songs play in
// it: a song is opened as its public web address in the browser, and the browser's media
// player (MPRIS on the session bus) is then found by what every browser publishes. The
// player followed is the one that, within the wait, appears or changes in the browser
// that took the page and shows the song: its address (xesam:url) where the browser
// publishes one (Firefox), else its title, artist and length against the song's
// catalogue record (Chromium publishes no address).
//
// The browser is known by its process, never by what a player says of itself: where the
// desktop tells the process it started for the page, the player must be held by that
// process, or by one running the same program (the page handed on to the browser already
// running, or the browser a song was followed in before). Only where the desktop doesn't
// tell does the browser's desktop entry and bus name stand for it, and then a name that
// carries its holder (Chromium's process id, Firefox's connection) must match the holder.
// A player that showed the same before the page opened (another tab playing a song of the
// same name), one of another program, and a claim that two players make at once are
// never taken, so what another program can claim first never steers the song. Once
// found, that player alone is read, asked to play or paused, at the connection that held
// its name then: a program that takes the name over later is not heard.
//
// Players are other programs: every call waits at most the bus's bound, every player is
// asked at once, and a player that doesn't answer is left out of the looking for
// `kQuietFor`, so it costs one bound, not one every look; that is well within the wait for
// a song, so a player that failed once is looked at again before the wait ends. The bus
// is spoken to on a thread of its own, never the main one.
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

#include "app/player/music_service.h"
#include "app/runtime/executor.h"
#include "app/runtime/task.h"
#include "app/wire/now_playing.h"
#include "app/wire/player_reports.h"

namespace korvel::platform::media {
class Bus;
struct Player;
}

namespace korvel::app {

class BrowserPlayer final {
public:
    // Where the bus is: the user's session bus, or a test's private one. None, with the
    // reason, when it can't be reached.
    using Connect = std::function<std::unique_ptr<platform::media::Bus>(std::string* why)>;
    static Connect session();
    static Connect at(std::string address);
    // Where a page opened: the desktop entry of the browser that took it ("chromium"; empty
    // when it can't be told), and the process started for it with the program it ran as
    // it started, where the desktop told. `entryProgram` is the program the entry runs
    // where that could be told safely: it stands for the started process's when that
    // ended before it could be read (it handed the page on to the browser that runs).
    struct Opened {
        Opened(std::string entry, std::optional<int> process = std::nullopt, std::string program = {},
               std::string entryProgram = {})
            : entry(std::move(entry)), process(process), program(std::move(program)), entryProgram(std::move(entryProgram)) {}
        Opened(const char* entry) : Opened(std::string(entry)) {}
        std::string entry;
        std::optional<int> process;
        std::string program;
        std::string entryProgram;
    };
    // Opens a page in the user's browser; none when no browser took it.
    using Open = std::function<std::optional<Opened>(const QUrl&)>;
    // Opens pages in the user's default web browser, else wherever the desktop opens them.
    static Open inDefaultBrowser();

    // The web player of one service: where its songs' pages are (the origin `web`, then
    // `before` and `songWord` ahead of the id: "https://listen.tidal.com/track/21",
    // "https://music.apple.com/us/song/1001"), the service's own domain, whose hosts show
    // its pages too, and its name in what the phone is told.
    struct Site {
        std::string service;
        QUrl web;
        std::string songWord;
        std::string before;
        std::string ownDomain;
        static Site tidal(QUrl web);
        // Apple Music's web player (MusicKit on the Web) in this computer's storefront.
        static Site apple(QUrl web, const std::string& storefront);
        std::string notOpened() const;
        std::string notStarted() const;
        std::string cantQueue() const;
        std::string noBus() const;
    };

    // A song as the catalogue describes it, to know it by where the browser shows no
    // address.
    struct Song {
        std::string id;
        std::string title;
        std::string artist;
        std::optional<double> seconds;
    };
    // The song a phone's `entry` names as the catalogue's check of it (`here`) records it
    // (title, artist, length: the browser's player is known by that, not by what a phone
    // says of it), else as the entry tells it; none when the check didn't find it streaming.
    static std::optional<Song> recorded(const QueueEntry& entry, const MusicService::Availability& here);

    // How far a player's length may be from the catalogue's and still be the song's.
    static constexpr double kLengthSlack = 2.5;
    static constexpr std::chrono::seconds kQuietFor{3};

    // A player shows one of the site's songs when its address is on the web player's host
    // (or the service's own domain and its subdomains) and its path names the site's
    // song word and then the song's id (or, past a name, the id after it).
    BrowserPlayer(Executor& main, Connect connect, Open open, Site site);
    // TIDAL's web player at `web`.
    BrowserPlayer(Executor& main, Connect connect, Open open, QUrl web);
    ~BrowserPlayer();

    // How long an opening may take, from looking at the players to the browser's player
    // showing the song, before the phone is told it didn't start (the page loads the web
    // player first).
    std::chrono::milliseconds findWithin{20000};

    // The song's web address: the web player's origin, the site's path ahead of the id
    // ("/track/") and the id as one escaped path segment.
    QUrl address(const std::string& id) const;
    // Whether the address `url` shows the song `id` of TIDAL's web player at `web`; of `site`'s.
    static bool shows(const std::string& url, const std::string& id, const QUrl& web);
    static bool shows(const std::string& url, const std::string& id, const Site& site);
    // Whether what `player` shows is `song`: by its address where it has one, else by
    // title and artist (compared folded, as NFKC without case) and, where both tell one,
    // length. An address that is `page`, the page opened in place of the song's own (a
    // playlist's, which names no song), is judged as no address.
    static bool plays(const platform::media::Player& player, const Song& song, const QUrl& web, const std::string& page = {});
    static bool plays(const platform::media::Player& player, const Song& song, const Site& site, const std::string& page = {});
    const Site& site() const;

    // Opens `song` in the browser and waits (at most `findWithin`) for the player that
    // shows it, asking it to play when it stays paused; the song opened before is paused
    // first where it still plays. `MusicServiceError` with the sentence for the phone
    // when the browser doesn't open it or no player shows it in time. A newer `open` ends
    // the wait of an older one, which then fails as not started.
    // `page`, when given, is opened in place of the song's own (a playlist that starts with it).
    // `others`, the songs the page plays after the first, count as its song too.
    Task<void> open(Song song, std::optional<QUrl> page = std::nullopt, std::vector<Song> others = {});
    // What the followed player shows now, as a now-playing record naming `app` as its
    // player while it shows the web player's pages (else the browser's entry); none
    // before a song was followed or while it can't be read.
    Task<std::optional<NowPlaying>> nowPlaying(std::string app);
    // Sends a media command ("Next", "Pause") to the followed player; false when none
    // is followed or the call failed.
    Task<bool> command(std::string method);
    // Waits `span` on the steady clock, off the main thread; cancellable.
    Task<void> wait(Executor::Duration span);
    // What the followed song does: not running before a song was opened; playing, paused
    // or stopped as its player says; stopped once its player shows something else, holds
    // it paused at its end (a page's sound that ran out) or has left the bus. None when it
    // can't be seen (no bus, or the player doesn't answer): nothing is known, which is not
    // "stopped".
    Task<std::optional<PlayerState>> state();
    // The same for a service's player: `PlayerUnseen` where it can't be seen.
    Task<std::optional<PlayerState>> seen();
    // Pauses the followed song where it plays; true when it was playing and is paused.
    Task<bool> pause();
    // The browser that shows the followed song, by its desktop entry (else its bus
    // name's last part); none before.
    const std::optional<std::string>& name() const { return name_; }
    // Its player's bus name; none before.
    const std::optional<std::string>& busName() const { return busName_; }

private:
    struct Line;
    Executor& main_;
    Open open_;
    std::shared_ptr<Line> line_;  // the bus and its thread
    std::optional<std::string> name_;
    std::optional<std::string> busName_;
};

}  // namespace korvel::app
