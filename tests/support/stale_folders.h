#pragma once
// Test folders that outlive their process. A test killed by its timeout never runs its
// destructors, so the data folder it made (recordings of a few hundred megabytes among
// them) stays in the temporary folder. Folders are therefore named after the process
// that made them, "<prefix><pid>-XXXXXX", and each process removes, once, those of its
// prefix whose process is gone: only folders of this user, never through a link, never
// one whose process still runs (kill(pid, 0) finds it) or whose name is not of this form.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace korvel::testing {

// The process that made a folder named "<prefix><pid>-XXXXXX", or 0 where the name is not of that form.
inline pid_t folder_owner(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return 0;
    name.remove_prefix(prefix.size());
    long long pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    const std::string_view rest(end, static_cast<std::size_t>(name.data() + name.size() - end));
    if (error != std::errc() || pid <= 0 || pid > 4'194'304 || rest.size() != 7 || rest.front() != '-') return 0;
    return static_cast<pid_t>(pid);
}

// Removes the folders of `prefix` under `parent` left by processes that are gone.
inline void remove_stale_folders(const std::filesystem::path& parent, std::string_view prefix) {
    std::error_code failed;
    for (std::filesystem::directory_iterator it(parent, failed), end; !failed && it != end; it.increment(failed)) {
        const std::string name = it->path().filename().string();
        const pid_t owner = folder_owner(name, prefix);
        if (owner == 0 || owner == ::getpid()) continue;
        if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
        struct stat seen {};
        if (::lstat(it->path().c_str(), &seen) != 0 || !S_ISDIR(seen.st_mode) || seen.st_uid != ::geteuid()) continue;
        std::error_code ignored;
        std::filesystem::remove_all(it->path(), ignored);
    }
}

// A name for a new folder of `prefix` under the temporary folder, as a mkdtemp pattern;
// the first call of a process first removes what processes that are gone left of it.
inline std::string fresh_folder_pattern(const std::string& prefix) {
    static std::mutex lock;
    static std::set<std::string> swept;
    const std::filesystem::path parent = std::filesystem::temp_directory_path();
    {
        std::lock_guard guard(lock);
        if (swept.insert(prefix).second) remove_stale_folders(parent, prefix);
    }
    return (parent / (prefix + std::to_string(::getpid()) + "-XXXXXX")).string();
}

}  // namespace korvel::testing
