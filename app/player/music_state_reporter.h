#pragma once
// Tells the daemon the state of the music library's own player (POST
// /streaming/player/music {"state"}), so that it knows whether that player can take the
// phones' queue: read about once a second while the bridge follows the phone remote,
// posted when it changed or was last told `every` ago or more. A state that can't be
// told is not posted. A failed post is logged once per reason (and its recovery once)
// and is tried again at the next read. What was posted is forgotten at every stop, so
// each start tells the state afresh.
//
// On this desktop the music library's player is the media player that counts on the
// session bus (`LiveEffects::musicState`, over MPRIS); `notInstalled` reads as none runs.
// While it reports it follows the players' announcements (`LiveEffects::followMusic`),
// each of which pokes it, so a change is told at once rather than at the next read.
// Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/client/zov_client.h"
#include "app/player/music_state_request.h"
#include "app/redaction/failure_note.h"
#include "app/runtime/executor.h"
#include "app/runtime/task.h"
#include "app/system/live_types.h"

namespace korvel::app {

// The music player's state as the daemon reads it: "playing", "paused", "stopped",
// "not_running".
std::string rawValue(MusicState state);
std::optional<MusicState> musicState(std::string_view raw);

class MusicStateReporter {
public:
    using Read = std::function<Task<std::optional<MusicState>>()>;
    // Follows what may change the state until the handle is dropped, calling the poke
    // it is given from any thread; none: nothing to follow.
    using Follow = std::function<std::shared_ptr<void>(std::function<void()> poke)>;
    // The library player's state on this desktop, which has none: not running.
    static Read notInstalled();

    MusicStateReporter(ZovClient client, Executor& main, Read read, Follow follow = nullptr);
    ~MusicStateReporter();

    Executor::Duration poll = std::chrono::seconds(1);
    Executor::Duration every = std::chrono::milliseconds(1500);
    // Where failures go (the application's log by default).
    std::function<void(const std::string&)> log;

    // Whether a state read is to be posted: never one that can't be told; always when
    // nothing was posted yet, it changed, or no post time is known; otherwise only once
    // `every` has passed since the last post.
    static bool due(std::optional<MusicState> state, std::optional<MusicState> last, std::optional<Executor::TimePoint> at,
                    Executor::TimePoint now, Executor::Duration every);

    // Starts reporting, and following; nothing when already started.
    void start();
    // Stops, following too; safe when not started.
    void stop();
    bool started() const { return task_.job().valid() && !task_.job().done(); }
    // Any thread: something may have changed the player (it announced a change, or a
    // program came or went), so the wait before the next read ends within 0.1 s. A
    // poke after the reporter is gone does nothing; a burst costs one read.
    void poke();
    // Whether a poke came since the last read began.
    bool poked() const { return *poked_; }
    // Whether what may change the state is followed now.
    bool following() const { return following_ != nullptr; }
    // The state the daemon took last (it answered the post), since the last start.
    std::optional<MusicState> told() const { return told_; }

private:
    Task<void> run();
    // Any thread: sets the flag on `main` while the flag lives.
    static std::function<void()> pokes(Executor& main, const std::shared_ptr<bool>& poked);

    ZovClient client_;
    Executor& main_;
    Read read_;
    FailureNote failure_;
    ScopedJob task_;
    std::optional<MusicState> told_;
    // Set on the main thread by `poke`, which holds it weakly; cleared before each read.
    std::shared_ptr<bool> poked_ = std::make_shared<bool>(false);
    Follow follow_;
    // Last, so that it goes first: no poke comes from it once it is gone.
    std::shared_ptr<void> following_;
};

}  // namespace korvel::app
