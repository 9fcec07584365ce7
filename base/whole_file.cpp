#include "base/whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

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

}  // namespace

std::optional<std::string> flush_folder_of(const std::filesystem::path& path) {
    if (const int error = flush_folder(path)) return words(error);
    return std::nullopt;
}

std::optional<WholeFileFailure> write_whole_file(const std::filesystem::path& path, std::string_view bytes,
                                                 const WholeFileOptions& options) {
    std::filesystem::path temporary = path;
    temporary += options.own_temporary
                     ? ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(TEMPORARIES.fetch_add(1))
                     : std::string(".tmp");
    auto failed = [&](std::string step, const std::filesystem::path& file, int error) {
        return WholeFileFailure{std::move(step), file, words(error), error};
    };
    if (!options.own_temporary && ::unlink(temporary.c_str()) != 0 && errno != ENOENT)
        return failed("creating", temporary, errno);
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode);
    if (fd < 0) return failed("creating", temporary, errno);
    // From here on a failure takes the temporary file away.
    auto undone = [&](std::string step, const std::filesystem::path& file, int error) {
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        return failed(std::move(step), file, error);
    };
    for (std::string_view rest = bytes; !rest.empty();) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return undone("writing", temporary, errno);
        rest.remove_prefix(static_cast<std::size_t>(n));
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
