/*
 * Opens first and asks the descriptor afterwards, so the type, the size and the bytes belong to
 * one file even if the path is replaced meanwhile. A refusal leaves its reason in errno.
 */
#include "platform/records/bounded_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>


namespace korvel::platform::records {

std::optional<std::string> read_bounded(const std::filesystem::path& path, struct stat* told, std::size_t limit) {
    // O_NONBLOCK keeps the open itself from waiting for a FIFO's writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<std::string> text;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        if (static_cast<std::size_t>(info.st_size) > limit) {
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
            if (told) *told = info;
        }
    } else {
        errno = EINVAL;
    }
    // close may overwrite errno, which callers such as RecordFolder::save read to tell a missing
    // file from a failure.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return text;
}

}  // namespace korvel::platform::records
