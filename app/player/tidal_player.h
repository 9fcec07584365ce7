#pragma once
// Plays a phone's TIDAL songs in TIDAL's player on this computer, which takes no commands
// of its own. Its means, in this order: the media command "next" when the wanted song is
// the next one of the playlist korvel made that TIDAL plays; pressing the song's "Play"
// (here: opening the song's own page in the web player); a short-lived playlist made in
// the user's account ("korvel phone"), opened by its link, and deleted again as soon as
// TIDAL is seen playing it (TIDAL then holds the songs in its own queue). An append tries
// "Play next" where the player offers it, else prepares a playlist that opens as the song
// that plays ends. Nothing is taken for done until the now-playing record shows the song.
//
// Opening a page is tried after "next" where a media "next" reaches the song: a new page
// ends the playlist the web player plays, "next" keeps it.
//
// Everything outside (what plays, media commands, opening a link, the clock, the pages)
// comes through `Host`, and TIDAL's web API through `TidalLibrary`. Main thread only;
// each wait lets other calls in, so what was read before one is read again after it.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QUrl>

#include "app/player/tidal_library.h"
#include "app/player/tidal_queue.h"
#include "app/runtime/executor.h"
#include "app/runtime/task.h"
#include "app/wire/now_playing.h"
#include "app/wire/player_commands.h"

namespace korvel::app {

class TidalPlayer final : public std::enable_shared_from_this<TidalPlayer> {
public:
    // What the now-playing record names as TIDAL's player.
    static constexpr const char* kApp = "tidal.web-player";

    struct Playlist {
        std::string id;
        std::vector<QueueEntry> songs;  // in playing order
        bool operator==(const Playlist&) const = default;
    };

    struct Host {
        // What plays now; none when it can't be read.
        std::function<Task<std::optional<NowPlaying>>()> nowPlaying;
        // A media command ("next", "pause") to TIDAL's player; failures are not told.
        std::function<Task<void>(std::string)> media;
        // Opens a playlist's link, the page starting `songs`, without waiting for it to
        // play; false when nothing could open it.
        std::function<bool(const QUrl&, const std::vector<QueueEntry>& songs)> open;
        // Waits on the monotonic clock; fails when the task is cancelled.
        std::function<Task<void>(Executor::Duration)> sleep;
        std::function<std::chrono::system_clock::time_point()> now;
        // The monotonic clock `sleep` waits on; by default the executor's.
        std::function<Executor::TimePoint()> monotonic;
        // Works TIDAL's player for one song: plays it now, puts it next, takes it out of
        // the queue. Left empty where the player offers no such way.
        std::function<Task<bool>(QueueEntry)> play;
        std::function<Task<bool>(QueueEntry)> playNext;
        std::function<Task<bool>(QueueEntry)> remove;
    };

    static constexpr auto kNextConfirm = std::chrono::seconds(6);
    static constexpr auto kPressConfirm = std::chrono::seconds(8);
    static constexpr auto kPoll = std::chrono::milliseconds(250);
    static constexpr double kSwitchLeft = 1.5;  // seconds left of a song when the next playlist opens

    // `web` is the origin of TIDAL's web player, where a playlist's link points.
    TidalPlayer(std::shared_ptr<TidalLibrary> library, Host host, std::shared_ptr<TidalMade> made,
                Executor::Duration confirm, QUrl web, Executor& main);
    ~TidalPlayer();

    // Plays `entry` now, with the leading TIDAL songs of `then` after it where a playlist
    // is made. TidalError notInstalled when the link opened nowhere, didNotStart when the
    // song didn't play within `confirm`; the library's failures are passed on.
    Task<void> set(QueueEntry entry, std::vector<QueueEntry> then);
    // Makes `entry`, then `then`, follow the song that plays; fails only when a playlist
    // can't be made.
    Task<void> append(QueueEntry entry, std::vector<QueueEntry> then);
    // Pauses TIDAL where it plays; true when "pause" was sent.
    Task<bool> pause();
    // Forgets what plays: the phone bridge stopped, or the account signed out.
    void reset();
    // Deletes korvel's playlists left in the account (kept ids, or korvel's name and
    // description), but the one prepared.
    Task<void> sweep();
    // The link that opens playlist `id` and plays it; `nonce` makes each opening new.
    static QUrl link(const QUrl& web, const std::string& id, const std::string& nonce);
    // Deletes a playlist korvel made and forgets its id; one TIDAL no longer has is
    // forgotten too. Never fails: other failures are logged and the id kept.
    Task<void> discard(std::string id);

    const std::optional<Playlist>& current() const { return current_; }
    std::size_t position() const { return position_; }
    const std::optional<Playlist>& prepared() const { return prepared_; }
    const std::optional<QueueEntry>& queued() const { return queued_; }
    // TIDAL plays in `record`: its player is TIDAL's and it plays.
    static bool tidalPlays(const std::optional<NowPlaying>& record);

    std::function<void(const std::string&)> log;

private:
    Task<bool> axSet(QueueEntry entry, bool next);
    Task<bool> plays(QueueEntry entry, Executor::Duration limit);
    Task<Playlist> build(std::vector<QueueEntry> songs);
    Task<void> open(Playlist playlist, bool waiting);
    Task<void> switchAtEnd(std::optional<TidalQueue::Song> song, Playlist playlist);
    Task<void> unqueue();
    Task<bool> onPage(const char* action, QueueEntry entry, const std::function<Task<bool>(QueueEntry)>& operation);
    Task<void> send(const char* command);
    void dropPrepared();
    Task<void> takeTurn();
    void passTurn();
    Task<void> rest(Executor::Duration span);  // the host's sleep, its failure ignored
    static Task<bool> cancelled();

    std::shared_ptr<TidalLibrary> library_;
    Host host_;
    Executor::Duration confirm_;
    std::shared_ptr<TidalMade> made_;
    QUrl web_;
    Executor& main_;
    std::optional<Playlist> current_;
    std::size_t position_ = 0;
    std::optional<Playlist> prepared_;
    std::optional<QueueEntry> queued_;
    // A playlist opened by its link, until TIDAL is seen playing it or the wait ends.
    std::optional<Playlist> opening_;
    Job switching_;
    // Actions on TIDAL's player run one at a time: who holds the turn, who waits for it.
    bool turnHeld_ = false;
    struct Waiter;
    std::deque<std::shared_ptr<Waiter>> waiting_;
};

}  // namespace korvel::app
