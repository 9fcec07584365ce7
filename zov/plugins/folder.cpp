/*
 * Turns an installed library into a private copy named by its digest, loads that copy through the
 * host, and sweeps out copies nobody needs. `open` goes from the record's id and digest, through
 * reading and hashing the installed file, to writing, linking and rechecking the copy; `clean`
 * lists the copies and removes those neither recorded nor opened. Both hold one process-wide mutex
 * around their file work, so a sweep can't remove a copy between its making and its entry in the
 * set of opened paths.
 */
#include "zov/plugins/folder.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>

#include "korvel-host/load.h"
#include "zov/plugins/plain_file.h"
#include "zov/support/log.h"

namespace zov::plugins {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCopySuffix = ".dylib";
constexpr std::string_view kTempSuffix = ".tmp";

// OPENED: the copies this process has handed to the loader; never shrinks. A plain
// mutex: a holder that throws leaves nothing half-changed behind it.
struct Opened {
    std::mutex mutex;
    std::set<fs::path> paths;  // guarded by mutex
};
Opened OPENED;

std::string failure(const fs::path& path, int error) { return path.string() + ": " + std::strerror(error); }

// The id becomes a folder name and a file name. With neither '/' nor '.' let through, an id such
// as "../x" is refused before any path is built from it.
bool valid_id(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
    }
    return true;
}

// True for an empty text as well: callers check the length themselves.
bool lower_hex(std::string_view text) {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool valid_digest(std::string_view sha256) { return sha256.size() == 64 && lower_hex(sha256); }

// lstat reports a dangling symbolic link as present, so a link in a copy's place is checked and
// unlinked, not taken for a missing file.
bool exists_no_follow(const fs::path& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

// Type, owner and links are checked first, so a file that fails them isn't read and hashed.
Refusal checked(const fs::path& path, std::string_view sha256) {
    if (auto refusal = check_private(path)) return refusal;
    return accept(path, sha256);
}

// Creates each missing folder from the plugin folder down to `folder`, mode 0700.
Refusal make_folders(const fs::path& plugin_folder, const fs::path& relative) {
    // The plugin folder itself must exist. Only the parts below it are made, parent first, as
    // mkdir makes one level at a time: for "loaded/eq" first "loaded", then "loaded/eq".
    fs::path at = plugin_folder;
    for (const fs::path& part : relative) {
        at /= part;
        if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return failure(plugin_folder / relative, errno);
    }
    return std::nullopt;
}

// The copy step: writes `bytes` as a new 0400 file at `temp`, flushed, then links it
// to `target`; a target that exists already counts as linked. The temporary file
// always goes.
Refusal copy(const fs::path& temp, const fs::path& target, const std::string& bytes) {
    ::unlink(temp.c_str());
    // Holds the first error. Once it is set the remaining steps are skipped, except closing the
    // file and unlinking the temporary.
    int error = 0;
    // O_EXCL insists on a new file, hence the unlink of a leftover just before. Mode 0400 doesn't
    // hinder the writes below, since this descriptor is already open for writing.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0400);
    if (fd < 0) {
        error = errno;
    } else {
        std::size_t done = 0;
        while (done < bytes.size() && error == 0) {
            // write may take fewer bytes than asked, so the loop carries on from `done`.
            const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) error = errno;
            else done += static_cast<std::size_t>(put);
        }
        // Flushed before the link, so that `target` gets its name only after the contents were
        // written out.
        if (error == 0 && ::fsync(fd) != 0) error = errno;
        if (::close(fd) != 0 && error == 0) error = errno;
        // link, unlike rename, doesn't replace an existing target. The file has two names until
        // the unlink below, which brings the link count back to the one that check_private
        // demands.
        if (error == 0 && ::link(temp.c_str(), target.c_str()) != 0 && errno != EEXIST) error = errno;
    }
    ::unlink(temp.c_str());
    if (error != 0) return failure(target, error);
    return std::nullopt;
}

// 64 hex digits and ".dylib", 70 characters in all.
bool copy_name(std::string_view name) {
    return name.size() == 64 + kCopySuffix.size() && lower_hex(name.substr(0, 64)) && name.substr(64) == kCopySuffix;
}

// The length test comes first and keeps the index and the subtraction below in range. For a pid of
// 123 the name has 73 characters: the second dot at 65, then 73 - 66 - 4 = 3 digits from 66.
bool temp_name(std::string_view name) {
    if (name.size() < 1 + 64 + 1 + kTempSuffix.size() || name[0] != '.' || !lower_hex(name.substr(1, 64)) ||
        name[65] != '.' || !name.ends_with(kTempSuffix))
        return false;
    for (char c : name.substr(66, name.size() - 66 - kTempSuffix.size()))
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

fs::path folder(const fs::path& data_folder) { return data_folder / "plugins"; }

fs::path load_path(const fs::path& plugin_folder, const InstalledPlugin& record) {
    return plugin_folder / "loaded" / record.id / (record.sha256 + std::string(kCopySuffix));
}

std::variant<std::shared_ptr<korvel_host::Plugin>, std::string> open(const fs::path& plugin_folder,
                                                                     const InstalledPlugin& record) {
    using Answer = std::variant<std::shared_ptr<korvel_host::Plugin>, std::string>;
    if (!valid_id(record.id)) return Answer(std::in_place_index<1>, "bad id");
    if (!valid_digest(record.sha256)) return Answer(std::in_place_index<1>, "bad sha256");
    const fs::path target = load_path(plugin_folder, record);
    {
        std::lock_guard lock(OPENED.mutex);
        // A path opened earlier skips the repair: if it fails the check further down, the load is
        // refused and the file stays as it is.
        if (!OPENED.paths.contains(target)) {
            if (exists_no_follow(target) && checked(target, record.sha256)) {
                // A copy that fails its checks is never loaded: it is made anew.
                if (::unlink(target.c_str()) != 0 && errno != ENOENT)
                    return Answer(std::in_place_index<1>, failure(target, errno));
            }
            if (!exists_no_follow(target)) {
                const fs::path installed = plugin_folder / (record.id + std::string(kCopySuffix));
                const PlainFile read = read_plain(installed, kMaxLibraryBytes);
                if (read.error) return Answer(std::in_place_index<1>, *read.error);
                const std::string& library = read.bytes;
                // The digest belongs to the bytes in memory, the same ones the copy is written
                // from, so a later change of the installed file can't slip into the copy.
                if (read.sha256 != record.sha256)
                    return Answer(std::in_place_index<1>, installed.string() + ": " + kMismatchText);
                if (auto refusal = make_folders(plugin_folder, fs::path("loaded") / record.id))
                    return Answer(std::in_place_index<1>, *refusal);
                // In the target's own folder, since a hard link can't cross file systems. The pid
                // keeps the temporaries of two processes apart.
                const fs::path temp = target.parent_path() / ("." + record.sha256 + "." + std::to_string(::getpid()) +
                                                              std::string(kTempSuffix));
                if (auto refusal = plugins::copy(temp, target, library)) return Answer(std::in_place_index<1>, *refusal);
            }
        }
        if (auto refusal = checked(target, record.sha256)) return Answer(std::in_place_index<1>, *refusal);
        // Recorded before the host is called, so a copy stays in the set even when its load fails.
        OPENED.paths.insert(target);
    }
    // Loading runs after the mutex is released, so it holds up neither `clean` nor another `open`.
    auto loaded = korvel_host::open(target.string(), record.id, record.version, record.sha256);
    if (!loaded) return Answer(std::in_place_index<1>, loaded.error);
    return Answer(std::in_place_index<0>, std::move(*loaded.value));
}

void clean(const fs::path& plugin_folder, const std::vector<InstalledPlugin>& records) {
    std::lock_guard lock(OPENED.mutex);
    std::set<fs::path> keep;
    for (const InstalledPlugin& record : records) keep.insert(load_path(plugin_folder, record));
    const fs::path loaded = plugin_folder / "loaded";
    std::error_code ec;
    // symlink_status doesn't follow links: if "loaded" is missing or is itself a link, nothing is
    // swept.
    if (fs::symlink_status(loaded, ec).type() != fs::file_type::directory) return;
    for (fs::directory_iterator id_it(loaded, ec), end; !ec && id_it != end; id_it.increment(ec)) {
        std::error_code type_ec;
        if (id_it->symlink_status(type_ec).type() != fs::file_type::directory || type_ec) continue;
        const fs::path id_folder = id_it->path();
        std::error_code list_ec;
        for (fs::directory_iterator it(id_folder, list_ec); !list_ec && it != end; it.increment(list_ec)) {
            std::error_code file_ec;
            if (it->symlink_status(file_ec).type() != fs::file_type::regular || file_ec) continue;
            const std::string name = korvel_host::detail::lossy_utf8(it->path().filename().native());
            // Files with names that `open` wouldn't give are left alone, and their folder then
            // stays too, because rmdir fails on a folder that isn't empty.
            if (!copy_name(name) && !temp_name(name)) continue;
            const fs::path path = it->path();
            // Both sets hold only ".dylib" paths, so a temporary always goes. The mutex ensures
            // that no `open` in this process is still writing one.
            if (keep.contains(path) || OPENED.paths.contains(path)) continue;
            if (::unlink(path.c_str()) != 0) log::line("zov: removing " + failure(path, errno));
        }
        ::rmdir(id_folder.c_str());
    }
}

Refusal check_private(const fs::path& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return failure(path, errno);
    const bool ok = S_ISREG(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && st.st_nlink == 1 &&
                    st.st_uid == ::geteuid();
    if (!ok) return path.string() + ": not a private load copy";
    return std::nullopt;
}

Refusal accept(const fs::path& path, std::string_view sha256) {
    const PlainFile read = read_plain(path, kMaxLibraryBytes);
    if (read.error) return *read.error;
    if (read.sha256 != sha256) return path.string() + ": " + kMismatchText;
    return std::nullopt;
}

// Paths are compared as spelled, with no links resolved, so ask with what `load_path` returns.
bool opened(const fs::path& path) {
    std::lock_guard lock(OPENED.mutex);
    return OPENED.paths.contains(path);
}

}  // namespace zov::plugins
