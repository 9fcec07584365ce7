// The daemon supervisor on a virtual clock, with the port, the service manager and the
// children standing in: restarts, back-off, the port-holder block and both stops.
#include <stdlib.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "app/client/app_message.h"
#include "app/supervisor/bounded.h"
#include "app/supervisor/daemon.h"
#include "app/support/log.h"
#include "tests/app/daemon_fakes.h"
#include "tests/app/run_task.h"
#include "tests/app/virtual_boot_clock.h"

namespace korvel::app {
namespace {
namespace daemon_supervisor_test {

using namespace std::chrono_literals;
using testing::FakeChild;
using testing::FakeControl;
using testing::FakePort;
namespace fs = std::filesystem;

// Takes over the log sink for its lifetime and keeps each line it is given. The installed lambda
// holds this object's address, so the object must stay where it was built until the destructor has
// put the previous sink back. Two of these have to end in the reverse order of their start, or an
// older sink would be put back over a newer one.
struct CollectedLog {
    std::vector<std::string> lines;
    LogSink previous;
    CollectedLog() {
        previous = setLogSink([this](std::string_view line) { lines.emplace_back(line); });
    }
    ~CollectedLog() { setLogSink(previous); }
    // Compares whole lines, so a test has to give the exact text. A part of a line counts as 0.
    int count(const std::string& line) const { return static_cast<int>(std::count(lines.begin(), lines.end(), line)); }
};

// Shared ground for the supervisor tests. The member order matters: the clock is built on the
// executor, and the daemon, declared last, is released first, while the vectors and the map its
// calls refer to still exist.
struct Supervised : ::testing::Test {
    VirtualExecutor main;
    testing::VirtualBootClock clock{main};
    CollectedLog log;
    testing::Scratch scratch{"daemon"};
    std::shared_ptr<FakePort> port = std::make_shared<FakePort>();
    std::shared_ptr<FakeControl> control = std::make_shared<FakeControl>();
    std::vector<std::vector<std::string>> started;  // the arguments of each child
    std::vector<std::shared_ptr<FakeChild>> children;
    std::map<int, ProcessLook> processes;
    std::shared_ptr<Daemon> daemon;

    // Builds a daemon whose effects are inert except for the two replaced below, and keeps it in
    // the fixture. A second call in one test replaces that reference but leaves the port, the
    // control and the recorded children as they were.
    std::shared_ptr<Daemon> make(ZovLaunch launch, bool withExecutable = true) {
        LiveEffects::Calls calls = LiveEffects::inertCalls();
        calls.startZov = [this](fs::path, std::vector<std::string> arguments) {
            started.push_back(arguments);
            // The id is taken before the child is added, so the first child gets 1000, the second
            // 1001. Tests use these ids as the pid that the port reports.
            children.push_back(std::make_shared<FakeChild>(1000 + static_cast<int>(children.size())));
            return StartedChild{children.back()->id, children.back()};
        };
        calls.process = [this](std::int32_t pid) {
            auto found = processes.find(pid);
            // A pid that is not in the map reads as a process that has ended, so a test ends one
            // by erasing its entry.
            return found == processes.end() ? ProcessLook::gone() : found->second;
        };
        Daemon::Options options;
        options.client.transport = port->transport(port);
        options.launch = launch;
        options.control = control;
        // The build that the tests treat as this application's own. A port that answers with
        // "1.0+abc" is adopted, and one with another build is a block.
        options.appBuild = "1.0+abc";
        options.live = LiveEffects(calls, false);
        options.log = scratch.path / "korveld.log";
        if (withExecutable) options.zovExecutable = scratch.path / "korveld";
        options.clock = &clock;
        daemon = Daemon::make(main, options);
        return daemon;
    }
    // Moves the clock in steps, so that each timer fires at its own time.
    void advance(Executor::Duration span) {
        // The last step is cut to what is left: 250 ms goes as 100, 100 and 50 ms. A single big
        // jump could hide the order of timers that are set again each time they fire.
        for (auto left = span; left > 0ms; left -= 100ms) main.advance(std::min<Executor::Duration>(left, 100ms));
    }
};

// The wait is 2 to the power of restarts minus 1, in seconds, held at 60: 6 restarts give 32 s,
// and 7 would give 64 s and so give 60. No restarts, or a negative count, means no wait. The case
// of 100 shows that a large count must reach the limit instead of overflowing.
TEST(DaemonSupervisor, BacksOffByDoublingUpToAMinute) {
    const std::pair<int, int> cases[] = {{-1, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 4}, {6, 32}, {7, 60}, {100, 60}};
    for (auto [restarts, seconds] : cases)
        EXPECT_EQ(DaemonSupervisor::backoff(restarts), std::chrono::seconds(seconds)) << restarts;
}

// An unknown build, equal builds, or "dev" on either side give no message. An empty build is not
// the same as an unknown one: it is a daemon that answered without naming a build, and it is
// reported as older.
TEST(KorvelBuild, MismatchTellsOnlyWhatTheUserMustActOn) {
    EXPECT_EQ(KorvelBuild::mismatch("1.0+a", std::nullopt), std::nullopt);
    EXPECT_EQ(KorvelBuild::mismatch("1.0+a", "dev"), std::nullopt);
    EXPECT_EQ(KorvelBuild::mismatch("dev", "1.0+b"), std::nullopt);
    EXPECT_EQ(KorvelBuild::mismatch("1.0+a", "1.0+a"), std::nullopt);
    EXPECT_EQ(KorvelBuild::mismatch("1.0+a", "1.0+b")->english,
              "korvel's sound engine is from another version (1.0+b, this app 1.0+a). Restart korvel.");
    EXPECT_EQ(KorvelBuild::mismatch("1.0+a", "")->english,
              "korvel's sound engine is from an older version (this app 1.0+a). Restart korvel.");
    // A build that itself holds the mark is put in as it is, never read as another mark.
    EXPECT_EQ(KorvelBuild::mismatch("x", "%@")->english,
              "korvel's sound engine is from another version (%@, this app x). Restart korvel.");
}

// The detail is the technical text that goes to the log, while the message is what the user reads.
// An empty build is spelled out in the detail, so that the line has no gap where the build
// belongs.
TEST(MigrationBlock, DetailsNameWhatHoldsThePort) {
    EXPECT_EQ(MigrationBlock::otherDaemon("2.0+x").detail(), "zov of build 2.0+x on 127.0.0.1:7531");
    EXPECT_EQ(MigrationBlock::otherDaemon("").detail(), "zov of build (too old to say) on 127.0.0.1:7531");
    EXPECT_EQ(MigrationBlock::portUnknown("HTTP 404 Not Found, not zov's /state").detail(),
              "127.0.0.1:7531: HTTP 404 Not Found, not zov's /state");
    EXPECT_EQ(MigrationBlock::otherDaemon("x").message().english,
              "Another copy of korvel is running, so this one is waiting. Quit the other copy of korvel, or restart "
              "your computer.");
}

// What answers on the port and whether the agent is loaded decide together. The same 404 is no
// block when the agent is loaded, and a block when it is absent. A daemon of another build blocks
// even when the agent's presence is unknown.
TEST_F(Supervised, PortHolderDecidesWhetherTheDaemonMayStart) {
    struct Case {
        FakePort::Mode mode;
        std::string build;
        AgentPresence presence;
        std::optional<MigrationBlock> block;
    };
    const Case cases[] = {
        {FakePort::Mode::refused, "", AgentPresence::absent, std::nullopt},
        {FakePort::Mode::notFound, "", AgentPresence::loaded, std::nullopt},  // the port is our agent's
        {FakePort::Mode::state, "1.0+abc", AgentPresence::absent, std::nullopt},
        {FakePort::Mode::state, "2.0+def", AgentPresence::unknown, MigrationBlock::otherDaemon("2.0+def")},
        {FakePort::Mode::state, "", AgentPresence::absent, MigrationBlock::otherDaemon("")},
        {FakePort::Mode::notFound, "", AgentPresence::absent,
         MigrationBlock::portUnknown("HTTP 404 Not Found, not zov's /state")},
        {FakePort::Mode::silent, "", AgentPresence::absent, MigrationBlock::portUnknown("Operation timed out")},
    };
    make(ZovLaunch::agent);
    for (const auto& c : cases) {
        port->mode = c.mode;
        port->build = c.build;
        control->presenceAnswer = c.presence;
        // On a failure the mode is printed as its number, followed directly by the build, to tell
        // which row it was.
        EXPECT_EQ(testing::run(main, daemon->migrationBlock()), c.block) << static_cast<int>(c.mode) << c.build;
    }
    // A 200 reply that is not the daemon's state.
    LiveEffects::Calls calls = LiveEffects::inertCalls();
    Daemon::Options options;
    // Answers each request at once with status 200 and a web page, and has nothing to abort. The
    // status alone must not pass for the daemon: the body has to be its state as well.
    options.client.transport = [](HttpRequest) {
        return Async<HttpExchange>([](Completion<HttpExchange> done, Executor&) -> Async<HttpExchange>::Abort {
            done.resolve(HttpExchange{"<html>", HttpResponse{true, 200, {}}});
            return {};
        });
    };
    options.live = LiveEffects(calls, false);
    options.clock = &clock;
    auto other = Daemon::make(main, options);
    EXPECT_EQ(testing::run(main, other->occupant()), PortOccupant::other("HTTP 200 OK, not zov's /state"));
}

// Probes fall at 0, 3, 6, 9 and 12 s. The fifth silent one, at 12 s, forces a restart, sets the
// silent count back to 0 and counts one start. The plain kickstart at the beginning is not
// counted, which is why starts is 1 here and not 2.
TEST_F(Supervised, AgentIsKickStartedAfterFiveSilentProbesAndCountersResetOnAnAnswer) {
    make(ZovLaunch::agent);
    port->mode = FakePort::Mode::refused;
    daemon->run();
    main.runUntilIdle();
    EXPECT_EQ(control->calls, (std::vector<std::string>{"presence com.korvel.korveld", "register com.korvel.korveld.plist",
                                                        "kickstart com.korvel.korveld"}));
    EXPECT_EQ(log.count("korvel: zov runs as the app's launch agent"), 1);
    // The first probe runs without any wait, so one silent answer is already counted before the
    // clock has moved.
    EXPECT_EQ(daemon->supervisor.unanswered, 1);
    advance(3s * 3);
    EXPECT_EQ(daemon->supervisor.unanswered, 4);
    EXPECT_EQ(control->calls.back(), "kickstart com.korvel.korveld");
    advance(3s);  // the fifth silent probe
    EXPECT_EQ(control->calls.back(), "kickstart -k com.korvel.korveld");
    EXPECT_EQ(log.count("korvel: zov isn't answering; systemd starts it again"), 1);
    EXPECT_EQ(daemon->supervisor.starts, 1);
    EXPECT_EQ(daemon->supervisor.unanswered, 0);
    // The next probe comes after the back-off of one restart: 1 s.
    int probes = port->requests;
    // Stops just short of the 1 s back-off. With the 100 ms below, this pins the probe to that
    // second and shows that the usual 3 s pause is not used after a restart.
    advance(900ms);
    EXPECT_EQ(port->requests, probes);
    // The port is changed before the probe is due, so that this very probe gets the answer and
    // clears both counters.
    port->mode = FakePort::Mode::state;
    port->build = "1.0+abc";
    advance(100ms);
    EXPECT_EQ(port->requests, probes + 1);
    EXPECT_EQ(daemon->supervisor.starts, 0);
    EXPECT_EQ(daemon->supervisor.unanswered, 0);
    EXPECT_TRUE(started.empty());
}

// In child mode an agent that is still enabled would run a second daemon for the same port, so it
// is unregistered before the first child starts. After that, a child that has exited is replaced
// at the next failed probe, while one that still runs is given five.
TEST_F(Supervised, ChildModeUnregistersTheAgentAndRestartsChildrenThatExitOrFallSilent) {
    make(ZovLaunch::child);
    control->statusAnswer = ServiceStatus::enabled;
    daemon->run();
    main.runUntilIdle();
    EXPECT_EQ(control->calls, (std::vector<std::string>{"presence com.korvel.korveld", "unregister com.korvel.korveld.plist"}));
    EXPECT_EQ(log.count("korvel: unregistering zov's launch agent, for the child"), 1);
    EXPECT_EQ(log.count("korvel: zov runs as the app's child"), 1);
    // The first probe finds nobody and no child: one is started at once.
    ASSERT_EQ(started.size(), 1u);
    // The child is told to end with its parent and where to write its log. The fixture sets no
    // arguments of its own, so these three are the whole list.
    EXPECT_EQ(started[0], (std::vector<std::string>{"--exit-with-parent", "--log", (scratch.path / "korveld.log").string()}));

    // A child that exited is started again at the next failed probe.
    children[0]->alive = false;
    // One start has been counted, so the next probe comes after 1 s. The second start makes the
    // pause 2 s for the probes that follow.
    advance(1s);
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(log.count("korvel: zov isn't answering; starting it again"), 1);
    EXPECT_EQ(daemon->supervisor.starts, 2);

    // A child that runs but stays silent for five probes is stopped first.
    advance(2s * 4);  // four silent probes, 2 s apart (the back-off of two restarts)
    EXPECT_EQ(started.size(), 2u);
    // The count begins again with each new child: these four are the probes since the second child
    // started, without the silent ones before it. Otherwise the limit of five would already have
    // been reached.
    EXPECT_EQ(daemon->supervisor.unanswered, 4);
    advance(2s);
    EXPECT_EQ(log.count("korvel: zov is running but not answering; stopping it"), 1);
    EXPECT_EQ(children[1]->received, std::vector<int>{SIGTERM});
    // The replacement is started in the same probe that stops the silent child, without waiting
    // for another pause, and it becomes the daemon's current process.
    ASSERT_EQ(started.size(), 3u);
    EXPECT_EQ(daemon->process, children[2]);
}

// While the port answers with this build, the daemon counts as running although this application
// has no child. Once it falls silent there is no process to be patient with, so the first failed
// probe, at 12 s, starts a child without waiting for five.
TEST_F(Supervised, AnAnsweringDaemonOfThisBuildIsAdoptedUntilItFallsSilent) {
    make(ZovLaunch::child);
    port->mode = FakePort::Mode::state;
    port->build = "1.0+abc";
    daemon->run();
    advance(3s * 3);
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(daemon->supervisor.starts, 0);
    port->mode = FakePort::Mode::refused;
    advance(3s);
    EXPECT_EQ(started.size(), 1u);
}

// A failed registration changes the daemon's launch mode itself. The second run therefore asks for
// the agent's presence but does not try to register again.
TEST_F(Supervised, RegistrationThatFailsMeansChildModeForGood) {
    make(ZovLaunch::agent);
    control->registers = false;
    daemon->run();
    main.runUntilIdle();
    EXPECT_EQ(daemon->launch, ZovLaunch::child);
    EXPECT_EQ(started.size(), 1u);
    control->calls.clear();
    daemon->run();
    main.runUntilIdle();
    EXPECT_EQ(control->calls, std::vector<std::string>{"presence com.korvel.korveld"});
}

// The callback hears changes, not checks. The checks at 0 and 3 s find the same block and give one
// call, and the check at 6 s finds the port free and gives a second call with no block.
TEST_F(Supervised, ABlockIsToldOnceAndItsEndOnce) {
    make(ZovLaunch::child, /*withExecutable=*/false);
    std::vector<std::optional<MigrationBlock>> told;
    daemon->onBlocked = [&](const std::optional<MigrationBlock>& block) { told.push_back(block); };
    port->mode = FakePort::Mode::notFound;
    daemon->run();
    advance(3s);  // a second check, the same block
    port->mode = FakePort::Mode::refused;
    advance(3s);
    EXPECT_EQ(told, (std::vector<std::optional<MigrationBlock>>{MigrationBlock::portUnknown("HTTP 404 Not Found, not zov's /state"),
                                                                std::nullopt}));
    EXPECT_EQ(log.count("korvel: korveld waits: 127.0.0.1:7531: HTTP 404 Not Found, not zov's /state"), 1);
    EXPECT_EQ(log.count("korvel: korveld may start"), 1);
    // Without an executable nothing is started and no failure is logged; probing goes on.
    advance(70s);
    // With no executable, starts still climbs although no child is made: it counts attempts. The
    // back-off therefore keeps growing and the probes do not turn into a busy loop.
    EXPECT_TRUE(started.empty());
    EXPECT_GE(daemon->supervisor.starts, 3);
    for (const auto& line : log.lines) EXPECT_EQ(line.find("could not start"), std::string::npos);
}

// Quit asks with SIGTERM first and sends SIGKILL to a child that is still there 2 s later. The
// stop is spawned rather than run to its end, because it finishes only after the test has moved
// the clock.
TEST_F(Supervised, StopForQuitTerminatesTheChildAndKillsOneThatStays) {
    make(ZovLaunch::child);
    daemon->run();
    main.runUntilIdle();
    ASSERT_EQ(children.size(), 1u);
    children[0]->exitsOnTerm = false;
    testing::Outcome<void> outcome;
    spawn(main, testing::keep(daemon->stop(), outcome));
    main.runUntilIdle();
    EXPECT_FALSE(daemon->supervising());
    // With its handler cleared, the child's exit is no longer reported to a supervisor that has
    // already stopped.
    EXPECT_TRUE(children[0]->handlerCleared);
    EXPECT_EQ(children[0]->received, std::vector<int>{SIGTERM});
    advance(2s);
    EXPECT_EQ(children[0]->received, (std::vector<int>{SIGTERM, SIGKILL}));
    main.runUntilIdle();
    EXPECT_TRUE(outcome.done);
    // No restart follows the stop.
    advance(120s);
    // 120 s is twice the longest back-off, so a restart left waiting would have shown itself by
    // now.
    EXPECT_EQ(children.size(), 1u);
}

// The port keeps answering after the agent is unregistered, so the stop uses up its whole wait. It
// is unfinished at 3.9 s and done at 4.1 s, which puts the limit near 4 s. It then ends with a
// line in the log and does not hold up Quit any longer.
TEST_F(Supervised, StopForQuitInAgentModeWaitsFourSecondsForSilence) {
    make(ZovLaunch::agent);
    port->mode = FakePort::Mode::state;
    port->build = "1.0+abc";
    daemon->run();
    main.runUntilIdle();
    testing::Outcome<void> outcome;
    spawn(main, testing::keep(daemon->stop(), outcome));
    main.runUntilIdle();
    EXPECT_EQ(control->calls.back(), "unregister com.korvel.korveld.plist");
    advance(3900ms);
    EXPECT_FALSE(outcome.done);
    advance(200ms);
    EXPECT_TRUE(outcome.done);
    EXPECT_EQ(log.count("korvel: zov still answers after Quit"), 1);
}

// The daemon that answers must be shown to be this application's before anything is stopped. In
// child mode its pid has to be the child's. In agent mode the process behind the pid has to run
// the same executable path. Each test that fails gives notOurs and leaves the process alone.
TEST_F(Supervised, StopForUpdateStopsOnlyWhatIsProvablyOurs) {
    // No pid reported.
    make(ZovLaunch::child);
    port->mode = FakePort::Mode::state;
    EXPECT_EQ(testing::run(main, daemon->stopForUpdate(clock.fromNow(5s))), UpdateStop::notOurs);

    // Child mode: a pid that is not our child's; nothing is signalled.
    port->mode = FakePort::Mode::refused;
    // The port refuses for this run so that a child is started. It answers again afterwards,
    // because the pid to be checked comes from the daemon's reply.
    daemon->run();
    main.runUntilIdle();
    ASSERT_EQ(children.size(), 1u);
    port->mode = FakePort::Mode::state;
    port->pid = 4242;
    EXPECT_EQ(testing::run(main, daemon->stopForUpdate(clock.fromNow(5s))), UpdateStop::notOurs);
    EXPECT_TRUE(children[0]->received.empty());
    // Our child, ending on the request.
    port->pid = children[0]->id;
    EXPECT_EQ(testing::run(main, daemon->stopForUpdate(clock.fromNow(5s))), UpdateStop::exited);
    EXPECT_EQ(children[0]->received, std::vector<int>{SIGTERM});

    // Agent mode: the process must run our executable; the unregistration must confirm.
    daemon->launch = ZovLaunch::agent;
    port->pid = 77;
    std::string own = (scratch.path / "korveld").string();
    // The file name matches but the folder does not: the whole path is compared, so a copy
    // installed elsewhere is not stopped.
    processes[77] = ProcessLook::running("/elsewhere/korveld");
    EXPECT_EQ(testing::run(main, daemon->stopForUpdate(clock.fromNow(5s))), UpdateStop::notOurs);
    processes[77] = ProcessLook::running(own);
    // The process is ours now, but the service manager does not confirm. The result is
    // unregisterFailed, without a wait for the process to end.
    control->unregisters = false;
    EXPECT_EQ(testing::run(main, daemon->stopForUpdate(clock.fromNow(5s))), UpdateStop::unregisterFailed);
    control->unregisters = true;
    testing::Outcome<UpdateStop> outcome;
    spawn(main, testing::keep(daemon->stopForUpdate(clock.fromNow(5s)), outcome));
    main.runUntilIdle();
    EXPECT_FALSE(outcome.done);  // still running: tested every 50 ms
    processes.erase(77);
    advance(100ms);
    ASSERT_TRUE(outcome.done);
    EXPECT_EQ(outcome.value, UpdateStop::exited);

    // The deadline passes while it runs.
    processes[77] = ProcessLook::running(own);
    // The assignment clears the outcome before the new task is given it. Without that, the exited
    // result of the stop before would still be there. The unregistration succeeds this time, so
    // the 1 s runs out on the process itself.
    spawn(main, testing::keep(daemon->stopForUpdate(clock.fromNow(1s)), outcome = {}));
    advance(1100ms);
    EXPECT_EQ(outcome.value, UpdateStop::stillRunning);
}

// While the first stop waits for the service manager, a second one gives up at once with
// unregisterFailed instead of sending another request or waiting for its own deadline. The first
// one keeps waiting until its 10 s are over.
TEST_F(Supervised, AnUnregistrationInFlightIsNotStartedTwice) {
    make(ZovLaunch::agent);
    control->unregisterHangs = true;
    port->mode = FakePort::Mode::state;
    port->pid = 77;
    processes[77] = ProcessLook::running((scratch.path / "korveld").string());
    testing::Outcome<UpdateStop> first, second;
    spawn(main, testing::keep(daemon->stopForUpdate(clock.fromNow(10s)), first));
    main.runUntilIdle();
    spawn(main, testing::keep(daemon->stopForUpdate(clock.fromNow(10s)), second));
    main.runUntilIdle();
    EXPECT_EQ(second.value, UpdateStop::unregisterFailed);
    EXPECT_EQ(std::count(control->calls.begin(), control->calls.end(), "unregister com.korvel.korveld.plist"), 1);
    advance(10s);
    EXPECT_EQ(first.value, UpdateStop::unregisterFailed);  // no answer by the deadline
}

// The deadlines are set on the clock that counts suspend. Sleeping 9.5 s leaves half a second of
// the 10, and one second more passes it, although the executor's own time has not moved.
TEST_F(Supervised, ASuspendPastTheDeadlineEndsTheWaitsForAHungUnregistrationAndAStillRunningDaemon) {
    make(ZovLaunch::agent);
    control->unregisterHangs = true;
    port->mode = FakePort::Mode::state;
    port->pid = 77;
    processes[77] = ProcessLook::running((scratch.path / "korveld").string());
    const auto steady = main.now();
    testing::Outcome<UpdateStop> hung;
    spawn(main, testing::keep(daemon->stopForUpdate(clock.fromNow(10s)), hung));
    main.runUntilIdle();
    clock.suspend(9.5);
    main.runUntilIdle();
    EXPECT_FALSE(hung.done);
    // The computer sleeps past the deadline: the wait is over when it wakes, though the
    // steady clock has not moved.
    clock.suspend(1);
    main.runUntilIdle();
    ASSERT_TRUE(hung.done);
    EXPECT_EQ(hung.value, UpdateStop::unregisterFailed);
    EXPECT_EQ(main.now(), steady);
    // The wait has taken its timer down too. One left behind could fire later, into a stop that
    // has already answered.
    EXPECT_EQ(clock.timers(), 0u);

    // A child that stays after the request: the first look after the suspend gives up.
    control->unregisterHangs = false;
    // The first daemon ran as an agent and started no child, so the child of this second daemon is
    // the first in the list.
    make(ZovLaunch::child);
    port->mode = FakePort::Mode::refused;
    daemon->run();
    main.runUntilIdle();
    ASSERT_EQ(children.size(), 1u);
    children[0]->exitsOnTerm = false;
    port->mode = FakePort::Mode::state;
    port->pid = children[0]->id;
    testing::Outcome<UpdateStop> staying;
    spawn(main, testing::keep(daemon->stopForUpdate(clock.fromNow(10s)), staying));
    main.runUntilIdle();
    EXPECT_EQ(children[0]->received, std::vector<int>{SIGTERM});
    EXPECT_FALSE(staying.done);
    clock.suspend(3600);
    // The look at the child is repeated every 50 ms on the steady clock, which the suspend does
    // not move. This one step reaches the next look, and that look finds the deadline long past.
    main.advance(50ms);
    ASSERT_TRUE(staying.done);
    EXPECT_EQ(staying.value, UpdateStop::stillRunning);
}

// Sleeps on the executor's clock. Advancing the executor moves this and the boot clock's deadlines
// together, while a suspend moves the deadlines alone. The tests below depend on that difference.
Task<int> after(Executor::Duration span, int value) {
    co_await sleep(span);
    co_return value;
}

// A step that ends normally with an empty answer, to be told apart from a step that did not end in
// time.
Task<std::optional<bool>> none() { co_return std::nullopt; }

TEST(Bounded, AnswersTheStepOrNothingAtTheDeadline) {
    VirtualExecutor main;
    testing::VirtualBootClock clock{main};
    bool ran = false;
    // A coroutine lambda reaches its captures through the lambda object, so the object has to live
    // as long as the task. Keeping it in a local does that. Setting the flag is the first thing
    // the body does, so any start at all would show.
    auto marks = [&]() -> Task<int> {
        ran = true;
        co_return 1;
    };
    EXPECT_EQ(testing::run(main, Bounded::call(clock.fromNow(0), marks())), std::nullopt);
    EXPECT_FALSE(ran);  // a deadline already past starts nothing

    testing::Outcome<std::optional<int>> quick, slow;
    // Both have 2 s. The first step needs 1 s and answers 7. The second needs 3 s and is given up
    // at 2 s, with a second of its sleep still to go.
    spawn(main, testing::keep(Bounded::call(clock.fromNow(2s), after(1s, 7)), quick));
    spawn(main, testing::keep(Bounded::call(clock.fromNow(2s), after(3s, 8)), slow));
    main.advance(1s);
    EXPECT_EQ(quick.value, std::optional<int>(7));
    EXPECT_FALSE(slow.done);
    main.advance(1s);
    ASSERT_TRUE(slow.done);
    // The outer optional says that the call has finished, the inner one that it finished without
    // an answer. A comparison with a bare nullopt would test the outer one and mean something
    // else.
    EXPECT_EQ(slow.value, std::optional<std::optional<int>>(std::optional<int>()));
    EXPECT_EQ(main.timers(), 0u);  // the losing step and timer are gone

    // An answer that is itself none stays apart from no answer.
    auto nested = testing::run(main, Bounded::call(clock.fromNow(1s), none()));
    // The outer value is there because the step answered in time, and the inner one is empty
    // because that was its answer. Flattening the two would lose the difference.
    ASSERT_TRUE(nested.has_value());
    EXPECT_EQ(*nested, std::nullopt);

    // Cancelling the caller answers none at once.
    testing::Outcome<std::optional<int>> cancelled;
    // Neither the 9 s step nor the 10 s deadline comes due, since the clock is not advanced. The
    // cancellation alone ends the wait, and both timers go with it.
    Job job = spawn(main, testing::keep(Bounded::call(clock.fromNow(10s), after(9s, 1)), cancelled));
    main.runUntilIdle();
    job.cancel();
    main.runUntilIdle();
    ASSERT_TRUE(cancelled.done);
    EXPECT_EQ(cancelled.value, std::optional<std::optional<int>>(std::optional<int>()));
    EXPECT_EQ(main.timers(), 0u);
    EXPECT_EQ(clock.timers(), 0u);
}

TEST(Bounded, ASuspendPastTheDeadlineEndsTheWaitOnTheClockThatCountsSuspend) {
    VirtualExecutor main;
    testing::VirtualBootClock clock{main};
    testing::Outcome<std::optional<int>> waited;
    // The step would need an hour of steady time, which does not pass in this test, so only the 5
    // s deadline can end the wait.
    spawn(main, testing::keep(Bounded::call(clock.fromNow(5s), after(1h, 1)), waited));
    main.runUntilIdle();
    // The computer sleeps for an hour: the boot-time clock moves on, the steady clock does
    // not. The wait is over when it wakes, and the step that was still sleeping is ended.
    clock.suspend(3600);
    main.runUntilIdle();
    ASSERT_TRUE(waited.done);
    EXPECT_EQ(waited.value, std::optional<std::optional<int>>(std::optional<int>()));
    EXPECT_EQ(main.timers(), 0u);
    EXPECT_EQ(clock.timers(), 0u);
}

// Holds one answer for whoever asks. The first offer is kept and cancels the competitors known so
// far; a later offer is refused and cancels nothing. Competitors added after the answer are
// cancelled on the spot, since no later offer would do it: 1 from before and 2 added late make 3.
TEST(FirstAnswer, TheFirstOfferWinsOnceAndCompetitorsWatchedLateAreCancelledAtOnce) {
    VirtualExecutor main;
    Bounded::FirstAnswer<int> first;
    int cancelled = 0;
    first.watch({[&] { ++cancelled; }});
    EXPECT_TRUE(first.give(1));
    EXPECT_EQ(cancelled, 1);
    EXPECT_FALSE(first.give(2));
    EXPECT_EQ(cancelled, 1);
    first.watch({[&] { ++cancelled; }, [&] { ++cancelled; }});
    EXPECT_EQ(cancelled, 3);
    // A caller that comes after the answer is resumed with it at once.
    testing::Outcome<int> late;
    auto waits = [&]() -> Task<int> {
        co_return co_await Async<int>([&](Completion<int> done, Executor&) -> std::function<void()> {
            first.wait(done);
            // There is nothing to abort, so the function handed back is empty.
            return nullptr;
        });
    };
    spawn(main, testing::keep(waits(), late));
    main.runUntilIdle();
    ASSERT_TRUE(late.done);
    EXPECT_EQ(late.value, 1);
}

TEST(SystemdAgent, ReadsAndDrivesTheUserUnit) {
    VirtualExecutor main;
    CollectedLog log;
    std::vector<std::vector<std::string>> runs;
    std::optional<std::int32_t> exitStatus;
    ServiceStatus status = ServiceStatus::notFound;
    int registered = 0;
    LiveEffects::Calls calls = LiveEffects::inertCalls();
    calls.runProgram = [&](fs::path program, std::vector<std::string> arguments, std::chrono::milliseconds) {
        // Puts the program in front of its arguments, so that each entry in runs is the whole
        // command line.
        arguments.insert(arguments.begin(), program.string());
        runs.push_back(arguments);
        return LiveEffects::ready(exitStatus);
    };
    calls.agentStatus = [&](std::string) { return LiveEffects::ready(status); };
    std::vector<std::optional<std::string>> installed;
    calls.registerAgent = [&](std::string, std::optional<std::string> text) -> Task<void> {
        ++registered;
        installed.push_back(std::move(text));
        co_return;
    };
    SystemdAgent agent(LiveEffects(calls, false));

    // Exit code 0 means active and 3 not active. Any other code, or none at all because the
    // program timed out or did not run, proves neither and gives unknown.
    const std::pair<std::optional<std::int32_t>, AgentPresence> presences[] = {
        {0, AgentPresence::loaded}, {3, AgentPresence::absent}, {1, AgentPresence::unknown}, {std::nullopt, AgentPresence::unknown}};
    for (auto [code, presence] : presences) {
        exitStatus = code;
        EXPECT_EQ(testing::run(main, agent.presence("com.korvel.korveld")), presence);
    }
    EXPECT_EQ(runs[0], (std::vector<std::string>{"systemctl", "--user", "is-active", "--quiet",
                                                 "com.korvel.korveld.service"}));
    EXPECT_EQ(log.count("korvel: systemctl is-active timed out or couldn't run"), 1);

    testing::run(main, agent.kickstart("com.korvel.korveld", true));
    testing::run(main, agent.kickstart("com.korvel.korveld", false));
    // The four presence checks above fill entries 0 to 3, so the two kickstarts are 4 and 5. The
    // flag chooses restart over start, which leaves a unit that already runs as it is.
    EXPECT_EQ(runs[4], (std::vector<std::string>{"systemctl", "--user", "restart", "com.korvel.korveld.service"}));
    EXPECT_EQ(runs[5], (std::vector<std::string>{"systemctl", "--user", "start", "com.korvel.korveld.service"}));

    // No unit installed: false, and nothing said.
    std::size_t lines = log.lines.size();
    EXPECT_FALSE(testing::run(main, agent.registerAgent("com.korvel.korveld.plist")));
    EXPECT_EQ(log.lines.size(), lines);
    // Already enabled: nothing registered again.
    status = ServiceStatus::enabled;
    EXPECT_TRUE(testing::run(main, agent.registerAgent("com.korvel.korveld.plist")));
    EXPECT_EQ(registered, 0);
    // Registered but still not enabled.
    status = ServiceStatus::requiresApproval;
    EXPECT_FALSE(testing::run(main, agent.registerAgent("com.korvel.korveld.plist")));
    EXPECT_EQ(registered, 1);
    // The status is asked again after the registration, and anything but enabled counts as a
    // failure. The line gives the status as its number.
    EXPECT_EQ(log.count("korvel: zov's launch agent is 2; starting zov as the app's child"), 1);
    EXPECT_EQ(installed.back(), std::nullopt) << "a unit that is there is only enabled";

    // No unit installed, but the daemon's executable known: its unit is installed and
    // enabled, and runs the daemon with its arguments.
    calls.agentStatus = [&](std::string) {
        // Registered is 1 at this point, so the first look finds no unit. The registration makes
        // it 2, and the look after it finds the unit enabled.
        return LiveEffects::ready(registered > 1 ? ServiceStatus::enabled : ServiceStatus::notFound);
    };
    SystemdAgent installing(LiveEffects(calls, false), ZovService{"/opt/korvel/korveld", {"--port", "7600"}});
    EXPECT_TRUE(testing::run(main, installing.registerAgent("com.korvel.korveld.plist")));
    ASSERT_TRUE(installed.back());
    // The line breaks on both sides pin the whole line: the program and each argument stand in
    // quotes of their own and nothing follows them.
    EXPECT_NE(installed.back()->find("\nExecStart=\"/opt/korvel/korveld\" \"--port\" \"7600\"\n"), std::string::npos)
        << *installed.back();
    // Already enabled: the unit it would install goes along, for the one there to be
    // compared with; a program systemd would not run is refused before anything is written.
    const int before = registered;
    EXPECT_TRUE(testing::run(main, installing.registerAgent("com.korvel.korveld.plist")));
    // An agent that knows its executable registers even when the unit is enabled. The one above,
    // without an executable, stopped at the status and registered nothing.
    EXPECT_EQ(registered, before + 1);
    ASSERT_TRUE(installed.back());
    // The apostrophe in the folder name makes the path unusable for the unit. The refusal comes
    // before the register call, so the count stays the same and the reason goes to the log.
    SystemdAgent refusing(LiveEffects(calls, false), ZovService{"/opt/it's/korveld", {}});
    EXPECT_FALSE(testing::run(main, refusing.registerAgent("com.korvel.korveld.plist")));
    EXPECT_EQ(registered, before + 1);
    EXPECT_EQ(log.count("korvel: zov's launch agent: " +
                        AppMessage::make(AppText::serviceFolderUnusable, {"/opt/it's/korveld"}).english),
              1);
}

// Port 7531 gives the plain name and any other port adds its number, so that daemons on two ports
// do not share a unit. The unit name comes out the same from the plist name as from the bare
// label.
TEST(SystemdAgent, TheDefaultPortKeepsItsNameAndEveryOtherHasItsOwn) {
    EXPECT_EQ(zovAgentLabel(7531), "com.korvel.korveld");
    EXPECT_EQ(SystemdAgent::unit(zovAgentPlist(7531)), "com.korvel.korveld.service");
    EXPECT_EQ(SystemdAgent::unit(zovAgentPlist(7600)), "com.korvel.korveld-7600.service");
    EXPECT_EQ(SystemdAgent::unit(zovAgentLabel(7600)), "com.korvel.korveld-7600.service");
}

}  // namespace daemon_supervisor_test
}  // namespace
}  // namespace korvel::app
