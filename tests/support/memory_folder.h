#pragma once
// A fresh folder in memory for a case whose files only a killed process or another reader
// must find whole, never a disk after a power cut: on a tmpfs a save waits for no disk,
// the wait a loaded machine stretches most. It lives in "/dev/shm" where that is a tmpfs
// this user may write, else in the temporary folder; it is removed with its contents,
// and what a killed process left there goes as a TempFolder's does.

#include <linux/magic.h>
#include <stdlib.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/support/stale_folders.h"

namespace korvel::testing {

inline std::filesystem::path memory_backed_folder() {
    constexpr const char* kShared = "/dev/shm";
    struct statfs seen {};
    if (::statfs(kShared, &seen) == 0 && seen.f_type == TMPFS_MAGIC && ::access(kShared, W_OK | X_OK) == 0) return kShared;
    return std::filesystem::temp_directory_path();
}

class MemoryFolder {
public:
    MemoryFolder() : path_(made()) {}
    ~MemoryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    MemoryFolder(const MemoryFolder&) = delete;
    MemoryFolder& operator=(const MemoryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    static std::filesystem::path made() {
        static constexpr const char* kPrefix = "zov-memory-";
        const std::filesystem::path parent = memory_backed_folder();
        // Once a process: what killed ones left.
        static const bool swept = (remove_stale_folders(parent, kPrefix), true);
        (void)swept;
        std::string pattern = (parent / (kPrefix + std::to_string(::getpid()) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        return pattern;
    }
    const std::filesystem::path path_;
};

}  // namespace korvel::testing
