#pragma once
// The file that keeps the music seen playing: "seen-music.json", one compact JSON array
// of rows, most recent first, each `lastSeen` in seconds since 1 January 2001 UTC.
// A file that does not read is never overwritten: it is moved aside as
// "seen-music.corrupt-<UTC time>.json", or, when even that fails, left alone while the
// history stops writing. All file work runs on the keeper's own thread, in the order it
// was asked for; no caller ever waits for the disk.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/redaction/failure_note.h"
#include "app/runtime/worker_executor.h"
#include "app/store/seen_track.h"

namespace korvel::app {

class SeenMusicFile {
public:
    // The most a history file may hold; a longer one reads as damaged.
    static constexpr std::size_t byteLimit = 16u << 20;

    struct Loaded {
        std::vector<SeenTrack> rows;
        std::optional<SeenProblem> problem;
        bool onDisk = false;  // any of the history's files was there
    };

    explicit SeenMusicFile(std::filesystem::path file);
    // Waits for the writes already asked for.
    ~SeenMusicFile();
    SeenMusicFile(const SeenMusicFile&) = delete;
    SeenMusicFile& operator=(const SeenMusicFile&) = delete;

    // Reads the file later: `done` gets, on the keeper's thread, no rows and no problem
    // when there is none; a file that does not read is set aside.
    void load(std::function<void(Loaded)> done);
    // Writes a copy of the rows later, whole; a failure is logged once per reason.
    void write(std::vector<SeenTrack> rows);
    // Deletes the history's files later; `done` gets whether none is left, on the
    // keeper's thread.
    void forget(std::function<void(bool)> done);

    // The file's text for the rows, and the rows of a file's text (throws
    // std::runtime_error for anything but an array of well-formed rows).
    static std::string encode(const std::vector<SeenTrack>& rows);
    static std::vector<SeenTrack> decode(std::string_view text);
    // The name a damaged file is moved to at `now`.
    static std::string asideName(std::chrono::system_clock::time_point now);

private:
    // The history's files: the file itself, a write's leftover temporary sibling and
    // the set-aside copies. Throws a
    // std::filesystem::filesystem_error when the folder can't be listed.
    std::vector<std::filesystem::path> files() const;
    Loaded readNow();
    // Whether any of the history's files is there (also when the folder can't be listed).
    bool anyOnDisk() const;
    bool forgetNow();

    std::filesystem::path file_;
    FailureNote saving_;  // the keeper's thread only
    WorkerExecutor queue_;
};

}  // namespace korvel::app
