#include "zov/store/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

namespace zov {
namespace fs = std::filesystem;

namespace {

// The process id the holder wrote into the lock's file; empty when it reads as none.
std::string holder_of(int fd) {
    char text[32] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    if (got <= 0) return {};
    std::string pid(text, static_cast<std::size_t>(got));
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
    for (char c : pid)
        if (c < '0' || c > '9') return {};
    return pid;
}

}  // namespace

fs::path FolderLock::path_in(const fs::path& folder) { return folder / "zov.lock"; }

std::variant<FolderLock, FolderLock::Refusal> FolderLock::take(const fs::path& folder, std::chrono::milliseconds patience) {
    const fs::path path = path_in(folder);
    // Close-on-exec: a child process (the now-playing adapter, say) must not hold the
    // lock on after this process has ended.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Refusal{false, "can't open " + path.string() + ": " + std::strerror(errno)};
    const auto until = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
        const int error = errno;
        if (error == EINTR) continue;
        if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= until) {
            Refusal refusal;
            if (error == EWOULDBLOCK) {
                const std::string holder = holder_of(fd);
                refusal = {true, "another korveld" + (holder.empty() ? std::string() : " (pid " + holder + ")") +
                                     " keeps its state in " + folder.string()};
            } else {
                refusal = {false, "can't lock " + path.string() + ": " + std::strerror(error)};
            }
            ::close(fd);
            return refusal;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The holder's process id, for the words of a refusal; the lock holds without it.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
    return FolderLock(fd);
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace zov
