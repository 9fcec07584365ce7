#pragma once
// The desktop's media player as the streaming service's songs play in it: over MPRIS on
// the session bus, the first player that says it opens the song's address scheme is asked
// to open it (OpenUri), or only the one the user chose when they chose one. The bus is
// spoken to on a thread of its own, never the main one.
//
// A player with a track list it takes songs into (MPRIS's optional TrackList interface,
// CanEditTracks) also takes the songs to come: they are placed right after the one it
// plays. Its list is read at most `kMostUpcoming` tracks ahead.
//
// Lives as long as the service that owns it; `open` runs on the main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/executor.h"
#include "app/runtime/task.h"
#include "app/runtime/worker_executor.h"

namespace korvel::platform::media {
class Bus;
}

namespace korvel::app {

class DesktopPlayer final {
public:
    // Where the bus is: the user's session bus, or a test's private one. None, with the
    // reason, when it can't be reached.
    using Connect = std::function<std::unique_ptr<platform::media::Bus>(std::string* why)>;
    static Connect session();
    static Connect at(std::string address);

    // `only`: the player the user chose, by its bus name's last part ("mpv"; an instance
    // of it, "mpv.instance42", counts too); none: the first that opens the song.
    DesktopPlayer(Executor& main, Connect connect, std::optional<std::string> only = std::nullopt);
    ~DesktopPlayer();

    static constexpr std::size_t kMostUpcoming = 50;
    static constexpr const char* kCantQueue = "The music player on this computer can't queue songs. Play it when it's next.";

    // Opens the song at `address` (https, or the service's own origin) and plays it now;
    // `MusicServiceError` with the sentence for the phone when no player opens it.
    Task<void> open(std::string address);
    // Whether the player that opened the last song takes songs to come into its list.
    Task<bool> queues();
    // Places the songs at `addresses` right after the one the player plays, in order; those
    // already next in its list, in that order, aren't placed again. `MusicServiceError`
    // (`kCantQueue`) when the player takes no songs to come.
    Task<void> queue(std::vector<std::string> addresses);
    // The player that opened the last song, by the name what plays on this computer gives
    // it (its desktop entry, else its bus name's last part); none before.
    const std::optional<std::string>& name() const { return name_; }

private:
    struct Line;
    Executor& main_;
    std::shared_ptr<Line> line_;  // the bus and its thread
    std::optional<std::string> name_;
};

}  // namespace korvel::app
