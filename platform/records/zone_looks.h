#pragma once
// What a record folder (and every copy of it) remembers of the zones it looked at, so
// that a look costs what changed in the zone and not what it holds:
// - per file, the stamp it had when it was read (device, inode, size, and the change and
//   modification times to the nanosecond) and the record it held, without its body. A
//   file with the same stamp is not read again; a file changed within `kSettle` of its
//   reading is read again at the next look, since two writes within a file system's
//   timestamp granularity may leave one stamp;
// - per zone, a change watch (inotify) on its folder, made at each full look of another
//   folder than the one watched. The zone is unchanged while the watch told nothing since
//   the last full look, the folder at the zone's path is still the one watched, no file
//   waited to settle, and that look is younger than `kSweep`. A folder on a network or
//   FUSE file system is never taken as unchanged (its watch does not see what other
//   machines write), nor one whose watch could not be made: each look there reads every
//   file's stamp, and only the changed files.
//
// Any thread; the calls of all copies are serialised by one lock.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/records/cloud_record.h"

namespace korvel::platform::records {

// A full look holds this long for a watched folder; past it, the next look reads every
// file's stamp again (and takes back copies whose claimants ended, which no watch tells).
inline constexpr std::chrono::seconds kSweep{60};
inline constexpr std::chrono::seconds kSettle{2};
// Most file names the watch may tell between two looks; past it, the next look is whole.
inline constexpr std::size_t kMostTold = 4096;

class ZoneLooks {
public:
    ZoneLooks() = default;
    ~ZoneLooks();
    ZoneLooks(const ZoneLooks&) = delete;
    ZoneLooks& operator=(const ZoneLooks&) = delete;

    // A full look at the zone's folder begins: what the watch told so far is taken, and
    // the folder is watched anew when it is another one than watched (its files'
    // stamps are then forgotten).
    void begin(const std::filesystem::path& folder);
    // It ended, having read every file it listed (`complete`), or not: files it did not
    // list are forgotten, and a look that did not end whole holds for nothing. With
    // `bounded`, it skipped records past the zone's bound, and no look at what changed
    // follows it. Answers the look's number (`told`), 0 for one that did not end whole.
    std::uint64_t ended(const std::filesystem::path& folder, bool complete, bool bounded = false);
    // Whether nothing in the folder changed since the last look ended (a full one, or one
    // at what changed, `told`).
    bool unchanged(const std::filesystem::path& folder);

    // A look at what changed since the look numbered `after` (a full look, or one of
    // these): the files to read (each told by the watch since, or read last while it
    // settled), and this look's number. None when the watch cannot tell it: `after` is not
    // the last look, the zone was never looked at whole, the watch is not live or missed
    // something, or the last full look is older than `kSweep`; a full look is due.
    struct Told {
        std::uint64_t look = 0;
        std::vector<std::string> files;
    };
    std::optional<Told> told(const std::filesystem::path& folder, std::uint64_t after);
    // Whether the files remembered with a record, and those settling, are at most `most`;
    // when not, no look at what changed is told until a full look.
    bool within(const std::filesystem::path& folder, std::size_t most);

    // The record `file` of the folder holds, none when it holds no record whose name
    // makes `expected` (a record file's or a copy's record file name). With `whole`, the
    // record with its body, read now; otherwise possibly the one remembered, without its
    // body (`whole` false in the answer).
    struct Looked {
        std::optional<CloudRecord> record;
        bool whole = false;
    };
    Looked record(const std::filesystem::path& folder, const std::string& file, const std::string& expected, bool whole);

private:
    struct Stamp {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        std::int64_t mtime = 0;  // nanoseconds
        std::int64_t ctime = 0;
        bool operator==(const Stamp&) const = default;
    };
    struct File {
        Stamp stamp;
        std::optional<CloudRecord> record;  // without its body
        std::uint64_t look = 0;
    };
    struct Zone {
        int watch = -1;  // the inotify descriptor
        dev_t dev = 0;
        ino_t ino = 0;
        bool trusted = false;  // a local file system, whose watch sees every change
        bool told = true;      // the watch told something since the last full look
        // The watch may have missed a change since the last full look (its queue overflowed,
        // it named too many files, the folder itself moved, or it was never made).
        bool lost = true;
        bool bounded = false;  // the last full look skipped records past the zone's bound
        std::set<std::string> named;     // the files the watch told of since the last look
        std::set<std::string> settling;  // files read within `kSettle` of their change
        std::size_t held = 0;            // files remembered with a record
        std::optional<std::chrono::steady_clock::time_point> looked;  // the last full look that ended whole
        std::uint64_t look = 0;
        std::map<std::string, File> files;
    };
    std::mutex lock_;
    std::map<std::string, Zone> zones_;  // by the folder's path

    static Stamp stampOf(const struct stat& info);
    static void forget(Zone& zone, std::map<std::string, File>::iterator at);
    static void drain(Zone& zone);
    static void unwatch(Zone& zone);
};

}  // namespace korvel::platform::records
