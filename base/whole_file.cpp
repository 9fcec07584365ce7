#include "base/whole_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace korvel {

namespace {

std::atomic<std::uint64_t> TEMPORARIES{0};

std::string words(int error) { return std::strerror(error); }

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

// Writes every piece in order from the descriptor's offset; the system's error
// number, or 0.
int write_pieces(int fd, std::span<const std::string_view> pieces) {
    std::vector<iovec> batch;
    std::size_t next = 0;     // the first piece not written whole
    std::size_t written = 0;  // how much of it is
    while (next < pieces.size()) {
        batch.clear();
        for (std::size_t i = next; i < pieces.size() && batch.size() < IOV_MAX; ++i) {
            const std::string_view piece = pieces[i].substr(i == next ? written : 0);
            if (!piece.empty()) batch.push_back(iovec{const_cast<char*>(piece.data()), piece.size()});
        }
        if (batch.empty()) return 0;
        const ssize_t n = ::writev(fd, batch.data(), static_cast<int>(batch.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        for (auto left = static_cast<std::size_t>(n); left > 0 && next < pieces.size();) {
            const std::size_t rest = pieces[next].size() - written;
            if (left < rest) {
                written += left;
                break;
            }
            left -= rest;
            ++next;
            written = 0;
        }
    }
    return 0;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The descriptor of `recycled`, opened for writing over and renamed to `temporary`, when
// it is a regular file of this user with one link and the mode `mode`; else -1, and
// `recycled` stays as it was (unless it changed between the looks, when the temporary
// name may hold it and is replaced as any stale temporary is).
int take_recycled(const std::filesystem::path& recycled, const std::filesystem::path& temporary, mode_t mode) {
    const auto ours = [mode](const struct stat& st) {
        return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid() && (st.st_mode & 07777) == mode;
    };
    struct stat named {};
    if (::lstat(recycled.c_str(), &named) != 0 || !ours(named)) return -1;
    const int fd = ::open(recycled.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat held {};
    if (::fstat(fd, &held) != 0 || !ours(held) || !same_file(held, named) ||
        ::rename(recycled.c_str(), temporary.c_str()) != 0) {
        ::close(fd);
        return -1;
    }
    // The temporary name leads to the file held, and no other name does.
    struct stat moved {};
    if (::lstat(temporary.c_str(), &moved) != 0 || ::fstat(fd, &held) != 0 || !same_file(moved, held) ||
        !ours(held)) {
        ::close(fd);
        return -1;
    }
    return fd;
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
    std::filesystem::path temporary = path;
    temporary += options.own_temporary
                     ? ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(TEMPORARIES.fetch_add(1))
                     : std::string(".tmp");
    auto failed = [&](std::string step, const std::filesystem::path& file, int error) {
        return WholeFileFailure{std::move(step), file, words(error), error};
    };
    int fd = -1;
    if (!options.own_temporary && !options.recycled.empty())
        fd = take_recycled(options.recycled, temporary, options.mode);
    const bool recycled = fd >= 0;
    if (!recycled) {
        if (!options.own_temporary && ::unlink(temporary.c_str()) != 0 && errno != ENOENT)
            return failed("creating", temporary, errno);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode);
        if (fd < 0) return failed("creating", temporary, errno);
    }
    // From here on a failure takes the temporary file away.
    auto undone = [&](std::string step, const std::filesystem::path& file, int error) {
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        return failed(std::move(step), file, error);
    };
    if (const int error = write_pieces(fd, pieces)) return undone("writing", temporary, error);
    if (recycled) {
        // Whatever the old content held past the new one goes.
        std::size_t length = 0;
        for (std::string_view piece : pieces) length += piece.size();
        if (::ftruncate(fd, static_cast<off_t>(length)) != 0) return undone("writing", temporary, errno);
    }
    // The content only: its times need not reach the disk before the rename does.
    if (::fdatasync(fd) != 0) return undone("flushing", temporary, errno);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return undone("closing", temporary, errno);
    if (options.before_rename) {
        if (auto refusal = options.before_rename()) {
            ::unlink(temporary.c_str());
            return WholeFileFailure{"replacing", path, *refusal};
        }
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) return undone("renaming", temporary, errno);
    if (const int error = flush_folder(path)) return failed("flushing the folder of", path, error);
    return std::nullopt;
}

}  // namespace korvel
