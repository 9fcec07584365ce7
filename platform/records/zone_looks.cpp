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

void ZoneLooks::drain(Zone& zone) {
    if (zone.watch < 0) return;
    alignas(struct inotify_event) char events[4096];
    for (;;) {
        const ssize_t n = ::read(zone.watch, events, sizeof events);
        if (n > 0) {
            zone.told = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;  // EAGAIN: nothing more
    }
}

void ZoneLooks::begin(const std::filesystem::path& folder) {
    std::lock_guard guard(lock_);
    Zone& zone = zones_[folder.native()];
    struct stat info {};
    const bool there = ::stat(folder.c_str(), &info) == 0;
    if (!there || zone.watch < 0 || info.st_dev != zone.dev || info.st_ino != zone.ino) {
        unwatch(zone);
        zone.files.clear();
        zone.dev = there ? info.st_dev : 0;
        zone.ino = there ? info.st_ino : 0;
        struct statfs system {};
        zone.trusted = there && ::statfs(folder.c_str(), &system) == 0 && !remote(system.f_type);
        zone.watch = there ? ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC) : -1;
        constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                        IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
        if (zone.watch >= 0 && ::inotify_add_watch(zone.watch, folder.c_str(), kMask) < 0) unwatch(zone);
    }
    drain(zone);
    zone.told = false;
    zone.unsettled = false;
    zone.looked.reset();
    ++zone.look;
}

void ZoneLooks::ended(const std::filesystem::path& folder, bool complete) {
    std::lock_guard guard(lock_);
    auto at = zones_.find(folder.native());
    if (at == zones_.end()) return;
    Zone& zone = at->second;
    if (!complete) {
        zone.looked.reset();
        return;
    }
    std::erase_if(zone.files, [&](const auto& file) { return file.second.look != zone.look; });
    zone.looked = std::chrono::steady_clock::now();
}

bool ZoneLooks::unchanged(const std::filesystem::path& folder) {
    std::lock_guard guard(lock_);
    auto at = zones_.find(folder.native());
    if (at == zones_.end()) return false;
    Zone& zone = at->second;
    if (zone.watch < 0 || !zone.trusted || zone.unsettled || !zone.looked) return false;
    if (std::chrono::steady_clock::now() - *zone.looked >= kSweep) return false;
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || info.st_dev != zone.dev || info.st_ino != zone.ino) return false;
    drain(zone);
    return !zone.told;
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
            known->second.look = zone.look;
            return {known->second.record, false};
        }
    }
    struct stat info {};
    auto text = read_bounded(path, &info);
    if (!text) {
        zone.files.erase(file);
        return {std::nullopt, true};
    }
    auto record = read_record_file(*text);
    if (record && record_file_name(record->name) != expected) record.reset();
    if (settling(info)) {
        zone.unsettled = true;
        zone.files.erase(file);
    } else {
        File& kept = zone.files[file];
        kept.stamp = stampOf(info);
        kept.record = record;
        if (kept.record) kept.record->body.reset();
        kept.look = zone.look;
    }
    return {std::move(record), true};
}

}  // namespace korvel::platform::records
