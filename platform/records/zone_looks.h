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
#include <string>

#include "platform/records/cloud_record.h"

namespace korvel::platform::records {

// A full look holds this long for a watched folder; past it, the next look reads every
// file's stamp again (and takes back copies whose claimants ended, which no watch tells).
inline constexpr std::chrono::seconds kSweep{60};
inline constexpr std::chrono::seconds kSettle{2};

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
    // list are forgotten, and a look that did not end whole holds for nothing.
    void ended(const std::filesystem::path& folder, bool complete);
    // Whether nothing in the folder changed since the last full look ended.
    bool unchanged(const std::filesystem::path& folder);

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
        bool unsettled = true; // a file of the last look waits to settle
        std::optional<std::chrono::steady_clock::time_point> looked;  // the last full look that ended whole
        std::uint64_t look = 0;
        std::map<std::string, File> files;
    };
    std::mutex lock_;
    std::map<std::string, Zone> zones_;  // by the folder's path

    static Stamp stampOf(const struct stat& info);
    static void drain(Zone& zone);
    static void unwatch(Zone& zone);
};

}  // namespace korvel::platform::records
