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

std::size_t length_of(std::span<const std::string_view> pieces) {
    std::size_t length = 0;
    for (std::string_view piece : pieces) length += piece.size();
    return length;
}

// The content as one run of bytes over the pieces: the pieces that cover a stretch of
// it, for stretches taken in rising order.
class Stretches {
public:
    explicit Stretches(std::span<const std::string_view> pieces) : pieces_(pieces) {}
    // The bytes from `from` to `to` as buffers in order (`from` no lower than the last
    // call's).
    void cover(std::size_t from, std::size_t to, std::vector<iovec>& out) {
        out.clear();
        while (next_ < pieces_.size() && start_ + pieces_[next_].size() <= from) start_ += pieces_[next_++].size();
        std::size_t at = start_;
        for (std::size_t i = next_; i < pieces_.size() && at < to; at += pieces_[i++].size()) {
            const std::string_view piece = pieces_[i];
            const std::size_t begin = from > at ? from - at : 0;
            const std::size_t end = std::min(piece.size(), to - at);
            if (end > begin) out.push_back(iovec{const_cast<char*>(piece.data() + begin), end - begin});
        }
    }

private:
    std::span<const std::string_view> pieces_;
    std::size_t next_ = 0;   // the first piece that may reach the next stretch
    std::size_t start_ = 0;  // where it starts
};

// Writes `buffers` whole at `offset`; the system's error number, or 0.
int write_at(int fd, std::vector<iovec> buffers, off_t offset) {
    std::size_t first = 0;
    while (first < buffers.size()) {
        const int count = static_cast<int>(std::min<std::size_t>(buffers.size() - first, IOV_MAX));
        const ssize_t n = ::pwritev(fd, buffers.data() + first, count, offset);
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
        while (first < buffers.size() && buffers[first].iov_len == 0) ++first;
    }
    return 0;
}

// Writes every piece in order over a file that already holds content, leaving each page
// that holds the same bytes already as it is: a page not written is not written out to
// the disk again at the flush, so content saved again with a little changed costs the
// disk the pages that changed and not the whole file. The old bytes are read only where
// the system has them at hand (a page it would have to read from the disk first is
// written, and so is the rest once a whole stretch read held nothing of the new); the
// system's error number, or 0.
int write_changed(int fd, std::span<const std::string_view> pieces) {
    constexpr std::size_t kPage = 4096;
    constexpr std::size_t kPages = 16;  // read and compared at once
    const std::size_t length = length_of(pieces);
    std::vector<char> old(kPage * kPages);
    std::vector<iovec> fresh;
    // Each walks forward on its own: the pages compared run ahead of those written.
    Stretches compared(pieces);
    Stretches written(pieces);
    bool readable = true;  // the system reads without waiting for the disk
    // Pages found changed and not yet written: from `pending` to `at`.
    std::size_t pending = 0;
    const auto flush = [&](std::size_t to) {
        if (to == pending) return 0;
        written.cover(pending, to, fresh);
        const int error = write_at(fd, fresh, static_cast<off_t>(pending));
        pending = to;
        return error;
    };
    for (std::size_t at = 0; at < length;) {
        const std::size_t end = std::min(length, at + old.size());
        ssize_t have = -1;
        if (readable) {
            iovec into{old.data(), end - at};
            do have = ::preadv2(fd, &into, 1, static_cast<off_t>(at), RWF_NOWAIT);
            while (have < 0 && errno == EINTR);
            // A system that cannot read without waiting never will: the rest is written.
            if (have < 0 && errno != EAGAIN) readable = false;
        }
        bool kept = false;  // a page of this stretch holds its new bytes already
        for (std::size_t page = at; page < end; page += kPage) {
            const std::size_t page_end = std::min(end, page + kPage);
            bool same = have >= 0 && page_end - at <= static_cast<std::size_t>(have);
            if (same) {
                compared.cover(page, page_end, fresh);
                const char* was = old.data() + (page - at);
                for (const iovec& bytes : fresh) {
                    same = same && std::memcmp(was, bytes.iov_base, bytes.iov_len) == 0;
                    was += bytes.iov_len;
                }
            }
            if (same) {
                if (const int error = flush(page)) return error;
                pending = page_end;
                kept = true;
            }
        }
        // A whole stretch of changed pages read: the content moved (its length changed
        // before here) or is new, and what follows is written without reading.
        if (have >= 0 && !kept) readable = false;
        at = end;
    }
    return flush(length);
}

// Writes every piece in order into an empty file; the system's error number, or 0.
int write_pieces(int fd, std::span<const std::string_view> pieces) {
    std::vector<iovec> all;
    Stretches(pieces).cover(0, length_of(pieces), all);
    return write_at(fd, std::move(all), 0);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A recycled file larger than this is left alone (its old bytes are held in memory
// while it is written over).
constexpr off_t kMostRecycledBytes = 64 << 20;

// Reads the whole of `fd` (of `length` bytes) into `into`; the system's error number, or 0.
int read_whole(int fd, off_t length, std::string& into) {
    into.resize(static_cast<std::size_t>(length));
    std::size_t at = 0;
    while (at < into.size()) {
        const ssize_t n = ::pread(fd, into.data() + at, into.size() - at, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;  // shorter than it was a moment ago: not ours alone
        at += static_cast<std::size_t>(n);
    }
    return 0;
}

// The file a write takes over from `recycled`: its descriptor (-1 when none was taken)
// and the bytes it held, which a failed write puts back.
struct Recycled {
    int fd = -1;
    std::string old;
};

// `recycled`, opened for writing over and renamed to `temporary`, with its bytes read,
// when it is a regular file of this user with one link and the mode `mode`; else no
// descriptor, and `recycled` stays as it was (unless it changed between the looks, when
// the temporary name may hold it and is put back).
Recycled take_recycled(const std::filesystem::path& recycled, const std::filesystem::path& temporary, mode_t mode) {
    const auto ours = [mode](const struct stat& st) {
        return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid() && (st.st_mode & 07777) == mode &&
               st.st_size <= kMostRecycledBytes;
    };
    struct stat named {};
    if (::lstat(recycled.c_str(), &named) != 0 || !ours(named)) return {};
    // Read too: its bytes tell which pages hold the new content already.
    const int fd = ::open(recycled.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    Recycled taken;
    struct stat held {};
    if (::fstat(fd, &held) != 0 || !ours(held) || !same_file(held, named) ||
        read_whole(fd, held.st_size, taken.old) != 0 || ::rename(recycled.c_str(), temporary.c_str()) != 0) {
        ::close(fd);
        return {};
    }
    // The temporary name leads to the file held, and no other name does.
    struct stat moved {};
    if (::lstat(temporary.c_str(), &moved) != 0 || ::fstat(fd, &held) != 0 || !same_file(moved, held) ||
        !ours(held) || held.st_size != static_cast<off_t>(taken.old.size())) {
        if (same_file(moved, held)) (void)::rename(temporary.c_str(), recycled.c_str());
        ::close(fd);
        return {};
    }
    taken.fd = fd;
    return taken;
}

// Puts the bytes a recycled file held back into it (only the pages that changed), flushed
// when `flushed`, and its name back; false when the system refused a step.
bool put_back(int fd, const Recycled& taken, const std::filesystem::path& temporary,
              const std::filesystem::path& recycled, bool flushed) {
    const std::string_view old = taken.old;
    if (write_changed(fd, std::span<const std::string_view>(&old, 1)) != 0) return false;
    if (::ftruncate(fd, static_cast<off_t>(old.size())) != 0) return false;
    if (flushed && ::fdatasync(fd) != 0) return false;
    return ::rename(temporary.c_str(), recycled.c_str()) == 0;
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
    Recycled taken;
    if (!options.own_temporary && !options.recycled.empty())
        taken = take_recycled(options.recycled, temporary, options.mode);
    int fd = taken.fd;
    const bool recycled = fd >= 0;
    if (!recycled) {
        if (!options.own_temporary && ::unlink(temporary.c_str()) != 0 && errno != ENOENT)
            return failed("creating", temporary, errno);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode);
        if (fd < 0) return failed("creating", temporary, errno);
    }
    // From here on a failure takes the temporary file away; a file taken over gets back
    // its bytes and its name instead (it is the writer's, and may be all it has of an
    // older content). It stays open until the rename so that it can be put back.
    auto undone = [&](std::string step, const std::filesystem::path& file, int error) {
        if (!recycled || !put_back(fd, taken, temporary, options.recycled, options.flushed))
            ::unlink(temporary.c_str());
        if (fd >= 0) ::close(fd);
        return failed(std::move(step), file, error);
    };
    if (const int error = recycled ? write_changed(fd, pieces) : write_pieces(fd, pieces))
        return undone("writing", temporary, error);
    if (recycled) {
        // Whatever the old content held past the new one goes.
        if (::ftruncate(fd, static_cast<off_t>(length_of(pieces))) != 0) return undone("writing", temporary, errno);
    }
    // The content only: its times need not reach the disk before the rename does.
    if (options.flushed && ::fdatasync(fd) != 0) return undone("flushing", temporary, errno);
    if (!recycled) {
        const int closed = ::close(fd);
        fd = -1;
        if (closed != 0) return undone("closing", temporary, errno);
    }
    if (options.before_rename) {
        if (auto refusal = options.before_rename()) {
            undone("replacing", path, 0);
            return WholeFileFailure{"replacing", path, *refusal};
        }
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) return undone("renaming", temporary, errno);
    if (recycled) ::close(fd);
    if (!options.flushed) return std::nullopt;
    if (const int error = flush_folder(path)) return failed("flushing the folder of", path, error);
    return std::nullopt;
}

}  // namespace korvel
