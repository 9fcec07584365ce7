#include "platform/records/record_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>
#include <thread>

#include "base/whole_file.h"
#include "platform/records/record_file.h"

namespace korvel::platform::records {

namespace fs = std::filesystem;
using Kind = RecordFolder::Failure::Kind;

namespace {

RecordFolder::Failure failure(Kind kind, std::string text) { return {kind, std::nullopt, std::move(text)}; }

std::string system_words(int error) { return std::strerror(error); }

// A new change tag: 128 random bits in hex.
std::string new_tag() {
    static thread_local std::random_device device;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string tag;
    for (int i = 0; i < 4; ++i) {
        std::uint32_t word = device();
        for (int j = 0; j < 8; ++j, word >>= 4) tag += kHex[word & 0xF];
    }
    return tag;
}

// The file's whole content, at most `kMaxRecordFile` bytes, never through a link. None
// with errno ENOENT when it is not there; EFBIG when too large; EINVAL when it is no
// plain file. Opened without waiting, so that a FIFO or a device is told by its
// descriptor's type before anything is read (opening a FIFO otherwise waits for a writer).
std::optional<std::string> read_bounded(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<std::string> text;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        if (static_cast<std::size_t>(info.st_size) > kMaxRecordFile) {
            errno = EFBIG;
        } else {
            std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
            std::size_t got = 0;
            while (got < bytes.size()) {
                const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            bytes.resize(got);
            text = std::move(bytes);
        }
    } else {
        errno = EINVAL;
    }
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return text;
}

// The record a file of the zone holds: none when it is no record, or holds a record
// whose name makes another file name (a copy a sync service made, say).
std::optional<CloudRecord> record_in(const fs::path& file, const std::string& file_name) {
    auto text = read_bounded(file);
    if (!text) return std::nullopt;
    auto record = read_record_file(*text);
    if (!record || record_file_name(record->name) != file_name) return std::nullopt;
    return record;
}

// Holds the zone's lock file while it lives: taken within `kLockWait`, or not at all
// (errno EWOULDBLOCK when another program held it all that time).
class ZoneLock {
public:
    explicit ZoneLock(const fs::path& zone) {
        fd_ = ::open((zone / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
        if (fd_ < 0) return;
        struct stat info {};
        if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
            release(EINVAL);
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + kLockWait;
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
                release(errno);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~ZoneLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    ZoneLock(const ZoneLock&) = delete;
    ZoneLock& operator=(const ZoneLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    void release(int error) {
        ::close(fd_);
        fd_ = -1;
        errno = error;
    }
    int fd_ = -1;
};

std::string lock_words(int error) {
    return error == EWOULDBLOCK ? std::string("another program holds it") : system_words(error);
}

bool is_folder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(fs::symlink_status(path, error));
}

}  // namespace

RecordFolder::RecordFolder(fs::path root, std::function<double()> now) : root_(std::move(root)), now_(std::move(now)) {
    if (!now_)
        now_ = [] {
            // Seconds between 1970-01-01 and 2001-01-01, both UTC.
            constexpr double kReference = 978307200;
            return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() - kReference;
        };
}

RecordFolder::Status RecordFolder::status() const {
    struct stat info {};
    if (::stat(root_.c_str(), &info) != 0) return errno == ENOENT || errno == ENOTDIR ? Status::noAccount : Status::couldNotDetermine;
    if (!S_ISDIR(info.st_mode)) return Status::noAccount;
    return ::access(root_.c_str(), R_OK | W_OK | X_OK) == 0 ? Status::available : Status::couldNotDetermine;
}

bool RecordFolder::valid_zone(std::string_view zone) {
    if (zone.empty() || zone.size() > 100 || zone.front() == '.') return false;
    for (char c : zone)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') return false;
    return true;
}

std::optional<RecordFolder::Failure> RecordFolder::save_zone(const std::string& zone) {
    if (!valid_zone(zone)) return failure(Kind::other, "not a zone name");
    if (status() != Status::available) return failure(Kind::other, "the sync folder " + root_.string() + " is not there");
    if (::mkdir((root_ / zone).c_str(), 0700) != 0 && errno != EEXIST)
        return failure(Kind::other, "making the zone " + zone + ": " + system_words(errno));
    if (!is_folder(root_ / zone)) return failure(Kind::other, "the zone " + zone + " is not a folder");
    return std::nullopt;
}

std::variant<RecordFolder::Changes, RecordFolder::Failure> RecordFolder::fetch(const std::string& zone,
                                                                              const Seen& since) const {
    if (!valid_zone(zone)) return failure(Kind::other, "not a zone name");
    const fs::path folder = root_ / zone;
    if (!is_folder(folder)) return failure(Kind::zoneNotFound, "no zone " + zone);
    // The names first, so that a zone over the bound is refused before a file is read.
    std::vector<std::pair<std::string, ZoneFile>> names;
    std::error_code error;
    std::size_t entries = 0, records = 0;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (++entries > kMaxZoneFiles) return failure(Kind::other, "the zone " + zone + " holds too many files");
        std::string file_name = it->path().filename().string();
        ZoneFile kind = zone_file(file_name);
        if (kind.kind != ZoneFile::Kind::record && kind.kind != ZoneFile::Kind::conflictCopy) continue;
        if (++records > kMaxZoneRecords) return failure(Kind::other, "the zone " + zone + " holds too many records");
        names.emplace_back(std::move(file_name), std::move(kind));
    }
    if (error) return failure(Kind::other, "reading the zone " + zone + ": " + error.message());
    const double latest = now_() + kFutureMargin;
    Changes changes;
    for (auto& [file_name, kind] : names) {
        const bool copy = kind.kind == ZoneFile::Kind::conflictCopy;
        auto record = record_in(folder / file_name, copy ? kind.record_file : file_name);
        if (!record || (record->modified && *record->modified > latest)) {
            ++changes.skipped;
            continue;
        }
        if (copy) {
            changes.conflicts.push_back({std::move(file_name), std::move(*record)});
            continue;
        }
        changes.seen[record->name] = {*record->tag, record->type};
        auto known = since.find(record->name);
        if (known == since.end() || known->second.first != *record->tag) changes.records.push_back(std::move(*record));
    }
    for (const auto& [name, seen] : since)
        if (!changes.seen.contains(name)) {
            // A file that is there but does not read is not taken for a deletion.
            const auto file_name = record_file_name(name);
            if (file_name && fs::exists(fs::symlink_status(folder / *file_name, error))) {
                changes.seen[name] = seen;
                continue;
            }
            changes.deletions.emplace_back(name, seen.second);
        }
    return changes;
}

std::variant<CloudRecord, RecordFolder::Failure> RecordFolder::save(const std::string& zone, CloudRecord record) {
    if (!valid_zone(zone)) return failure(Kind::other, "not a zone name");
    const auto file_name = record_file_name(record.name);
    if (!file_name) return failure(Kind::other, "not a record name");
    const fs::path folder = root_ / zone;
    if (!is_folder(folder)) return failure(Kind::zoneNotFound, "no zone " + zone);
    ZoneLock lock(folder);
    if (!lock.held()) return failure(Kind::other, "locking the zone " + zone + ": " + lock_words(errno));
    const fs::path path = folder / *file_name;
    auto current = read_bounded(path);
    if (current) {
        auto server = read_record_file(*current);
        if (!server || server->name != record.name || server->tag != record.tag)
            return Failure{Kind::changed, server, "the record " + record.name + " changed"};
    } else if (errno != ENOENT) {
        return failure(Kind::other, "reading " + path.string() + ": " + system_words(errno));
    } else if (record.tag) {
        return failure(Kind::unknownItem, "the record " + record.name + " is gone");
    }
    record.tag = new_tag();
    WholeFileOptions options;
    options.own_temporary = true;  // instances over one folder may overlap
    if (auto written = write_whole_file(path, record_file_text(record), options)) return failure(Kind::other, written->text());
    return record;
}

std::optional<RecordFolder::Failure> RecordFolder::remove(const std::string& zone, const std::string& name,
                                                          const std::optional<std::string>& expected) {
    if (!valid_zone(zone)) return failure(Kind::other, "not a zone name");
    const auto file_name = record_file_name(name);
    if (!file_name) return failure(Kind::other, "not a record name");
    const fs::path folder = root_ / zone;
    if (!is_folder(folder)) return failure(Kind::zoneNotFound, "no zone " + zone);
    ZoneLock lock(folder);
    if (!lock.held()) return failure(Kind::other, "locking the zone " + zone + ": " + lock_words(errno));
    if (expected) {
        auto current = read_bounded(folder / *file_name);
        if (current) {
            auto server = read_record_file(*current);
            if (!server || server->name != name || server->tag != *expected)
                return Failure{Kind::changed, server, "the record " + name + " changed"};
        } else if (errno != ENOENT) {
            return failure(Kind::other, "reading " + name + ": " + system_words(errno));
        }
    }
    if (::unlink((folder / *file_name).c_str()) != 0 && errno != ENOENT)
        return failure(Kind::other, "removing " + name + ": " + system_words(errno));
    if (auto flushed = flush_folder_of(folder / *file_name)) return failure(Kind::other, *flushed);
    return std::nullopt;
}

namespace {

bool copy_name(const std::string& file) {
    return file.find('/') == std::string::npos && zone_file(file).kind == ZoneFile::Kind::conflictCopy;
}

// A claimed copy's name: hidden, so every fetch passes it over as a working file.
std::string claimed_name(const std::string& file) { return "." + file + ".claimed"; }

bool claimed_copy(const std::string& claimed) {
    constexpr std::string_view kEnd = ".claimed";
    return claimed.size() > 1 + kEnd.size() && claimed.front() == '.' && claimed.ends_with(kEnd) &&
           copy_name(claimed.substr(1, claimed.size() - 1 - kEnd.size()));
}

}  // namespace

std::optional<std::string> RecordFolder::claim_copy(const std::string& zone, const std::string& file) {
    if (!valid_zone(zone) || !copy_name(file)) return std::nullopt;
    const fs::path folder = root_ / zone;
    const std::string claimed = claimed_name(file);
    // Atomic within the folder: of instances claiming at once, one finds the copy.
    if (::renameat2(AT_FDCWD, (folder / file).c_str(), AT_FDCWD, (folder / claimed).c_str(), RENAME_NOREPLACE) != 0)
        return std::nullopt;
    return claimed;
}

std::optional<RecordFolder::Failure> RecordFolder::remove_copy(const std::string& zone, const std::string& claimed) {
    if (!valid_zone(zone) || !claimed_copy(claimed)) return failure(Kind::other, "not a claimed conflict copy");
    if (::unlink((root_ / zone / claimed).c_str()) != 0 && errno != ENOENT)
        return failure(Kind::other, "removing " + claimed + ": " + system_words(errno));
    return std::nullopt;
}

std::optional<RecordFolder::Failure> RecordFolder::release_copy(const std::string& zone, const std::string& claimed,
                                                                const std::string& file) {
    if (!valid_zone(zone) || !claimed_copy(claimed) || claimed != claimed_name(file))
        return failure(Kind::other, "not a claimed conflict copy");
    if (::rename((root_ / zone / claimed).c_str(), (root_ / zone / file).c_str()) != 0)
        return failure(Kind::other, "putting back " + file + ": " + system_words(errno));
    return std::nullopt;
}

}  // namespace korvel::platform::records
