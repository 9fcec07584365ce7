/*
 * Keeps the daemon answering while the application runs, and stops it for quitting or for an
 * update. A supervision task waits until no foreign program holds the port, settles whether the
 * daemon is a systemd unit or a child process, then probes its state over HTTP and starts it again
 * with growing pauses. The task holds the object weakly and lets go of it before each pause, so it
 * does not keep a dropped daemon alive. Both ways of stopping end the supervision first; otherwise
 * a probe could restart what is being stopped.
 */
#include "app/supervisor/daemon.h"

#include <signal.h>

#include <algorithm>

#include "app/system/child_process.h"
#include "app/supervisor/bounded.h"
#include "app/system/user_folders.h"
#include "app/support/defaults.h"
#include "app/support/log.h"
#include "base/status_text.h"

namespace korvel::app {

// What the supervisor reads of the daemon's state reply; other members are ignored.
struct StateProbe {
    bool enabled = false;
    std::string selected;
    std::optional<std::string> build;
    // Lets an update check that the daemon answering is the one this application started.
    std::optional<std::int32_t> pid;
};

namespace json {
KORVEL_APP_KEYS(StateProbe,
    key("enabled", &T::enabled), key("selected", &T::selected), key("build", &T::build), key("pid", &T::pid));
}  // namespace json

namespace {

using namespace std::chrono_literals;

constexpr auto kProbeTimeout = 2000ms;

// What the daemon's unit runs it with: the child's arguments but for the tie to this
// process, which a service outlives.
std::vector<std::string> serviceArguments(const Daemon::Options& o) {
    std::vector<std::string> arguments;
    // A log path that is not admitted is left out, and the daemon then runs without "--log".
    if (auto admitted = UserFolders::admitted(o.log, "korveld log")) {
        arguments.push_back("--log");
        arguments.push_back(admitted->string());
    }
    arguments.insert(arguments.end(), o.zovArguments.begin(), o.zovArguments.end());
    return arguments;
}
// The pause after an answered probe, and between unanswered ones until the first restart; after
// that `backoff` sets it.
constexpr auto kProbePause = 3s;

// A wait of the executor's clock that cancellation does not cut short.
struct SteadyWait {
    Executor::Duration span;
    bool await_ready() const noexcept { return false; }
    template <detail::KitPromise P>
    void await_suspend(std::coroutine_handle<P> h) {
        Executor& on = *h.promise().executor;
        // The timer keeps the bare handle, so the waiting coroutine must stay alive until it
        // fires.
        on.schedule(on.now() + span, [h] { h.resume(); });
    }
    void await_resume() const noexcept {}
};

// Sleeps; a cancelled sleep ends at once and says so.
Task<bool> pause(Executor::Duration span) {
    // The supervision loops ignore the answer and look at their token instead; `end` uses it to
    // stop waiting.
    try {
        co_await sleep(span);
        co_return true;
    } catch (const Cancelled&) {
        co_return false;
    }
}

}  // namespace

std::string_view rawValue(ZovLaunch launch) { return launch == ZovLaunch::child ? "child" : "agent"; }

// The pause doubles with each start: 1 gives 1 s, 2 gives 2 s, 3 gives 4 s and 6 gives 32 s; from
// 7 on it stays at 60 s, which also keeps the shift small.
Executor::Duration DaemonSupervisor::backoff(int restarts) {
    if (restarts <= 0) return Executor::Duration::zero();
    if (restarts > 6) return 60s;
    return std::chrono::duration_cast<Executor::Duration>(std::chrono::seconds(1LL << (restarts - 1)));
}

// The running supervision: its job, and who waits for its end.
struct Daemon::Supervision {
    Job job;
    bool ended = false;                     // main thread
    std::vector<Completion<void>> waiters;  // main thread
};

// The order matters: the label reads the finished `client`, and the default control reads `live`
// and the executable, log and arguments in `o` before they are moved out. Members are initialised
// in the order the class declares them, so the declarations must keep to this order.
Daemon::Daemon(Executor& main, Options o)
    : launch(o.launch),
      client(std::move(o.client)),
      agentLabel(zovAgentLabel(client.base.port(kZovDefaultPort))),
      agentPlist(zovAgentPlist(client.base.port(kZovDefaultPort))),
      live(std::move(o.live)),
      control(o.control ? std::move(o.control)
                        : std::make_shared<SystemdAgent>(
                              live, o.zovExecutable ? std::optional(ZovService{*o.zovExecutable, serviceArguments(o)})
                                                    : std::nullopt)),
      retryPause(o.retryPause),
      unregisterBudget(o.unregisterBudget),
      appBuild(std::move(o.appBuild)),
      zovExecutable(std::move(o.zovExecutable)),
      log(std::move(o.log)),
      zovArguments(std::move(o.zovArguments)),
      clock(o.clock ? o.clock : &BootTimeClock::shared()),
      main_(main) {
    client.timeout = kProbeTimeout;
}

std::shared_ptr<Daemon> Daemon::make(Executor& main, Options options) {
    // Shared ownership is required, because `run` passes on a weak reference taken from the object
    // itself.
    return std::shared_ptr<Daemon>(new Daemon(main, std::move(options)));
}

Daemon::~Daemon() {
    // A destructor can't wait, so this is a request; the task finds its weak reference empty and
    // ends by itself.
    if (supervising_) supervising_->job.cancel();
}

ZovLaunch Daemon::launchDefault(const Defaults& defaults) {
    // A missing setting or any text other than "child" gives the agent.
    return defaults.text("ZovLaunch") == std::optional<std::string>("child") ? ZovLaunch::child : ZovLaunch::agent;
}

void Daemon::setBlocked(std::optional<MigrationBlock> block) {
    // The port is looked at again after every retry pause; comparing keeps an unchanged block from
    // being logged and reported each time.
    if (block == blocked_) return;
    blocked_ = std::move(block);
    appLog("korvel: korveld " + (blocked_ ? "waits: " + blocked_->detail() : std::string("may start")));
    onBlocked(blocked_);
}

void Daemon::run() {
    if (supervising_) supervising_->job.cancel();
    auto supervision = std::make_shared<Supervision>();
    CancelToken token;
    supervising_ = supervision;
    // The token goes in twice: to `spawn`, which ties it to the job, and to the task, which checks
    // it between its steps.
    supervision->job = spawn(main_, watched(weak_from_this(), token, supervision), token);
}

// Holds the supervision by itself, since the daemon may be gone or may have let go of it by the
// time the task ends. Cancellation and failures are both caught here so that the waiters below are
// resolved in either case; otherwise `endSupervision` would hang.
Task<void> Daemon::watched(std::weak_ptr<Daemon> weak, CancelToken token, std::shared_ptr<Supervision> supervision) {
    try {
        co_await supervise(std::move(weak), token);
    } catch (const Cancelled&) {
    } catch (const std::exception& error) {
        appLog("korvel: zov's supervision ended: " + std::string(error.what()));
    }
    supervision->ended = true;
    for (auto& waiter : supervision->waiters) waiter.resolve();
    supervision->waiters.clear();
}

Task<void> Daemon::supervise(std::weak_ptr<Daemon> weak, CancelToken token) {
    // Port-holder phase: wait until nothing is in the daemon's way.
    while (!token.cancelled()) {
        Duration retry;
        {
            auto self = weak.lock();
            if (!self) co_return;
            auto block = co_await self->migrationBlock();
            // Must come before the block is used: a cancelled look also answers none, which would
            // be reported as "may start".
            if (token.cancelled()) co_return;
            self->setBlocked(block);
            if (!block) break;
            // Copied out because `self` is released before the pause.
            retry = self->retryPause;
        }
        co_await pause(retry);
    }
    if (token.cancelled()) co_return;
    {
        auto self = weak.lock();
        if (!self) co_return;
        co_await self->begin(token);
    }

    // Probe loop.
    while (!token.cancelled()) {
        Duration wait = kProbePause;
        {
            auto self = weak.lock();
            if (!self) co_return;
            bool ok = co_await self->answering();
            if (token.cancelled()) co_return;
            auto& counters = self->supervisor;
            // The unit's process isn't looked at here, so an agent counts as alive and is
            // restarted after five unanswered probes. A child that has ended, or was not started
            // yet, is started at the first unanswered one.
            bool alive = self->launch == ZovLaunch::agent || (self->process && self->process->running());
            bool restart = false;
            if (ok) {
                // One answer clears both counts, so the next outage begins with the short pauses
                // again.
                counters = DaemonSupervisor{};
            } else if (!alive) {
                restart = true;
            } else if (++counters.unanswered >= 5) {
                restart = true;
            } else {
                // For an agent's first outage the probes are 3 s apart, and the fifth in a row
                // restarts it. After that restart they come 1 s apart, and after a second one 2 s.
                wait = counters.starts == 0 ? Duration(kProbePause) : DaemonSupervisor::backoff(counters.starts);
            }
            if (restart) {
                counters.unanswered = 0;
                counters.starts += 1;
                // Waited after the start below, which gives the daemon time to come up before it
                // is probed again.
                wait = DaemonSupervisor::backoff(counters.starts);
                if (self->launch == ZovLaunch::child) {
                    co_await self->startChild(token);
                } else {
                    appLog("korvel: zov isn't answering; systemd starts it again");
                    co_await self->control->kickstart(self->agentLabel, true);
                }
            }
        }
        co_await pause(wait);
    }
}

Task<void> Daemon::begin(CancelToken token) {
    if (launch == ZovLaunch::agent) {
        bool registered = co_await control->registerAgent(agentPlist);
        // Changing the member itself makes the probe loop and both ways of stopping treat the
        // daemon as a child from here on.
        if (!registered) launch = ZovLaunch::child;
    }
    if (token.cancelled()) co_return;
    if (launch == ZovLaunch::child) {
        // A unit left enabled could be started by systemd beside the child, and both would want
        // the same port.
        if (co_await control->status(agentPlist) == ServiceStatus::enabled) {
            appLog("korvel: unregistering zov's launch agent, for the child");
            co_await unregisterAgent();
        }
        if (token.cancelled()) co_return;
        // The child itself is started by the probe loop once nothing answers.
        appLog("korvel: zov runs as the app's child");
        co_return;
    }
    appLog("korvel: zov runs as the app's launch agent");
    // Without a restart, a daemon that is already running is left undisturbed.
    co_await control->kickstart(agentLabel, false);
}

Task<void> Daemon::startChild(CancelToken token) {
    if (!zovExecutable) co_return;
    if (process && process->running()) {
        appLog("korvel: zov is running but not answering; stopping it");
        // The hanging child still holds the port, so a new one could not take it over until this
        // one has ended.
        co_await end(process);
    }
    // Ending the old child can take seconds; a stop asked for meanwhile must not be followed by a
    // new start.
    if (token.cancelled()) co_return;
    if (process) appLog("korvel: zov isn't answering; starting it again");
    std::vector<std::string> arguments{"--exit-with-parent"};
    if (auto admitted = UserFolders::admitted(log, "korveld log")) {
        arguments.push_back("--log");
        arguments.push_back(admitted->string());
    }
    arguments.insert(arguments.end(), zovArguments.begin(), zovArguments.end());
    try {
        StartedChild started = live.startZov(*zovExecutable, arguments);
        process = started.process;
    } catch (const std::exception& error) {
        // The failure is only logged: the start was already counted, so the probe loop tries again
        // after a longer pause.
        appLog("korvel: could not start zov: " + std::string(error.what()));
    }
}

// Three outcomes are kept apart: no outer answer when the deadline came first or the caller was
// cancelled, an inner none when another unregistration of the name is running, and otherwise the
// control's own true or false.
Task<std::optional<std::optional<bool>>> Daemon::unregisterBy(ContinuousClock::Instant deadline) {
    // The step holds what it uses, so that it may outlive this call.
    auto step = [](std::shared_ptr<Unregistering> guard, std::shared_ptr<AgentControl> control,
                   std::string plist) -> Task<std::optional<bool>> {
        co_return co_await guard->unregister(plist, *control);
    };
    auto bounded = Bounded::call(deadline, step(unregistering_, control, agentPlist));
    co_return co_await std::move(bounded);
}

Task<void> Daemon::unregisterAgent() {
    auto answer = co_await unregisterBy(clock->fromNow(unregisterBudget));
    // `!*answer` asks whether there is an answer, not whether it is true; the systemd control logs
    // a failed unregistration itself.
    if (!answer || !*answer)
        appLog("korvel: unregistering " + agentPlist + " isn't confirmed (in flight or timed out)");
}

// Allows 20 rounds of 100 ms, about 2 s, after SIGTERM and as long again after SIGKILL.
// Cancellation does not spare the child: the flag, shared by both calls of `rounds`, skips the
// remaining waits, so a child still running is killed at once. The pointer is taken by value and
// keeps the child alive even if `process` is replaced.
Task<void> Daemon::end(std::shared_ptr<ChildProcess> child) {
    bool cancelled = false;
    auto rounds = [&]() -> Task<void> {
        for (int round = 0; round < 20; ++round) {
            if (!child->running() || cancelled) continue;
            bool slept = co_await pause(100ms);
            if (!slept) cancelled = true;
        }
    };
    child->signal(SIGTERM);
    co_await rounds();
    if (child->running()) {
        child->signal(SIGKILL);
        co_await rounds();
    }
}

Task<bool> Daemon::answering() {
    try {
        co_await client.revisioned<StateProbe>("GET", "/state");
        co_return true;
    } catch (...) {
        // Cancellation reads as no answer too, which is why the probe loop checks its token before
        // counting a failure.
        co_return false;
    }
}

Task<PortOccupant> Daemon::occupant() {
    auto url = client.url("/state");
    if (!url) co_return PortOccupant::other("unsupported URL");
    HttpRequest request{*url, "GET", {}, std::nullopt, kProbeTimeout, {}, {}, {}};
    Transport send = client.transport;
    HttpExchange exchange;
    try {
        auto exchanged = send(std::move(request));
        exchange = co_await std::move(exchanged);
    } catch (const ConnectionRefused&) {
        // A refused connection is the one outcome that means a free port; a timeout or another
        // error counts as an unknown holder.
        co_return PortOccupant::nobody();
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& error) {
        co_return PortOccupant::other(error.what());
    }
    int status = exchange.response.isHttp ? exchange.response.status : 0;
    if (status == 200) {
        try {
            auto probe = json::decode<StateProbe>(exchange.body);
            // A daemon that names no build is passed on with an empty one, and the build
            // comparison in `migrationBlock` decides. A 200 whose body doesn't decode falls
            // through to the last answer.
            co_return PortOccupant::zov(probe.build.value_or(""));
        } catch (const std::exception&) {
        }
    }
    co_return PortOccupant::other(http_status_text(status) + ", not zov's /state");
}

// None means the daemon may start, but also that the look was cancelled, so the caller must check
// its token. A loaded unit settles it without looking at the port; an absent, unknown or late
// presence answer leads on to asking who holds it.
Task<std::optional<MigrationBlock>> Daemon::migrationBlock() {
    auto presenceStep = [](std::shared_ptr<AgentControl> control, std::string label) -> Task<AgentPresence> {
        co_return co_await control->presence(label);
    };
    auto bounded = Bounded::call(clock->fromNow(5s), presenceStep(control, agentLabel));
    auto presence = co_await std::move(bounded);
    CancelToken token = co_await currentToken();
    if (presence == AgentPresence::loaded || token.cancelled()) co_return std::nullopt;
    PortOccupant holder;
    try {
        holder = co_await occupant();
    } catch (const Cancelled&) {
        co_return std::nullopt;
    }
    switch (holder.kind) {
        case PortOccupant::Kind::nobody: co_return std::nullopt;
        case PortOccupant::Kind::other: co_return MigrationBlock::portUnknown(holder.text);
        case PortOccupant::Kind::zov:
            // A daemon of a matching build on the port is no obstacle: the probe loop finds it
            // answering and starts nothing.
            if (!KorvelBuild::mismatch(appBuild, holder.text)) co_return std::nullopt;
            co_return MigrationBlock::otherDaemon(holder.text);
    }
    co_return std::nullopt;
}

namespace {

// Completes once the supervision has ended.
Async<void> endOf(std::shared_ptr<Daemon::Supervision> supervision) {
    return Async<void>([supervision](Completion<void> done, Executor&) -> std::function<void()> {
        // The flag and the list are both used on the main thread, so the end can't slip in between
        // this check and the registration.
        if (supervision->ended)
            done.resolve();
        else
            supervision->waiters.push_back(done);
        return nullptr;
    });
}

}  // namespace

Task<void> Daemon::endSupervision() {
    std::shared_ptr<Supervision> supervision = supervising_;
    // Let go of before waiting, so a second call made meanwhile returns at once. The wait lasts
    // until the step under way has finished, after which this supervision can't start the daemon
    // again.
    supervising_.reset();
    if (!supervision) co_return;
    supervision->job.cancel();
    if (supervision->ended) co_return;
    // Named before it is awaited: a temporary holding captures in a co_await expression
    // is not safe with this compiler.
    auto ended = endOf(supervision);
    co_await std::move(ended);
}

Task<void> Daemon::stop() {
    co_await endSupervision();
    if (launch == ZovLaunch::child) {
        if (!process) co_return;
        // Cleared before the signal, so that an end asked for here does not set off the handler.
        process->clearTerminationHandler();
        co_await end(process);
        co_return;
    }
    co_await unregisterAgent();
    // Unregistering may be unconfirmed, so the daemon's silence is taken as the proof that it
    // stopped, for at most about 4 s; nothing is killed here.
    TimePoint deadline = main_.now() + 4s;
    for (;;) {
        if (!(main_.now() < deadline)) {
            appLog("korvel: zov still answers after Quit");
            co_return;
        }
        bool answers = co_await answering();
        if (!answers) co_return;
        co_await pause(100ms);
    }
}

Task<std::optional<std::int32_t>> Daemon::enginePid() {
    try {
        auto reply = co_await client.revisioned<StateProbe>("GET", "/state");
        co_return reply.reply.pid;
    } catch (...) {
        co_return std::nullopt;
    }
}

Task<UpdateStop> Daemon::proven(ContinuousClock::Instant deadline, std::function<bool()> condition) {
    for (;;) {
        // Tested before the deadline, so an exit counts even when the time is already up.
        if (condition()) co_return UpdateStop::exited;
        if (deadline.passed()) co_return UpdateStop::stillRunning;
        // Cancellation does not end the loop; only the condition or the deadline do.
        co_await SteadyWait{50ms};
    }
}

// Proves that the answering daemon is this application's before touching it, then stops it and
// watches for its exit until the deadline. Supervision stays ended whatever the answer, so a
// caller that goes on without the update has to call `run` again.
Task<UpdateStop> Daemon::stopForUpdate(ContinuousClock::Instant deadline) {
    co_await endSupervision();
    auto pid = co_await enginePid();
    if (!pid) co_return UpdateStop::notOurs;
    if (launch == ZovLaunch::child) {
        // Another daemon may be answering on the port while the child is a different process, so
        // the two pids must agree.
        if (!process || !process->running() || process->pid() != *pid) co_return UpdateStop::notOurs;
        auto child = process;
        child->clearTerminationHandler();
        child->signal(SIGTERM);
        std::function<bool()> ended = [child] { return !child->running(); };
        auto proving = proven(deadline, std::move(ended));
        co_return co_await std::move(proving);
    }
    if (!zovExecutable) co_return UpdateStop::notOurs;
    std::error_code ec;
    // Links are resolved so that the path can match the one reported for the process; if that
    // fails, the path is compared as given.
    Path own = std::filesystem::canonical(*zovExecutable, ec);
    if (ec) own = *zovExecutable;
    ProcessLook look = live.process(*pid);
    if (look.kind != ProcessLook::Kind::running || look.executable != own.string()) co_return UpdateStop::notOurs;
    auto answer = co_await unregisterBy(deadline);
    // Only a confirmed true goes on; a timeout, an unregistration already in flight and a refusal
    // all count as failed.
    if (!answer || *answer != std::optional<bool>(true)) co_return UpdateStop::unregisterFailed;
    LiveEffects looks = live;
    std::int32_t engine = *pid;
    // Waits for the process itself to disappear, because a daemon that no longer answers may still
    // be running.
    std::function<bool()> gone = [looks, engine] { return looks.process(engine).kind == ProcessLook::Kind::gone; };
    auto proving = proven(deadline, std::move(gone));
    co_return co_await std::move(proving);
}

}  // namespace korvel::app
