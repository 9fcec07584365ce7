// Running a program under a time-out: with a scripted starter in virtual time, and with
// real programs started by the live starter.
#include "app/system/subprocess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "app/runtime/virtual_executor.h"

using namespace korvel::app;
using namespace std::chrono_literals;
using Status = Subprocess::Status;

namespace {
// What a run answered: `none` is an answer of no status, apart from no answer yet.
const std::optional<Status> none = Status();
std::optional<Status> status(std::int32_t code) { return Status(code); }
}  // namespace

namespace {

// A program that ends when the test says so; counts the kills it gets.
struct Scripted {
    Subprocess::Exit exit;
    int kills = 0;
    bool fails = false;
    std::function<void()> whileStarting;
    Subprocess::Spawn starter() {
        return [this](const std::filesystem::path&, const std::vector<std::string>&, Subprocess::Exit told) {
            if (fails) throw std::runtime_error("no such program");
            exit = told;
            if (whileStarting) whileStarting();
            return Subprocess::Started{42, [this] { ++kills; }};
        };
    }
};

struct Waiting {
    std::optional<Status> answer;  // none until the run answered
    Job job;
};

Task<void> awaitSpawn(Waiting* into, Subprocess::Spawn starter, Executor::Duration timeout) {
    std::vector<std::string> arguments(1, "a");
    auto run = Subprocess::run(std::filesystem::path("/bin/prog"), std::move(arguments), timeout, std::move(starter));
    into->answer = co_await std::move(run);
}

std::unique_ptr<Waiting> runIn(VirtualExecutor& main, Subprocess::Spawn starter, CancelToken token = CancelToken(),
                               Executor::Duration timeout = 10s) {
    auto waiting = std::make_unique<Waiting>();
    waiting->job = spawn(main, awaitSpawn(waiting.get(), std::move(starter), timeout), token);
    return waiting;
}

}  // namespace

TEST(Subprocess, OneOutcomeReachesTheCallerWhateverComesFirst) {
    VirtualExecutor main;
    {  // the program's own end: its status; a time-out that wakes later kills nothing
        Scripted program;
        auto run = runIn(main, program.starter());
        main.runUntilIdle();
        program.exit(3);
        program.exit(4);  // a second report is ignored
        main.runUntilIdle();
        EXPECT_EQ(run->answer, status(3));
        main.advance(11s);
        EXPECT_EQ(program.kills, 0);
    }
    {  // ended by a signal
        Scripted program;
        auto run = runIn(main, program.starter());
        main.runUntilIdle();
        program.exit(std::nullopt);
        main.runUntilIdle();
        EXPECT_EQ(run->answer, none);
    }
    {  // past the time-out: killed, none at the time-out, a late status ignored
        Scripted program;
        auto run = runIn(main, program.starter());
        main.runUntilIdle();
        main.advance(9999ms);
        EXPECT_FALSE(run->answer);
        main.advance(1ms);
        EXPECT_EQ(run->answer, none);
        EXPECT_EQ(program.kills, 1);
        program.exit(0);
        main.runUntilIdle();
        EXPECT_EQ(run->answer, none);
    }
    {  // cannot be started: none at once
        Scripted program;
        program.fails = true;
        auto run = runIn(main, program.starter());
        main.runUntilIdle();
        EXPECT_EQ(run->answer, none);
    }
    {  // the caller cancelled: none at once, the program killed
        Scripted program;
        CancelToken token;
        auto run = runIn(main, program.starter(), token);
        main.runUntilIdle();
        token.cancel();
        main.runUntilIdle();
        EXPECT_EQ(run->answer, none);
        EXPECT_EQ(program.kills, 1);
    }
    {  // cancelled while the program was being started: killed once its id is known
        Scripted program;
        CancelToken token;
        program.whileStarting = [&] { token.cancel(); };
        auto run = runIn(main, program.starter(), token);
        main.runUntilIdle();
        EXPECT_EQ(run->answer, none);
        EXPECT_GE(program.kills, 1);
    }
}

TEST(Subprocess, RealProgramsAnswerTheirStatusOrAreKilledAtTheTimeOut) {
    VirtualExecutor main;
    auto exits = runIn(main, [](const std::filesystem::path&, const std::vector<std::string>&, Subprocess::Exit exit) {
        return Subprocess::spawnChild("/bin/sh", {"-c", "exit 3"}, std::move(exit));
    });
    ASSERT_TRUE(main.runUntil([&] { return exits->answer.has_value(); }));
    EXPECT_EQ(exits->answer, status(3));

    // A program that would sleep for a minute: killed at the time-out, and it does end.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto sleeps = runIn(main, [ended](const std::filesystem::path&, const std::vector<std::string>&,
                                      Subprocess::Exit exit) {
        return Subprocess::spawnChild("/bin/sleep", {"60"}, [ended, exit](Status status) {
            ended->store(true);
            exit(status);
        });
    });
    main.runUntilIdle();
    main.advance(10s);
    EXPECT_EQ(sleeps->answer, none);
    EXPECT_TRUE(main.runUntil([&] { return ended->load(); }));

    // A program that does not exist.
    auto missing = runIn(main, [](const std::filesystem::path&, const std::vector<std::string>&, Subprocess::Exit exit) {
        return Subprocess::spawnChild("/nonexistent/korvel-program", {}, std::move(exit));
    });
    ASSERT_TRUE(main.runUntil([&] { return missing->answer.has_value(); }));
    EXPECT_NE(missing->answer, status(0));
}
