#pragma once
// What the update frameworks' tests share: the real korveld as the supervisor's child of an
// installer with a long budget, a private bus for the framework's stand-in, the user
// answering each question as the test says, and virtual time driven until a condition holds.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/client/engine_hold.h"
#include "app/supervisor/daemon.h"
#include "app/updates/updates.h"
#include "tests/app/daemon_fakes.h"
#include "tests/app/run_task.h"
#include "tests/app/virtual_boot_clock.h"
#include "tests/platform/media/private_player.h"
#include "tests/support/free_port.h"

namespace korvel::app::testing {

// The user, answering each question with the choice the test holds.
struct ScriptedQuestions final : UpdateFramework::StandardDriver {
    using Choice = UpdateFramework::Choice;
    std::vector<std::string>* asked;
    Choice found = Choice::install;
    Choice ready = Choice::install;
    explicit ScriptedQuestions(std::vector<std::string>* asked) : asked(asked) {}
    void showUpdateFound(UpdateFramework::Reply reply) override {
        asked->push_back("found");
        reply(found);
    }
    void showReadyToInstall(UpdateFramework::Reply reply) override {
        asked->push_back("ready");
        reply(ready);
    }
    void showNoUpdateFound() override { asked->push_back("none"); }
    void showCheckFailed(const std::string& why) override { asked->push_back("failed: " + why); }
};

struct KorveldUpdateRig : ::testing::Test {
    VirtualExecutor main;
    VirtualBootClock clock{main};
    Scratch scratch;
    std::uint16_t port = zov::testing::free_port();
    std::unique_ptr<korvel::testing::PrivateBus> bus = korvel::testing::PrivateBus::start();
    std::vector<std::string> asked;
    std::vector<std::string> told;  // the titles of what the installer told the user
    int relaunched = 0;
    std::shared_ptr<UpdateInstall> install = std::make_shared<UpdateInstall>();

    explicit KorveldUpdateRig(const std::string& name) : scratch(name) {}

    // The installer's korveld, not yet run.
    void makeDaemon() {
        using namespace std::chrono_literals;
        Daemon::Options options;
        options.client.base = QUrl(QString("http://127.0.0.1:%1").arg(port));
        options.launch = ZovLaunch::child;
        options.control = std::make_shared<FakeControl>();
        options.live = LiveEffects::system();
        options.live.fakeIsUnderTest = false;  // allowed on purpose: the only child is this test's korveld
        options.zovExecutable = KORVELD_PATH;
        options.zovArguments = {"--no-audio", "--port", std::to_string(port), "--data", (scratch.path / "data").string()};
        options.clock = &clock;
        install->daemon = Daemon::make(main, options);
        install->hold = std::make_shared<EngineHold>();
        install->budget = 60s;
        install->tell = [this](const AppMessage& message) { told.push_back(UpdateInstall::alert(message).first); };
    }
    // Stops korveld, when there is one.
    void stopDaemon() {
        if (!install->daemon) return;
        Outcome<void> stopped;
        spawn(main, keep(install->daemon->stop(), stopped));
        drive([&] { return stopped.done; });
    }
    bool answering() { return run(main, install->daemon->answering()); }
    // Runs the installer's korveld and waits until it answers.
    bool runDaemon() {
        install->daemon->run();
        return drive([&] { return install->daemon->process && answering(); });
    }
    // Runs what is posted and moves virtual time on until `done`, within 60 s of wall time.
    bool drive(const std::function<bool()>& done) {
        using namespace std::chrono_literals;
        auto until = std::chrono::steady_clock::now() + 60s;
        while (!done() && std::chrono::steady_clock::now() < until) {
            main.runUntil(done, 20ms);
            if (!done()) main.advance(100ms);
        }
        return done();
    }
};

}  // namespace korvel::app::testing
