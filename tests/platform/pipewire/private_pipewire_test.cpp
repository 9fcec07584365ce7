// The private PipeWire's own support: a command run against a server that does not answer
// ends, with the case failed in words that name the command and say how the server is.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/platform/pipewire/private_pipewire.h"
#include "tests/support/proc_text.h"

namespace korvel::testing {
namespace {

using namespace std::chrono_literals;

TEST(PrivatePipeWireRun, CommandsThatNeverEndFailTheCaseInWords) {
    PrivatePipeWire pw;
    if (pw.unavailable()) GTEST_SKIP() << pw.why();
    ASSERT_TRUE(pw.ready()) << pw.why();
    struct Case {
        const char* what;
        std::string command;
        bool paused;  // the server stopped where it is (SIGSTOP) while the command runs
        std::vector<std::string> words;
    };
    const std::vector<Case> cases = {
        // A stand-in that never exits, its pid printed first to check it was ended; the
        // server itself idle.
        {"stand-in", "echo $$; exec sleep 100000", false,
         {"did not answer `echo $$; exec sleep 100000`", "is alive and waiting"}},
        {"pw-dump on a stopped server", "pw-dump", true, {"did not answer `pw-dump`", "is alive but stopped"}},
        {"pw-metadata on a stopped server", "pw-metadata -n default 0", true,
         {"did not answer `pw-metadata -n default 0`", "is alive but stopped"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.paused) {
            ASSERT_TRUE(pw.pause_server(true));
        }
        std::string printed = "unset";
        ::testing::TestPartResultArray failures;
        {
            ::testing::ScopedFakeTestPartResultReporter catching(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
            printed = pw.run(c.command, 2s);
        }
        if (c.paused) {
            ASSERT_TRUE(pw.pause_server(false));
        }
        EXPECT_EQ(printed, "") << "a command that did not end answers nothing";
        ASSERT_EQ(failures.size(), 1) << "one failure of the case per command";
        const std::string message = failures.GetTestPartResult(0).message();
        for (const std::string& word : c.words) EXPECT_NE(message.find(word), std::string::npos) << message;
        EXPECT_EQ(message.find("status"), std::string::npos) << message;
    }
    // Answering again, once let go.
    EXPECT_NE(pw.run("pw-metadata -n default 0 default.audio.sink"), "");
}

// The pid a stand-in wrote to `marker`; 0 before it did.
pid_t stand_in_pid(const std::filesystem::path& marker) {
    std::ifstream file(marker);
    pid_t pid = 0;
    return file >> pid ? pid : 0;
}

TEST(PrivatePipeWireRun, WhatTheCommandStartedEndsWithIt) {
    PrivatePipeWire pw;
    if (pw.unavailable()) GTEST_SKIP() << pw.why();
    ASSERT_TRUE(pw.ready()) << pw.why();
    const auto marker = pw.folder() / "stand-in.pid";
    const std::string stand_in = "sh -c 'echo $$ > \"" + marker.string() + "\"; exec sleep 100000'";
    struct Case {
        const char* what;
        std::string command;
    };
    // Stand-ins that a kill of the shell alone would leave running.
    const std::vector<Case> cases = {
        {"in the shell's process group, the shell waiting for it", stand_in + " & wait"},
        {"in a session of its own, its parent gone", "(setsid " + stand_in + " &); exec sleep 100000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(marker);
        // A kill before the stand-in started proves nothing: under load its start may
        // take longer than the limit, which is then doubled.
        for (std::chrono::milliseconds limit = 500ms; limit <= 16s && stand_in_pid(marker) == 0; limit *= 2) {
            ::testing::TestPartResultArray failures;
            {
                ::testing::ScopedFakeTestPartResultReporter catching(
                    ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
                pw.run(c.command, limit);
            }
            EXPECT_EQ(failures.size(), 1) << "a command that never ends fails the case";
        }
        const pid_t pid = stand_in_pid(marker);
        ASSERT_NE(pid, 0) << "the stand-in never started";
        // Ended and reaped before the command's run returned: not even a zombie is left.
        EXPECT_EQ(proc_text("/proc/" + std::to_string(pid) + "/stat"), "") << "the stand-in " << pid << " lives on";
    }
}

}  // namespace
}  // namespace korvel::testing
