#pragma once
// The data folder's lock: one korveld at a time keeps its state in a folder. Two would
// each write "zov.json" whole from their own store, and the file would hold whichever
// wrote last, with the other's acknowledged saves lost. The lock is an advisory lock on "zov.lock" in the folder, which the
// system lets go when the process ends however it ends (a crash, SIGKILL), so a lock is
// never left behind; the file holds the holder's process id, for the refusal's words.

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <variant>

namespace zov {

class FolderLock {
public:
    // Why the lock was not taken: another korveld holds it (`held`: "another korveld
    // (pid 812) keeps its state in FOLDER"), or the lock's file could not be opened or
    // locked at all ("can't open FOLDER/zov.lock: Is a directory").
    struct Refusal {
        bool held = false;
        std::string sentence;
    };
    // Takes the lock of `folder`, which exists, waiting up to `patience` for a korveld
    // on its way out to let it go. The lock, or why this process may not keep its state
    // there.
    static std::variant<FolderLock, Refusal> take(const std::filesystem::path& folder,
                                                  std::chrono::milliseconds patience);

    FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FolderLock& operator=(FolderLock&&) = delete;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    // Lets the lock go.
    ~FolderLock();

    // The lock's file in `folder`.
    static std::filesystem::path path_in(const std::filesystem::path& folder);

private:
    explicit FolderLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace zov
