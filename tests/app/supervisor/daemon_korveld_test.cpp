// The supervisor with the real korveld as its child on loopback, and with a program
// that is not the daemon holding the port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/system/child_process.h"
#include "app/supervisor/daemon.h"
#include "tests/app/daemon_fakes.h"
#include "tests/app/run_task.h"
#include "tests/app/user_manager.h"
#include "tests/app/virtual_boot_clock.h"

namespace korvel::app {
namespace {
namespace daemon_korveld_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A listening loopback socket on a port of the system's choosing.
int listenOnLoopback(std::uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 16) != 0) return -1;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    return fd;
}

// A web server that answers every request with 404.
struct NotTheDaemon {
    std::uint16_t port = 0;
    int fd = listenOnLoopback(port);
    std::atomic<int> served{0};
    std::thread thread{[this] {
        for (;;) {
            int client = ::accept(fd, nullptr, nullptr);
            if (client < 0) return;
            char buffer[4096];
            (void)::read(client, buffer, sizeof buffer);
            const char reply[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            (void)::write(client, reply, sizeof reply - 1);
            ::close(client);
            ++served;
        }
    }};
    ~NotTheDaemon() {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        thread.join();
    }
};

struct SupervisedKorveld : ::testing::Test {
    VirtualExecutor main;
    testing::VirtualBootClock clock{main};
    testing::Scratch scratch{"korveld"};
    std::shared_ptr<testing::FakeControl> control = std::make_shared<testing::FakeControl>();

    std::shared_ptr<Daemon> make(std::uint16_t port, ZovLaunch launch = ZovLaunch::child, const std::string& data = "data") {
        Daemon::Options options;
        options.client.base = QUrl(QString("http://127.0.0.1:%1").arg(port));
        options.launch = launch;
        // As a service, the daemon's unit is the application's own, over the live calls.
        if (launch == ZovLaunch::child) options.control = control;
        options.live = LiveEffects::system();
        // Allowed on purpose: the only child is this test's korveld, the only service
        // manager the test's stand-in.
        options.live.fakeIsUnderTest = false;
        options.log = scratch.path / "korveld.log";
        options.zovExecutable = KORVELD_PATH;
        options.zovArguments = {"--no-audio", "--port", std::to_string(port), "--data", (scratch.path / data).string()};
        options.clock = &clock;
        return Daemon::make(main, options);
    }
    // Runs the supervision for a span of its clock, a probe's pause at a time.
    void pass(Executor::Duration span) {
        for (auto left = span; left > 0ms; left -= 500ms) {
            main.runUntil([] { return false; }, 50ms);
            main.advance(500ms);
        }
    }
    // Runs the supervision, moving its clock a second at a time, until `done` or a
    // generous deadline of real time.
    bool drive(const std::function<bool()>& done) {
        auto until = std::chrono::steady_clock::now() + 60s;
        while (!done() && std::chrono::steady_clock::now() < until) {
            main.runUntil(done, 20ms);
            if (!done()) main.advance(100ms);
        }
        return done();
    }
};

TEST_F(SupervisedKorveld, StartsRestartsAndStopsTheRealDaemon) {
    std::uint16_t port = 0;
    ::close(listenOnLoopback(port));  // a free port, closed again: nobody holds it
    auto daemon = make(port);
    daemon->run();
    auto answered = [&] { return daemon->process && daemon->supervisor.starts == 0; };
    ASSERT_TRUE(drive(answered));
    EXPECT_EQ(daemon->blocked(), std::nullopt);
    auto first = daemon->process;
    EXPECT_TRUE(first->running());
    EXPECT_TRUE(fs::exists(scratch.path / "korveld.log"));  // "--log" reached it

    // Its own build holds the port: adopted, no block; another build's would be one.
    auto other = make(port);
    EXPECT_EQ(testing::run(main, other->migrationBlock()), std::nullopt);
    other->appBuild = "0.0+other";
    auto block = testing::run(main, other->migrationBlock());
    ASSERT_TRUE(block);
    EXPECT_EQ(block->kind, MigrationBlock::Kind::otherDaemon);

    // A daemon that dies is started again.
    first->signal(SIGKILL);
    ASSERT_TRUE(drive([&] { return daemon->process != first && answered(); }));
    EXPECT_FALSE(first->running());

    // Quit ends the child it started.
    auto second = daemon->process;
    testing::Outcome<void> stopped;
    spawn(main, testing::keep(daemon->stop(), stopped));
    ASSERT_TRUE(drive([&] { return stopped.done; }));
    EXPECT_TRUE(drive([&] { return !second->running(); }));
    EXPECT_FALSE(testing::run(main, daemon->answering()));
}

TEST_F(SupervisedKorveld, AForeignProgramOnThePortIsReportedAndLeftAlone) {
    NotTheDaemon foreign;
    ASSERT_GE(foreign.fd, 0);
    auto daemon = make(foreign.port);
    std::vector<std::optional<MigrationBlock>> told;
    daemon->onBlocked = [&](const std::optional<MigrationBlock>& block) { told.push_back(block); };
    daemon->run();
    ASSERT_TRUE(drive([&] { return foreign.served >= 2; }));  // checked, waited, checked again
    EXPECT_EQ(told, (std::vector<std::optional<MigrationBlock>>{MigrationBlock::portUnknown("HTTP 404 Not Found, not zov's /state")}));
    EXPECT_EQ(daemon->process, nullptr);
    testing::run(main, daemon->stop());
}

TEST_F(SupervisedKorveld, TwoPortsUnderOneUserManagerEachKeepTheirOwnDaemon) {
    testing::UserManager manager;
    std::uint16_t ports[2] = {0, 0};
    for (auto& port : ports) ::close(listenOnLoopback(port));
    std::shared_ptr<Daemon> daemons[2] = {make(ports[0], ZovLaunch::agent, "data-a"), make(ports[1], ZovLaunch::agent, "data-b")};
    const std::string units[2] = {SystemdAgent::unit(daemons[0]->agentPlist), SystemdAgent::unit(daemons[1]->agentPlist)};
    EXPECT_NE(units[0], units[1]);
    for (auto& daemon : daemons) daemon->run();
    auto answering = [&] {
        return manager.running(units[0]) && manager.running(units[1]) && testing::run(main, daemons[0]->answering()) &&
               testing::run(main, daemons[1]->answering());
    };
    ASSERT_TRUE(drive(answering)) << manager.calls();
    const pid_t first = *manager.running(units[0]);
    const pid_t second = *manager.running(units[1]);

    // Half a minute of probes later, each port still has its first daemon: neither
    // korvel restarted the other's.
    pass(30s);
    EXPECT_TRUE(answering()) << manager.calls();
    EXPECT_EQ(manager.running(units[0]), first);
    EXPECT_EQ(manager.running(units[1]), second);
    EXPECT_EQ(manager.calls().find("restart"), std::string::npos) << manager.calls();
    EXPECT_EQ(daemons[0]->launch, ZovLaunch::agent);
    EXPECT_EQ(daemons[1]->launch, ZovLaunch::agent);

    // Quitting one korvel ends its own daemon alone.
    testing::Outcome<void> stopped;
    spawn(main, testing::keep(daemons[1]->stop(), stopped));
    ASSERT_TRUE(drive([&] { return stopped.done; }));
    EXPECT_FALSE(manager.running(units[1]));
    EXPECT_FALSE(fs::exists(manager.unitFile(units[1])));
    EXPECT_EQ(manager.running(units[0]), first);
    EXPECT_TRUE(testing::run(main, daemons[0]->answering()));
}

TEST_F(SupervisedKorveld, ALeftOverUnitIsWrittenAgainBeforeItIsTrusted) {
    testing::UserManager manager;
    std::uint16_t port = 0;
    ::close(listenOnLoopback(port));
    auto daemon = make(port, ZovLaunch::agent);
    const std::string unit = SystemdAgent::unit(daemon->agentPlist);
    // A crash left an enabled unit behind that runs another program, and it runs now.
    fs::create_directories(manager.unitFile(unit).parent_path());
    std::ofstream(manager.unitFile(unit)) << "[Service]\nExecStart=\"/bin/sleep\" \"600\"\n";
    std::ofstream(manager.state / (unit + ".enabled")).flush();
    ASSERT_EQ(std::system(("systemctl --user start '" + unit + "'").c_str()), 0);
    const auto stale = manager.running(unit);
    ASSERT_TRUE(stale);

    daemon->run();
    ASSERT_TRUE(drive([&] { return manager.running(unit) != stale && testing::run(main, daemon->answering()); }))
        << manager.calls();
    EXPECT_EQ(daemon->launch, ZovLaunch::agent);
    std::ifstream written(manager.unitFile(unit));
    std::stringstream text;
    text << written.rdbuf();
    EXPECT_NE(text.str().find(KORVELD_PATH), std::string::npos) << text.str();
    EXPECT_NE(manager.calls().find("--user try-restart " + unit), std::string::npos) << manager.calls();

    testing::Outcome<void> stopped;
    spawn(main, testing::keep(daemon->stop(), stopped));
    ASSERT_TRUE(drive([&] { return stopped.done; }));
}

}  // namespace daemon_korveld_test
}  // namespace
}  // namespace korvel::app
