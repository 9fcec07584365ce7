/*
 * Remembers, for each zone folder, what every file held when it was read, and pairs that with an
 * inotify watch to decide what must be read again. A full look runs `begin`, then `record` for the
 * listed files, then `ended`; after it, `told` hands out the changed names for `record` to read,
 * and `unchanged` answers without reading files. The look number ties these together: it marks the
 * files a look met and shows whether a caller's last look is still the latest. Every public call
 * takes the one lock, and the private helpers rely on it being held.
 */
#include "platform/records/zone_looks.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

#include "platform/records/bounded_read.h"
#include "platform/records/record_file.h"

namespace korvel::platform::records {

namespace {

// File systems whose change watch sees only what this machine writes.
bool remote(long type) {
    // Where `long` has 32 bits, a type such as 0xFF534D42 arrives negative; the cast lets it match
    // its case.
    switch (static_cast<unsigned long>(type)) {
        case 0x6969:       // NFS
        case 0x517B:       // SMB
        case 0xFF534D42:   // CIFS
        case 0xFE534D42:   // SMB2
        case 0x65735546:   // FUSE
        case 0x01021997:   // 9P
        case 0x00C36400:   // Ceph
        case 0x564C:       // NCP
        case 0x7461636F:   // OCFS2
        case 0x47504653:   // GPFS
        case 0x013111A8:   // IBRIX
        case 0x0BD00BD0:   // Lustre
        case 0x19830326:   // FhGFS
        case 0xAAD7AAEA:   // PanFS
        case 0x5346414F:   // AFS
            return true;
        default:
            return false;
    }
}

std::int64_t nanoseconds(const struct timespec& at) { return std::int64_t(at.tv_sec) * 1000000000 + at.tv_nsec; }

// Changed within `kSettle` of now (or dated ahead of the clock).
bool settling(const struct stat& info) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The later time counts, since a program can set a file's modification time back while the
    // change time still moves. A change 1.5 s ago is under the 2 s of `kSettle` and settles; a
    // time ahead gives a negative age and does too.
    const std::int64_t latest = std::max(nanoseconds(info.st_mtim), nanoseconds(info.st_ctim));
    return nanoseconds(now) - latest < std::chrono::nanoseconds(kSettle).count();
}

}  // namespace

ZoneLooks::~ZoneLooks() {
    for (auto& [folder, zone] : zones_) unwatch(zone);
}

ZoneLooks::Stamp ZoneLooks::stampOf(const struct stat& info) {
    return {info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

void ZoneLooks::unwatch(Zone& zone) {
    if (zone.watch >= 0) ::close(zone.watch);
    zone.watch = -1;
}

// Keeps `held` equal to the number of entries with a record. The iterator is dead afterwards, so a
// loop must step past it first.
void ZoneLooks::forget(Zone& zone, std::map<std::string, File>::iterator at) {
    if (at->second.record) --zone.held;
    zone.files.erase(at);
}

void ZoneLooks::drain(Zone& zone) {
    if (zone.watch < 0) return;
    // Events are read in place, hence the alignment. The kernel returns whole events, each a
    // header and `len` bytes of padded name: 16 + 16 moves `at` by 32.
    alignas(struct inotify_event) char events[4096];
    for (;;) {
        const ssize_t n = ::read(zone.watch, events, sizeof events);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EAGAIN: nothing more
        zone.told = true;
        for (ssize_t at = 0; at + ssize_t(sizeof(struct inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(events + at);
            at += ssize_t(sizeof(struct inotify_event)) + event->len;
            if (event->mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
                zone.lost = true;
            } else if (event->len > 0 && !zone.lost) {
                // An event about the folder itself carries no name: it sets `told` but names
                // nothing. Repeated writes to one file count once against `kMostTold`.
                zone.named.insert(std::string(event->name));  // padded with NULs
                if (zone.named.size() > kMostTold) zone.lost = true;
            }
        }
        // An incomplete list of names is useless, so it goes; reading continues so that the queue
        // still empties.
        if (zone.lost) zone.named.clear();
    }
}

void ZoneLooks::begin(const std::filesystem::path& folder) {
    std::lock_guard guard(lock_);
    Zone& zone = zones_[folder.native()];
    struct stat info {};
    const bool there = ::stat(folder.c_str(), &info) == 0;
    // The path may now lead to another folder, whose files must not be matched against the old
    // stamps.
    if (!there || zone.watch < 0 || info.st_dev != zone.dev || info.st_ino != zone.ino) {
        unwatch(zone);
        zone.files.clear();
        zone.held = 0;
        zone.dev = there ? info.st_dev : 0;
        zone.ino = there ? info.st_ino : 0;
        struct statfs system {};
        zone.trusted = there && ::statfs(folder.c_str(), &system) == 0 && !remote(system.f_type);
        zone.watch = there ? ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC) : -1;
        constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                        IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
        if (zone.watch >= 0 && ::inotify_add_watch(zone.watch, folder.c_str(), kMask) < 0) unwatch(zone);
    }
    // The watch exists before the caller reads any file, so a change during the look stays queued
    // and is told afterwards: perhaps read twice, but not missed.
    drain(zone);
    // Everything is read now: what the watch told so far is no news to the next look.
    zone.told = false;
    zone.lost = zone.watch < 0;
    zone.named.clear();
    zone.settling.clear();
    // Until `ended` sets it again, `unchanged` answers false and `told` none, so an abandoned look
    // vouches for nothing.
    zone.looked.reset();
    ++zone.look;
}

std::uint64_t ZoneLooks::ended(const std::filesystem::path& folder, bool complete, bool bounded) {
    std::lock_guard guard(lock_);
    auto at = zones_.find(folder.native());
    if (at == zones_.end()) return 0;
    Zone& zone = at->second;
    // Files without this look's number may simply not have been reached, so none are forgotten
    // here.
    if (!complete) {
        zone.looked.reset();
        return 0;
    }
    // In look 7, a file still marked 6 was not met and is dropped.
    for (auto file = zone.files.begin(); file != zone.files.end();)
        if (file->second.look != zone.look)
            forget(zone, file++);
        else
            ++file;
    zone.bounded = bounded;
    zone.looked = std::chrono::steady_clock::now();
    return zone.look;
}

bool ZoneLooks::unchanged(const std::filesystem::path& folder) {
    std::lock_guard guard(lock_);
    auto at = zones_.find(folder.native());
    if (at == zones_.end()) return false;
    Zone& zone = at->second;
    if (zone.watch < 0 || !zone.trusted || !zone.settling.empty() || !zone.looked) return false;
    if (std::chrono::steady_clock::now() - *zone.looked >= kSweep) return false;
    // The watch follows the folder and not its path: moving a parent directory puts another folder
    // here without any event.
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || info.st_dev != zone.dev || info.st_ino != zone.ino) return false;
    drain(zone);
    // `told` stays set until `begin` or the method `told` takes the news, so asking again still
    // answers false.
    return !zone.told;
}

std::optional<ZoneLooks::Told> ZoneLooks::told(const std::filesystem::path& folder, std::uint64_t after) {
    std::lock_guard guard(lock_);
    auto at = zones_.find(folder.native());
    if (at == zones_.end()) return std::nullopt;
    Zone& zone = at->second;
    // Names are handed out once. If two copies both stand at look 5, the first gets look 6 and the
    // second, still asking after 5, needs a full look.
    if (zone.watch < 0 || !zone.trusted || !zone.looked || zone.bounded || after != zone.look) return std::nullopt;
    if (std::chrono::steady_clock::now() - *zone.looked >= kSweep) return std::nullopt;
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || info.st_dev != zone.dev || info.st_ino != zone.ino) return std::nullopt;
    drain(zone);
    if (zone.lost) return std::nullopt;
    Told told;
    told.files.assign(zone.named.begin(), zone.named.end());
    // Read again until they settle; `record` keeps those that still do.
    for (const auto& file : zone.settling)
        if (!zone.named.contains(file)) told.files.push_back(file);
    zone.named.clear();
    zone.settling.clear();
    zone.told = false;
    told.look = ++zone.look;
    return told;
}

bool ZoneLooks::within(const std::filesystem::path& folder, std::size_t most) {
    std::lock_guard guard(lock_);
    auto at = zones_.find(folder.native());
    if (at == zones_.end()) return false;
    Zone& zone = at->second;
    // A settling file has no entry in `files`, so nothing is counted twice.
    if (zone.held + zone.settling.size() <= most) return true;
    zone.lost = true;
    zone.named.clear();
    return false;
}

ZoneLooks::Looked ZoneLooks::record(const std::filesystem::path& folder, const std::string& file,
                                    const std::string& expected, bool whole) {
    const std::string path = folder.native() + "/" + file;
    std::lock_guard guard(lock_);
    Zone& zone = zones_[folder.native()];
    if (!whole) {
        struct stat info {};
        auto known = zone.files.find(file);
        if (known != zone.files.end() && ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            known->second.stamp == stampOf(info)) {
            // Marks the file as met, or `ended` would forget it. A remembered absence of a record
            // is answered the same way, without a read.
            known->second.look = zone.look;
            return {known->second.record, false};
        }
    }
    struct stat info {};
    auto text = read_bounded(path, &info);
    auto known = zone.files.find(file);
    if (!text) {
        // A file that can't be read stops settling; otherwise it would keep `unchanged` false.
        zone.settling.erase(file);
        if (known != zone.files.end()) forget(zone, known);
        return {std::nullopt, true};
    }
    auto record = read_record_file(*text);
    if (record && record_file_name(record->name) != expected) record.reset();
    // With no stamp kept, the next look can't match this file and has to read it; its record is
    // still answered now.
    if (settling(info)) {
        zone.settling.insert(file);
        if (known != zone.files.end()) forget(zone, known);
    } else {
        zone.settling.erase(file);
        File& kept = known != zone.files.end() ? known->second : zone.files[file];
        // The old record leaves the count before the new one enters: with 5 held, replacing a
        // record by none gives 4, by another 5.
        if (kept.record) --zone.held;
        kept.stamp = stampOf(info);
        kept.record = record;
        if (kept.record) {
            // Only the remembered copy loses its body; the record answered below keeps it.
            kept.record->body.reset();
            ++zone.held;
        }
        kept.look = zone.look;
    }
    return {std::move(record), true};
}

}  // namespace korvel::platform::records
