#pragma once
// `Subprocess::run`: runs a program and waits for its exit status, never longer than its
// time-out. The answer is none when the program cannot be started, when it ended by a
// signal, when it outlives the time-out (it is then killed) or when the calling task is
// cancelled (it is killed as soon as it is known, even mid-start). Exactly one outcome
// reaches the caller; a status that arrives after it is ignored.
//
// The spawn function starts the program and tells its end once, on any thread. It also
// answers a way to kill exactly that process, so that a kill that comes late can never
// reach another process that reuses the id.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/task.h"

namespace korvel::app {

struct Subprocess {
    // The exit status; none when a signal ended the program.
    using Status = std::optional<std::int32_t>;
    using Exit = std::function<void(Status)>;
    struct Started {
        std::int32_t pid = 0;
        std::function<void()> kill;  // SIGKILL to that process; nothing once it has ended
    };
    // Starts the program; throws when it cannot.
    using Spawn = std::function<Started(const std::filesystem::path&, const std::vector<std::string>&, Exit)>;

    static Task<Status> run(std::filesystem::path program, std::vector<std::string> arguments,
                            Executor::Duration timeout, Spawn spawn);

    // The live spawner: the program as a child held by its pidfd, with standard input,
    // output and error on /dev/null, reaped by its own watcher thread.
    static Started spawnChild(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                              Exit exit);
};

}  // namespace korvel::app
