#pragma once
// Child processes the application starts and keeps: the daemon as the application's
// child. A child is held by a pidfd from the moment it is spawned, so a signal can only
// ever reach that process, never one that later reuses its id. A watcher thread reaps
// the child when it ends and tells the termination handler once.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel::app {

class ChildProcess {
public:
    // How the child ended: by a signal (`signalled`, with its number) or by exit (with
    // its status). Called once, on the watcher thread.
    using Ended = std::function<void(bool signalled, int code)>;

    virtual ~ChildProcess() = default;
    virtual pid_t pid() const = 0;
    virtual bool running() const = 0;
    // Sends the signal to the child while it runs; nothing once it has ended.
    virtual void signal(int number) = 0;
    // After this the handler is not called (its end is then not logged).
    virtual void clearTerminationHandler() = 0;
};

// Starts `program` with `arguments` through no shell, standard input, output and error
// on /dev/null unless `outFd` (for standard output) is given. The child's id, or -1 with
// errno set. Nobody waits for it: the caller reaps it.
pid_t spawnQuietly(const std::string& program, const std::vector<std::string>& arguments, int outFd = -1);

// Starts a child watched through its pidfd; `ended` is its termination handler. Throws
// `std::system_error` when it cannot be started.
std::shared_ptr<ChildProcess> startWatchedChild(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments, ChildProcess::Ended ended);

}  // namespace korvel::app
