#include "platform/records/record_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <system_error>
#include <thread>

#include "base/whole_file.h"
#include "platform/records/bounded_read.h"
#include "platform/records/record_file.h"
#include "platform/records/zone_looks.h"

namespace korvel::platform::records {

namespace fs = std::filesystem;
using Kind = RecordFolder::Failure::Kind;

namespace {

RecordFolder::Failure failure(Kind kind, std::string text) { return {kind, std::nullopt, std::move(text)}; }
RecordFolder::Failure crowded(const std::string& zone) {
    return {Kind::other, std::nullopt, "the zone " + zone + " holds too many files", true};
}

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

RecordFolder::RecordFolder(fs::path root, std::function<double()> now)
    : root_(std::move(root)), now_(std::move(now)), looks_(std::make_shared<ZoneLooks>()) {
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

std::optional<std::string> RecordFolder::identity() const {
    if (status() != Status::available) return std::nullopt;
    const fs::path file = root_ / ".korvel-folder";
    const auto valid = [](const std::string& id) {
        return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
    };
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (auto text = read_bounded(file)) {
            std::string id = text->substr(0, text->find_first_of("\r\n"));
            return valid(id) ? std::optional(std::move(id)) : std::nullopt;
        }
        if (errno != ENOENT) return std::nullopt;
        // Made whole under a temporary name and linked in only where no file is: of two
        // programs making it at once, one id stays.
        const std::string id = new_tag();
        const fs::path made = root_ / (".korvel-folder.tmp-" + std::to_string(::getpid()));
        WholeFileOptions options;
        options.own_temporary = true;
        if (write_whole_file(made, id + "\n", options)) return std::nullopt;
        const bool linked = ::link(made.c_str(), file.c_str()) == 0;
        ::unlink(made.c_str());
        if (linked) {
            (void)flush_folder_of(file);
            return id;
        }
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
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

namespace {

bool copy_name(const std::string& file) {
    return file.find('/') == std::string::npos && zone_file(file).kind == ZoneFile::Kind::conflictCopy;
}

// Who claims here: this machine, this boot and this process, as
// "<machine>-<boot>-<pid>" (the first 8 hex digits of the machine's and the boot's ids).
std::string first_hex(const char* file) {
    // Read by a plain read: a file of /proc tells no size.
    char text[64] = {};
    const int fd = ::open(file, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0) {
        (void)!::read(fd, text, sizeof text - 1);
        ::close(fd);
    }
    std::string id;
    for (char c : std::string_view(text))
        if (std::isxdigit(static_cast<unsigned char>(c)) && id.size() < 8) id.push_back(c);
    return id.size() == 8 ? id : "00000000";
}

const std::string& machine() {
    static const std::string id = first_hex("/etc/machine-id");
    return id;
}

const std::string& boot() {
    static const std::string id = first_hex("/proc/sys/kernel/random/boot_id");
    return id;
}

std::string claimant() { return machine() + "-" + boot() + "-" + std::to_string(::getpid()); }

constexpr std::string_view kClaimed = ".claimed-";

// A claimed copy's name: hidden, so every fetch passes it over as a working file, and
// naming its claimant.
std::string claimed_name(const std::string& file) { return "." + file + std::string(kClaimed) + claimant(); }

// The copy's own file name and its claimant, of a claimed copy's name.
std::optional<std::pair<std::string, std::string>> claimed_parts(const std::string& claimed) {
    const auto at = claimed.rfind(kClaimed);
    if (claimed.size() < 2 || claimed.front() != '.' || at == std::string::npos || at < 2) return std::nullopt;
    std::string file = claimed.substr(1, at - 1);
    if (!copy_name(file)) return std::nullopt;
    return std::pair{std::move(file), claimed.substr(at + kClaimed.size())};
}

bool claimed_copy(const std::string& claimed) { return claimed_parts(claimed).has_value(); }

// Whether the claimant of a claim is gone: a process of this machine and boot that no
// longer runs, or of an earlier boot. A claim of another machine is its own to end.
bool claimant_gone(const std::string& who) {
    const auto first = who.find('-');
    const auto second = first == std::string::npos ? std::string::npos : who.find('-', first + 1);
    if (second == std::string::npos) return false;
    if (who.substr(0, first) != machine()) return false;
    if (who.substr(first + 1, second - first - 1) != boot()) return true;
    char* end = nullptr;
    const long pid = std::strtol(who.c_str() + second + 1, &end, 10);
    if (end == who.c_str() + second + 1 || *end != '\0' || pid <= 0) return false;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

namespace {

// The files of a zone a fetch reads, as its listing found them.
struct Listing {
    std::vector<std::pair<std::string, ZoneFile>> names;
    std::vector<std::pair<std::string, std::string>> left_claimed;  // (claimed name, the copy's name)
    std::size_t strays = 0;
};

// Lists the zone's record files and conflict copies whose record files begin with
// `file_prefix`, and the copies whose claimant is gone; refuses a zone over the bounds
// before a file is read. `error` gets a failure of the listing.
std::variant<Listing, RecordFolder::Failure> list_zone(const fs::path& folder, const std::string& zone,
                                                        const std::string& file_prefix, std::error_code& error) {
    Listing listing;
    std::size_t entries = 0, ours = 0;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (++entries > kMaxZoneEntries) return crowded(zone);
        std::string file_name = it->path().filename().string();
        ZoneFile kind = zone_file(file_name);
        if (kind.kind == ZoneFile::Kind::other) {
            ++listing.strays;
            continue;
        }
        if (++ours > kMaxZoneFiles) return crowded(zone);
        if (auto parts = claimed_parts(file_name); parts && claimant_gone(parts->second)) {
            listing.left_claimed.emplace_back(file_name, parts->first);
            continue;
        }
        // A claim in the form of earlier versions, which names no claimant: taken back
        // (keeping a copy twice makes the one preset twice over).
        if (constexpr std::string_view kOld = ".claimed"; file_name.size() > 1 + kOld.size() && file_name.front() == '.' &&
                                                          file_name.ends_with(kOld)) {
            std::string copy = file_name.substr(1, file_name.size() - 1 - kOld.size());
            if (copy_name(copy)) {
                listing.left_claimed.emplace_back(file_name, std::move(copy));
                continue;
            }
        }
        if (kind.kind != ZoneFile::Kind::record && kind.kind != ZoneFile::Kind::conflictCopy) continue;
        if (!(kind.kind == ZoneFile::Kind::conflictCopy ? kind.record_file : file_name).starts_with(file_prefix)) continue;
        listing.names.emplace_back(std::move(file_name), std::move(kind));
    }
    return listing;
}

// The records of `since` that the fetch did not see: deletions, but for files that are
// there and do not read.
void find_deletions(const fs::path& folder, const RecordFolder::Seen& since, RecordFolder::Changes& changes) {
    std::error_code error;
    for (const auto& [name, seen] : since) {
        if (changes.seen.contains(name)) continue;
        const auto file_name = record_file_name(name);
        if (file_name && fs::exists(fs::symlink_status(folder / *file_name, error))) {
            changes.seen[name] = seen;
            continue;
        }
        changes.deletions.emplace_back(name, seen.second);
    }
}

}  // namespace

std::variant<RecordFolder::Changes, RecordFolder::Failure> RecordFolder::fetch(const std::string& zone,
                                                                              const Seen& since,
                                                                              std::string_view prefix) const {
    if (!valid_zone(zone)) return failure(Kind::other, "not a zone name");
    const fs::path folder = root_ / zone;
    if (!is_folder(folder)) return failure(Kind::zoneNotFound, "no zone " + zone);
    // A look at the whole zone is remembered: the next one reads only what changed, and
    // may tell that nothing did (`unchanged`).
    const bool whole = prefix.empty();
    if (whole) looks_->begin(folder);
    // Record files of names that begin with `prefix` begin with its file name's start.
    std::string file_prefix;
    if (!prefix.empty()) {
        const auto named = record_file_name(prefix);
        if (!named) return failure(Kind::other, "not a record name prefix");
        file_prefix = named->substr(0, named->size() - std::string_view(".record").size());
    }
    // The names first, so that a zone over the bound is refused before a file is read.
    std::error_code error;
    auto listed = list_zone(folder, zone, file_prefix, error);
    if (auto* refused = std::get_if<Failure>(&listed)) return std::move(*refused);
    Listing& listing = std::get<Listing>(listed);
    if (error) {
        if (whole) looks_->ended(folder, false);
        return failure(Kind::other, "reading the zone " + zone + ": " + error.message());
    }
    // A copy claimed by a process that ended before it kept or put back the copy (a
    // crash between the two) comes back into sight, for this fetch to answer.
    for (auto& [claimed, file] : listing.left_claimed)
        if (::renameat2(AT_FDCWD, (folder / claimed).c_str(), AT_FDCWD, (folder / file).c_str(), RENAME_NOREPLACE) == 0)
            listing.names.emplace_back(file, zone_file(file));
    Changes changes;
    if (whole) changes.strays = listing.strays;
    const bool bounded = read_records(folder, since, listing.names, changes);
    find_deletions(folder, since, changes);
    if (whole) changes.look = looks_->ended(folder, true, bounded);
    return changes;
}

bool RecordFolder::read_records(const fs::path& folder, const Seen& since,
                                std::vector<std::pair<std::string, ZoneFile>>& names, Changes& changes) const {
    const double latest = now_() + kFutureMargin;
    // At most `kMaxZoneRecords` records are taken; files that do not read as records
    // (junk) cost nothing of that bound, and records past it are skipped, never refusing
    // the others.
    std::size_t taken = 0;
    bool bounded = false;
    for (auto& [file_name, kind] : names) {
        const bool copy = kind.kind == ZoneFile::Kind::conflictCopy;
        if (taken >= kMaxZoneRecords) {
            ++changes.skipped;
            bounded = true;
            continue;
        }
        // Read only when its file changed since the last look, or when its body is
        // wanted: a copy's, and a record's that changed against `since`.
        const std::string& expected = copy ? kind.record_file : file_name;
        auto looked = looks_->record(folder, file_name, expected, copy);
        if (looked.record && !looked.whole) {
            auto known = since.find(looked.record->name);
            if (known == since.end() || known->second.first != *looked.record->tag)
                looked = looks_->record(folder, file_name, expected, true);
        }
        auto& record = looked.record;
        if (!record || (record->modified && *record->modified > latest)) {
            ++changes.skipped;
            continue;
        }
        ++taken;
        if (copy) {
            changes.conflicts.push_back({std::move(file_name), std::move(*record)});
            continue;
        }
        changes.seen[record->name] = {*record->tag, record->type};
        auto known = since.find(record->name);
        if (known == since.end() || known->second.first != *record->tag) changes.records.push_back(std::move(*record));
    }
    return bounded;
}

bool RecordFolder::unchanged(const std::string& zone) const { return valid_zone(zone) && looks_->unchanged(root_ / zone); }

std::optional<RecordFolder::Delta> RecordFolder::fetch_changes(const std::string& zone, std::uint64_t after,
                                                               const std::vector<std::string>& again) const {
    if (!valid_zone(zone)) return std::nullopt;
    const fs::path folder = root_ / zone;
    auto told = looks_->told(folder, after);
    if (!told) return std::nullopt;
    std::set<std::string> files(told->files.begin(), told->files.end());
    for (const auto& name : again)
        if (auto file = record_file_name(name)) files.insert(std::move(*file));
    const double latest = now_() + kFutureMargin;
    Delta delta;
    delta.look = told->look;
    for (const auto& file_name : files) {
        const ZoneFile kind = zone_file(file_name);
        const bool copy = kind.kind == ZoneFile::Kind::conflictCopy;
        if (file_name.find('/') != std::string::npos || (kind.kind != ZoneFile::Kind::record && !copy)) continue;
        auto looked = looks_->record(folder, file_name, copy ? kind.record_file : file_name, true);
        auto& record = looked.record;
        if (!record) {
            // Gone only when the folder says so: a file it cannot tell of is kept.
            struct stat info {};
            const bool there = ::lstat((folder / file_name).c_str(), &info) == 0 || errno != ENOENT;
            if (!there && !copy)
                if (auto name = record_name_of(file_name)) delta.gone.push_back(std::move(*name));
            if (there) ++delta.skipped;
            continue;
        }
        if (record->modified && *record->modified > latest) {
            ++delta.skipped;
            continue;
        }
        if (copy)
            delta.conflicts.push_back({file_name, std::move(*record)});
        else
            delta.records.push_back(std::move(*record));
    }
    // Past the zone's bound the whole look chooses which records it takes.
    if (!looks_->within(folder, kMaxZoneRecords)) return std::nullopt;
    return delta;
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
