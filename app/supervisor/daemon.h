#pragma once
// `Daemon`: the application's supervisor of korveld. It first makes sure that no other
// copy of the application and no foreign program holds the daemon's port, then runs the
// daemon as a systemd user unit (the "agent") or as the application's child, and probes
// GET "/state" every 3 s, restarting a daemon that stops answering with a growing pause.
// `stop()` ends it for quit, `stopForUpdate` before an update replaces the application.
//
// One `Daemon` per process, made with `make` and used on its executor's thread (the main
// thread) only. The supervision task holds it weakly and ends once it is gone.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/client/zov_client.h"
#include "app/runtime/continuous_clock.h"
#include "app/runtime/task.h"
#include "app/system/live_effects.h"
#include "app/supervisor/agent_control.h"
#include "app/supervisor/port_holder.h"

namespace korvel::app {

class ChildProcess;
class Defaults;

// How the daemon runs.
enum class ZovLaunch { agent, child };
std::string_view rawValue(ZovLaunch launch);

// The restart counters.
struct DaemonSupervisor {
    int starts = 0;      // restarts since the daemon last answered
    int unanswered = 0;  // probes without an answer since the last answer or restart

    // The pause after n restarts: none for n <= 0, else min(2^(n-1) s, 60 s).
    static Executor::Duration backoff(int restarts);
};

// The outcome of a stop before an update.
enum class UpdateStop { exited, notOurs, unregisterFailed, stillRunning };

class Daemon : public std::enable_shared_from_this<Daemon> {
public:
    using Duration = Executor::Duration;
    using TimePoint = Executor::TimePoint;
    using Path = std::filesystem::path;

    struct Options {
        ZovClient client;
        ZovLaunch launch = ZovLaunch::agent;
        std::shared_ptr<AgentControl> control;  // a `SystemdAgent` over `live` when none
        Duration retryPause = std::chrono::seconds(3);
        Duration unregisterBudget = std::chrono::seconds(5);
        std::string appBuild = KorvelBuild::app();
        LiveEffects live = LiveEffects::system();
        std::optional<Path> log;
        std::optional<Path> zovExecutable;
        // Appended to the child's arguments: where it listens and keeps its data when
        // not the defaults.
        std::vector<std::string> zovArguments;
        // The clock of the bounded waits (the presence query, the unregistration, the
        // stop before an update); the boot-time clock when none.
        ContinuousClock* clock = nullptr;
    };

    // `main` runs the supervision; every member is used on its thread.
    static std::shared_ptr<Daemon> make(Executor& main, Options options);
    ~Daemon();

    // "child" under "ZovLaunch" in the defaults gives child mode; anything else the agent.
    static ZovLaunch launchDefault(const Defaults& defaults);

    // Cancels the running supervision (without waiting for it) and starts a new one.
    void run();
    // Ends the supervision and the daemon, for quit: a child is terminated (killed after
    // 2 s); the agent is unregistered and the daemon given 4 s to fall silent.
    Task<void> stop();
    // Stops the daemon by the deadline, before an update; only `exited` lets it go on.
    Task<UpdateStop> stopForUpdate(ContinuousClock::Instant deadline);

    // Whether something answers GET "/state" like the daemon, within 2 s.
    Task<bool> answering();
    // Who holds the port, and whether that blocks starting the daemon.
    Task<PortOccupant> occupant();
    Task<std::optional<MigrationBlock>> migrationBlock();

    // Terminates the child and waits up to 2 s, then kills it and waits up to 2 s more.
    static Task<void> end(std::shared_ptr<ChildProcess> child);
    // `exited` once the condition holds, `stillRunning` once the deadline has passed;
    // tested every 50 ms.
    static Task<UpdateStop> proven(ContinuousClock::Instant deadline, std::function<bool()> condition);

    ZovLaunch launch;
    std::shared_ptr<ChildProcess> process;  // the last child started
    ZovClient client;                       // time-out always 2 s
    // The daemon's job and its definition, named for the client's port: two copies of
    // the application on two ports each keep a daemon of their own.
    std::string agentLabel;
    std::string agentPlist;
    LiveEffects live;
    DaemonSupervisor supervisor;
    std::shared_ptr<AgentControl> control;
    Duration retryPause;
    Duration unregisterBudget;
    std::string appBuild;
    std::optional<Path> zovExecutable;
    std::optional<Path> log;
    std::vector<std::string> zovArguments;
    // Keeps counting while the computer sleeps; the deadlines of the bounded waits.
    ContinuousClock* clock;
    // Told every change of `blocked()`, on the main thread.
    std::function<void(const std::optional<MigrationBlock>&)> onBlocked = [](const std::optional<MigrationBlock>&) {};

    const std::optional<MigrationBlock>& blocked() const { return blocked_; }
    // Logs and tells `onBlocked` when the value changes.
    void setBlocked(std::optional<MigrationBlock> block);
    bool supervising() const { return supervising_ != nullptr; }

    // The running supervision task (an implementation detail, named for its helpers).
    struct Supervision;

private:
    Daemon(Executor& main, Options options);

    static Task<void> supervise(std::weak_ptr<Daemon> weak, CancelToken token);
    static Task<void> watched(std::weak_ptr<Daemon> weak, CancelToken token, std::shared_ptr<Supervision> supervision);
    Task<void> begin(CancelToken token);
    Task<void> startChild(CancelToken token);
    Task<void> unregisterAgent();
    Task<void> endSupervision();
    Task<std::optional<std::int32_t>> enginePid();
    // One unregistration of the agent through the one-at-a-time guard, by the deadline.
    Task<std::optional<std::optional<bool>>> unregisterBy(ContinuousClock::Instant deadline);

    Executor& main_;
    std::shared_ptr<Unregistering> unregistering_ = std::make_shared<Unregistering>();
    std::optional<MigrationBlock> blocked_;
    std::shared_ptr<Supervision> supervising_;
};

}  // namespace korvel::app
