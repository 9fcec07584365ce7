#pragma once
// A case that must meet a library's per-process state as a new program does (GIO reads the
// desktop's folders once per process and keeps what it read) runs in a process of its own,
// whatever ran before it in this one:
//
//     TEST(Links, X) {
//         if (korvel::testing::ranInAFreshProcess()) return;
//         ...  // runs in the fresh process only
//     }
//
// The test program is started again for this case alone, with `more` ("NAME=value") added
// to its environment; its output comes back with its failure.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace korvel::testing {

// True when the case ran (and was judged) in a process of its own; false in that process,
// where the case's body runs.
inline bool ranInAFreshProcess(const std::vector<std::string>& more = {}) {
    constexpr const char* marker = "KORVEL_FRESH_CASE";
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    if (const char* running = std::getenv(marker); running && name == running) return false;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe for the fresh process";
        return true;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<std::string> args{"/proc/self/exe", "--gtest_filter=" + name};
    std::vector<std::string> env{std::string(marker) + "=" + name};
    env.insert(env.end(), more.begin(), more.end());
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind(std::string(marker) + "=", 0) != 0) env.emplace_back(*e);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        ADD_FAILURE() << "the fresh process for " << name << " did not start";
        return true;
    }
    // What it says, until it ends. A program it started (a display server, a daemon) may
    // hold the pipe open after it ended, so its end is looked for beside the pipe, not
    // taken from the pipe's; one that hangs is ended short of the runner's own limit,
    // so that what it said shows.
    std::string said;
    char buffer[4096];
    int status = 0;
    bool ended = false, open = true;
    const auto started = std::chrono::steady_clock::now();
    while (!ended) {
        pollfd ready{open ? out[0] : -1, POLLIN, 0};
        const bool readable = ::poll(&ready, 1, 100) > 0 && (ready.revents & (POLLIN | POLLHUP));
        const ssize_t n = readable ? ::read(out[0], buffer, sizeof buffer) : 0;
        if (n > 0) {
            said.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (readable) open = false;  // the pipe at its end: the process alone is waited for
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        if (!ended && std::chrono::steady_clock::now() - started > std::chrono::seconds(270)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ::close(out[0]);
            ADD_FAILURE() << name << " hung in its own process and was ended; it said:\n" << said;
            return true;
        }
    }
    // What is left in the pipe once it ended.
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name << " failed in its own process:\n" << said;
    // Skipped there, skipped here.
    if (said.find("[  SKIPPED ]") != std::string::npos && said.find("[  FAILED  ]") == std::string::npos)
        GTEST_MESSAGE_AT_(__FILE__, __LINE__, "skipped in its own process", ::testing::TestPartResult::kSkip);
    return true;
}

}  // namespace korvel::testing
