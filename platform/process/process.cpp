/*
 * Starts programs through posix_spawn and learns which programs run by reading the exe links under
 * /proc. The executable lookups go through read_link, which gives a whole path or none. A
 * successful start leaves a detached thread waiting for the child, so the caller does not wait for
 * the program to end. kept_application looks at no file: it works on the text of the paths alone.
 */
#include "platform/process/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace korvel::platform::process {
namespace {

constexpr std::size_t kMaxPath = 4096;

// The link's target as raw bytes; none when it cannot be read or is longer than kMaxPath
// (a cut path would name another file).
std::optional<std::string> read_link(const std::string& path) {
    // One byte more than the limit: readlink cuts silently, so a result of 4097 bytes is how a too
    // long target shows.
    char buffer[kMaxPath + 1];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) > kMaxPath) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace

std::optional<std::string> spawn_detached(const std::string& program, const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    for (int fd = 0; fd <= 2; ++fd) {
        ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

    std::vector<char*> argv;
    // posix_spawn takes non-const pointers but leaves the strings alone; they point into `program`
    // and `args`, which outlive the call.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    int error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (error != 0) return std::string(std::strerror(error));

    // Reap the child when it ends, so that it never lingers as a zombie. Should no
    // thread be available, the child is reaped when the daemon ends.
    try {
        // The pid is captured by value because the thread outlives this call.
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> executables() {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return std::nullopt;
    std::vector<std::string> paths;
    while (dirent* entry = ::readdir(proc)) {
        const char* name = entry->d_name;
        if (name[0] < '0' || name[0] > '9') continue;
        // A process may end between the listing and this read, or not allow the read; it is then
        // left out and the listing goes on.
        if (auto path = read_link(std::string("/proc/") + name + "/exe")) paths.push_back(std::move(*path));
    }
    ::closedir(proc);
    return paths;
}

pid_t parent_id() { return ::getppid(); }

std::optional<std::string> self_executable() { return read_link("/proc/self/exe"); }

std::optional<std::string> executable_of(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    return read_link("/proc/" + std::to_string(pid) + "/exe");
}

std::optional<std::string> kept_application(const std::string& daemon, const std::optional<std::string>& starter) {
    namespace fs = std::filesystem;
    if (starter && fs::path(*starter).filename() == "korvel") return starter;
    const fs::path folder = fs::path(daemon).parent_path();  // ".../bin" or ".../Contents/MacOS"
    const fs::path above = folder.parent_path();
    // For "/usr/lib/korvel/bin/korveld", `folder` is "/usr/lib/korvel/bin" and `above` is
    // "/usr/lib/korvel"; two parents further up is "/usr", which gives "/usr/bin/korvel".
    if (folder.filename() == "bin" && above.filename() == "korvel" && above.parent_path().filename() == "lib")
        return (above.parent_path().parent_path() / "bin" / "korvel").string();
    if (folder.filename() == "MacOS" && above.filename() == "Contents") return (folder / "korvel").string();
    return std::nullopt;
}

}  // namespace korvel::platform::process
