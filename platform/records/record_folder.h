#pragma once
// The record folder: a cloud database of our own for the user's machines, kept as plain
// files so that any file-sync service the user runs carries it between them. A zone is a
// folder; a record is one file written whole; every saved version gets a new change tag.
// A save names the tag it was based on, and is refused when the record moved on since
// (or vanished); a fetch answers what changed against the tags the caller saw last.
// Two instances over one folder behave as two machines sharing a zone.
//
// Any thread, though never the main thread of a program with a window: a call reads
// files that anything else may put there and may wait for the zone's lock. One instance
// may be used by one thread at a time. Saves and removals of one zone take the zone's
// lock file, so instances over one folder never interleave a check and its write; a
// lock held longer than `kLockWait` fails the call rather than waiting on.
//
// Nothing in the folder can hold a caller: files are opened without following links and
// without waiting (a FIFO named like a record is passed over), a zone is counted before
// any of its files is read, and a record dated further ahead than `kFutureMargin` is not
// taken (no later edit could ever win over it).
//
// A fetch of the whole zone reads only the files whose stamps changed since the last one
// (zone_looks.h), so a look that finds nothing parses no record file; a fetch of the
// changes (`fetch_changes`) lists nothing and reads only the files the change watch named.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/records/cloud_record.h"

namespace korvel::platform::records {

class ZoneLooks;
struct ZoneFile;

// Most records a fetch takes of one zone.
inline constexpr std::size_t kMaxZoneRecords = 10000;
// Most of its own files (records, copies, partial writes) one zone may hold before a
// fetch refuses it.
inline constexpr std::size_t kMaxZoneFiles = 4 * kMaxZoneRecords;
// Most entries of any kind a fetch lists in one zone: files that are none of korvel's
// (strays a user or another program left there) are passed over by their names alone, up
// to this many.
inline constexpr std::size_t kMaxZoneEntries = 25 * kMaxZoneFiles;
// Longest wait for the zone's lock; how far past now a record's time may lie, in seconds.
inline constexpr std::chrono::milliseconds kLockWait{2000};
inline constexpr double kFutureMargin = 86400;
class RecordFolder {
public:
    enum class Status { available, noAccount, couldNotDetermine };

    // Why a fetch, save or removal failed: the record moved on since the tag the save
    // named (with the folder's version when it could be read), the zone is not there,
    // the record the save was based on is gone, or anything else (the system's words).
    struct Failure {
        enum class Kind { changed, zoneNotFound, unknownItem, other } kind = Kind::other;
        std::optional<CloudRecord> server;
        std::string text;
        bool crowded = false;  // the zone holds more files than a fetch lists
    };

    // What a fetch saw of a record last: its tag and type, by record name.
    using Seen = std::map<std::string, std::pair<std::string, std::string>>;
    // A file-sync service's conflict copy of a record file: the copy's file name and the
    // record it holds (the record the copy's name points at).
    struct ConflictCopy {
        std::string file;
        CloudRecord record;
    };
    struct Changes {
        std::vector<CloudRecord> records;                               // new or changed, by name
        std::vector<std::pair<std::string, std::string>> deletions;     // (name, type) gone since
        Seen seen;                                                      // for the next fetch
        std::vector<ConflictCopy> conflicts;                            // readable copies, by file name
        std::size_t skipped = 0;  // files that are not records of this zone, too large, or dated ahead
        std::size_t strays = 0;   // of a look at the whole zone: files none of korvel's, passed over unread
        // The number of this look of the whole zone, for `fetch_changes`; 0 for a look at
        // part of it, or one that did not end whole.
        std::uint64_t look = 0;
    };
    // What changed in the zone since a look, as its change watch told it: each record whose
    // file changed as it is now (with its body; the caller tells which are new to it), the
    // names of records whose files went, and the conflict copies that came.
    struct Delta {
        std::uint64_t look = 0;  // this look's number, for the next call
        std::vector<CloudRecord> records;
        std::vector<std::string> gone;
        std::vector<ConflictCopy> conflicts;
        std::size_t skipped = 0;  // files changed that do not read as records, or dated ahead
    };

    // `now`: the records' time (seconds since 2001-01-01 00:00:00 UTC); the system clock
    // when not given.
    explicit RecordFolder(std::filesystem::path root, std::function<double()> now = {});

    // Available while the folder exists and may be written; no account when it is not
    // there (a sync service not set up, a drive not mounted).
    Status status() const;

    // The shared folder's own identity, which stays with it wherever it is carried and
    // tells it from another folder put at its path: the id its file ".korvel-folder"
    // holds, made (128 random bits in hex) when there is none. None when the folder is
    // not there, or the file can neither be read nor made.
    std::optional<std::string> identity() const;

    // 1 to 100 ASCII letters, digits, '-', '_' and '.', not beginning with '.'.
    static bool valid_zone(std::string_view zone);

    // Makes the zone's folder (an existing one is fine).
    std::optional<Failure> save_zone(const std::string& zone);
    // The records of the zone that are new or changed against `since`, and the names of
    // `since` that are gone; with a `prefix`, only records whose names begin with it (the
    // others are not even read). A missing zone is `zoneNotFound`, never a deletion of
    // all. At most `kMaxZoneRecords` records are taken: files that do not read as records
    // are skipped without counting, and records past the bound are skipped (and never
    // counted as deletions). A copy whose claimant ended without keeping or putting it
    // back (a process of this machine gone, or of an earlier boot) comes back first.
    std::variant<Changes, Failure> fetch(const std::string& zone, const Seen& since, std::string_view prefix = {}) const;
    // Whether nothing in the zone changed since the last fetch of the whole zone (no
    // `prefix`), or of its changes, by this folder or a copy of it: true only while the
    // zone's change watch is live and told nothing, and the last fetch of the whole zone is
    // younger than `kSweep` (zone_looks.h). A caller whose `since` is what those fetches
    // answered may then skip the fetch: it would answer nothing new. Costs no read of any
    // record file.
    bool unchanged(const std::string& zone) const;
    // What changed in the zone since the look numbered `after` (`Changes::look`, or an
    // earlier answer's `look`) by this folder or a copy, reading only the files its change
    // watch named since, and those of the records named in `again` (a caller's doubt about
    // them); no listing of the zone. None when the watch cannot tell it (zone_looks.h: not
    // the last look, a watch not live or that missed something, a full look older than
    // `kSweep`, the zone at its bound): a fetch of the whole zone is due. Files that do not
    // read are not answered, as a fetch never takes them for deletions.
    std::optional<Delta> fetch_changes(const std::string& zone, std::uint64_t after, const std::vector<std::string>& again = {}) const;
    // Saves the record as a new version based on its `tag` (none: a new record); answers
    // the record as saved, with its new tag.
    std::variant<CloudRecord, Failure> save(const std::string& zone, CloudRecord record);
    // Removes the record whatever its version; a record that is not there is removed.
    // With `expected`, only the version of that change tag is removed: any other one is
    // refused as `changed` with what the folder holds (a removal based on an old look
    // never takes a newer save with it).
    std::optional<Failure> remove(const std::string& zone, const std::string& name,
                                  const std::optional<std::string>& expected = std::nullopt);

    // A conflict copy that a fetch answered is taken care of by one instance: `claim_copy`
    // moves it out of every fetch's sight (its name names this machine, boot and process,
    // so that a claim a crash left is taken back) and answers the name it has now, or none when
    // another instance claimed it first (or it cannot be moved); `remove_copy` ends the
    // claimed copy once its record is kept elsewhere, `release_copy` puts it back.
    // Refused for a name that is not a conflict copy's.
    std::optional<std::string> claim_copy(const std::string& zone, const std::string& file);
    std::optional<Failure> remove_copy(const std::string& zone, const std::string& claimed);
    std::optional<Failure> release_copy(const std::string& zone, const std::string& claimed, const std::string& file);

private:
    // A fetch's reading of the listed files into `changes`; whether the bound left some out.
    bool read_records(const std::filesystem::path& folder, const Seen& since,
                      std::vector<std::pair<std::string, ZoneFile>>& names, Changes& changes) const;

    std::filesystem::path root_;
    std::function<double()> now_;
    // What fetches of the whole zone saw, shared by every copy of this folder.
    std::shared_ptr<ZoneLooks> looks_;
};

}  // namespace korvel::platform::records
