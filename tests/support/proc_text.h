#pragma once
// What a file under /proc holds for a process that may end while it is read: the kernel
// answers the read of a process that has gone with an error (ESRCH), which a standard
// stream throws as an exception; here it only ends the text. At most `limit` bytes.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <string>

namespace korvel::testing {

inline std::string proc_text(const std::filesystem::path& file, std::size_t limit = 1 << 20) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buffer[4096];
    while (text.size() < limit) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

}  // namespace korvel::testing
