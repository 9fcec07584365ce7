#pragma once
// The record of music seen playing while auto presets play, most recently seen first, so
// that an auto preset can be made for a track, album or artist that is not playing now.
// `SeenMusic` is what the store feeds, the auto presets window reads and Settings
// forgets; `SeenHistory` is the record itself: a row per track key (or, without one, per
// service, title and artist), moved to the front when seen again, at most `limit` rows,
// kept in the history file when it has one (saved a debounce after a change, so a
// burst of changes is written once). It stays on this computer: it is never sent to
// the daemon nor synced. Main thread only.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/executor.h"
#include "app/runtime/lifetime.h"
#include "app/runtime/observed.h"
#include "app/store/seen_track.h"
#include "app/wire/now_playing.h"

namespace korvel::app {

class SeenMusicFile;

class SeenMusic {
public:
    virtual ~SeenMusic() = default;
    virtual void saw(const NowPlayingFormat& track, std::chrono::system_clock::time_point at) = 0;
    // Hands the rows to the file now when a save is due.
    virtual void flush() {}
    // Empties the history and deletes its files; `done` (main thread) gets whether
    // every file went. A history in memory only just empties its rows.
    virtual void forget(std::function<void(bool)> done) {
        rows.set({});
        if (done) done(true);
    }
    // Whether there is anything to forget.
    bool canForget() const { return !rows.peek().empty() || problem.peek().has_value() || onDisk.peek(); }

    // The rows, most recently seen first.
    Observed<std::vector<SeenTrack>> rows;
    Observed<std::optional<SeenProblem>> problem;
    // A history file was there when the history was made (cleared by a forget).
    Observed<bool> onDisk;
};

class SeenHistory : public SeenMusic {
public:
    static constexpr std::size_t limit = 5000;
    static constexpr std::chrono::seconds debounce{1};

    // A history in memory only.
    SeenHistory();
    // A history kept in `file`, read off the main thread (its rows, problem and files on
    // disk come once `loaded()`); saves run `wait` after a change, timed on `main`.
    SeenHistory(Executor& main, const std::filesystem::path& file, Executor::Duration wait = debounce);
    ~SeenHistory() override;

    // The application's history: in "seen-music.json" of the support folder when the
    // folder is given and may be used (under tests only a test's own folder), else in
    // memory.
    static std::shared_ptr<SeenHistory> inFolder(Executor& main, const std::optional<std::filesystem::path>& support);

    // The row a now-playing record makes: none without a title, an identity or any key.
    static std::optional<SeenTrack> row(const NowPlayingFormat& track, std::chrono::system_clock::time_point at);
    // Puts the row first, taking what it lacks of the row it replaces; keeps `limit` rows.
    static void upsert(std::vector<SeenTrack>& rows, SeenTrack row);

    void saw(const NowPlayingFormat& track, std::chrono::system_clock::time_point at) override;
    void flush() override;
    void forget(std::function<void(bool)> done) override;
    // Whether the file has been read (a history in memory only has none to read).
    bool loaded() const { return loaded_ || !file_; }

private:
    void scheduleSave();

    Executor* main_ = nullptr;
    std::unique_ptr<SeenMusicFile> file_;
    Executor::Duration wait_{};
    bool dirty_ = false;
    bool forgetting_ = false;
    bool loaded_ = false;
    bool writable_ = true;
    std::optional<std::uint64_t> pending_;  // the save's timer
    Lifetime life_;
};

}  // namespace korvel::app
