#include "base/whole_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/closing_later.h"

namespace korvel {

namespace {

std::atomic<std::uint64_t> TEMPORARIES{0};

std::string words(int error) { return std::strerror(error); }

// The error a test's hook gives the step, or 0.
int step(const char* name) { return korvel_whole_file_step ? korvel_whole_file_step(name) : 0; }

std::string own_suffix() { return ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(TEMPORARIES.fetch_add(1)); }

// The folder's flush; the system's error number, or 0.
int flush_folder(const std::filesystem::path& path) {
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int error = ::fsync(fd) != 0 ? errno : 0;
    ::close(fd);
    return error;
}

// A write of many megabytes is handed to the disk in steps of this many bytes as it
// goes, so that the disk works while the rest is written and the flush at the end waits
// for the last step only, not for the whole file to start.
constexpr std::size_t kDiskStep = std::size_t{1} << 20;

// Writes every piece in order into an empty file, and with `to_disk` hands each step
// written to the disk before the next (the flush still follows); the system's error
// number, or 0.
int write_pieces(int fd, std::span<const std::string_view> pieces, bool to_disk) {
    static const off_t page = ::sysconf(_SC_PAGESIZE);
    std::vector<iovec> buffers;
    for (std::string_view piece : pieces)
        if (!piece.empty()) buffers.push_back(iovec{const_cast<char*>(piece.data()), piece.size()});
    std::size_t first = 0;
    off_t offset = 0;
    off_t handed = 0;  // what was handed to the disk so far, whole pages from the start
    while (first < buffers.size()) {
        // At most a step: the buffers it reaches, the last cut where the step ends.
        std::size_t count = 0, bytes = 0;
        while (first + count < buffers.size() && count < IOV_MAX && bytes < kDiskStep)
            bytes += buffers[first + count++].iov_len;
        iovec& last = buffers[first + count - 1];
        const std::size_t last_length = last.iov_len;
        if (bytes > kDiskStep) last.iov_len -= bytes - kDiskStep;
        const ssize_t n = ::pwritev(fd, buffers.data() + first, static_cast<int>(count), offset);
        last.iov_len = last_length;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        offset += n;
        for (auto left = static_cast<std::size_t>(n); left > 0;) {
            iovec& buffer = buffers[first];
            const std::size_t taken = std::min(left, buffer.iov_len);
            buffer.iov_base = static_cast<char*>(buffer.iov_base) + taken;
            buffer.iov_len -= taken;
            left -= taken;
            if (buffer.iov_len == 0) ++first;
        }
        // Only a start: whether the pages reach the disk is the flush's to tell, so a
        // failure here is left to it.
        const off_t whole = offset / page * page;
        if (to_disk && first < buffers.size() && whole > handed) {
            (void)::sync_file_range(fd, handed, whole - handed, SYNC_FILE_RANGE_WRITE);
            handed = whole;
        }
    }
    return 0;
}

// A descriptor of the file at `backup` when the backup's rename is what frees it (a
// regular file of one name), else -1. Opened without waiting, as nothing else there is
// opened at all.
int replaced_by_rename(const std::filesystem::path& backup) {
    struct stat seen {};
    if (::lstat(backup.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode) || seen.st_nlink != 1) return -1;
    const int fd = ::open(backup.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_ino != seen.st_ino || opened.st_dev != seen.st_dev) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::filesystem::path with_suffix(const std::filesystem::path& path, const std::string& suffix) {
    std::filesystem::path out = path;
    out += suffix;
    return out;
}

}  // namespace

std::optional<std::string> flush_folder_of(const std::filesystem::path& path) {
    if (const int error = flush_folder(path)) return words(error);
    return std::nullopt;
}

std::optional<WholeFileFailure> write_whole_file(const std::filesystem::path& path, std::string_view bytes,
                                                 const WholeFileOptions& options) {
    return write_whole_file(path, std::span<const std::string_view>(&bytes, 1), options);
}

std::optional<WholeFileFailure> write_whole_file(const std::filesystem::path& path,
                                                 std::span<const std::string_view> pieces,
                                                 const WholeFileOptions& options) {
    const std::filesystem::path temporary = with_suffix(path, options.own_temporary ? own_suffix() : ".tmp");
    auto failed = [&](std::string at, const std::filesystem::path& file, int error) {
        return WholeFileFailure{std::move(at), file, words(error), error};
    };
    if (const int error = step("creating")) return failed("creating", temporary, error);
    if (!options.own_temporary && ::unlink(temporary.c_str()) != 0 && errno != ENOENT)
        return failed("creating", temporary, errno);
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode);
    if (fd < 0) return failed("creating", temporary, errno);
    // From here on a failure takes the temporary file away.
    auto undone = [&](std::string at, const std::filesystem::path& file, int error) {
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        return failed(std::move(at), file, error);
    };
    if (const int error = step("writing")) return undone("writing", temporary, error);
    if (const int error = write_pieces(fd, pieces, options.flushed)) return undone("writing", temporary, error);
    // The content only: its times need not reach the disk before the rename does.
    if (const int error = step("flushing")) return undone("flushing", temporary, error);
    if (options.flushed && ::fdatasync(fd) != 0) return undone("flushing", temporary, errno);
    if (const int error = step("closing")) return undone("closing", temporary, error);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return undone("closing", temporary, errno);
    if (!options.backup.empty()) {
        // The old file's second name, renamed over the backup: no moment without a whole
        // backup, and no byte written into a file a name already leads to.
        const std::filesystem::path second = with_suffix(options.backup, options.own_temporary ? own_suffix() : ".tmp");
        if (const int error = step("linking the backup")) return undone("keeping the backup", second, error);
        if (::unlink(second.c_str()) != 0 && errno != ENOENT) return undone("keeping the backup", second, errno);
        if (::link(path.c_str(), second.c_str()) == 0) {
            if (const int error = step("keeping the backup")) {
                ::unlink(second.c_str());
                return undone("keeping the backup", options.backup, error);
            }
            const int replaced = options.free_replaced_backup_later ? replaced_by_rename(options.backup) : -1;
            if (::rename(second.c_str(), options.backup.c_str()) != 0) {
                const int error = errno;
                if (replaced >= 0) ::close(replaced);
                ::unlink(second.c_str());
                return undone("keeping the backup", options.backup, error);
            }
            close_later(replaced);
            // A backup that was a second name of the file already stays as it is (a
            // rename between two names of one file does nothing), and so would the
            // second name.
            ::unlink(second.c_str());
        } else if (errno != ENOENT) {
            return undone("keeping the backup", second, errno);
        } else {
            if (const int error = step("keeping the backup")) return undone("keeping the backup", options.backup, error);
            if (::unlink(options.backup.c_str()) != 0 && errno != ENOENT)
                return undone("keeping the backup", options.backup, errno);
        }
    }
    if (const int error = step("renaming")) return undone("renaming", temporary, error);
    if (::rename(temporary.c_str(), path.c_str()) != 0) return undone("renaming", temporary, errno);
    if (!options.flushed) return std::nullopt;
    if (const int error = step("flushing the folder of")) return failed("flushing the folder of", path, error);
    if (const int error = flush_folder(path)) return failed("flushing the folder of", path, error);
    return std::nullopt;
}

}  // namespace korvel
