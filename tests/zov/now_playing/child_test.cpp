// The adapter's child process: what a failed start says, and that a child never
// outlives the thread (and so the daemon) that started it.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "zov/now_playing/child.h"

namespace zov::now_playing {
namespace {
namespace child_test {

TEST(Child, AProgramThatCannotRunIsTheSystemsErrorAndLeavesNoChild) {
    struct Row {
        std::string program;
        std::string error;
    };
    for (const Row& row : {Row{"/nonexistent/adapter", "No such file or directory"},
                           Row{"/dev/null", "Permission denied"}}) {
        auto spawned = Child::spawn(row.program, {});
        ASSERT_TRUE(std::holds_alternative<std::string>(spawned)) << row.program;
        EXPECT_EQ(std::get<std::string>(spawned), row.error) << row.program;
    }
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a failed start left a child to reap";
}

TEST(Child, ItsOutputIsReadAndItsEndIsTold) {
    auto spawned = Child::spawn("/bin/sh", {"-c", "echo one; echo two; exit 3"});
    ASSERT_TRUE(std::holds_alternative<Child>(spawned)) << std::get<std::string>(spawned);
    Child& child = std::get<Child>(spawned);
    std::vector<std::string> lines;
    read_lines(child.output(), [&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(child.wait(), "exit status: 3");
}

// A child that writes far more errors than a pipe holds before its output neither
// stalls nor loses lines; an over-long error line comes in pieces, and what it writes
// after closing its output is read once it ended.
TEST(Child, ItsPipedErrorsAreReadBesideItsOutput) {
    auto spawned = Child::spawn(
        "/bin/sh",
        {"-c", "i=0; while [ $i -lt 3000 ]; do echo \"error line $i of a child that has a lot to say\" >&2; "
               "i=$((i+1)); done; head -c 5000 /dev/zero | tr '\\0' x >&2; echo >&2; echo out; exec >&-; printf last >&2"},
        Child::Errors::piped);
    ASSERT_TRUE(std::holds_alternative<Child>(spawned)) << std::get<std::string>(spawned);
    Child& child = std::get<Child>(spawned);
    ASSERT_GE(child.errors(), 0);
    std::vector<std::string> lines, errors;
    LineSplitter error_lines(4096);
    auto on_error = [&](const std::string& line) { errors.push_back(line); };
    read_lines(child.output(), [&](const std::string& line) { lines.push_back(line); }, child.errors(), error_lines,
               on_error);
    EXPECT_EQ(lines, (std::vector<std::string>{"out"}));
    EXPECT_EQ(child.wait(), "exit status: 0");
    drain_lines(child.errors(), error_lines, on_error);
    ASSERT_EQ(errors.size(), 3003u);
    EXPECT_EQ(errors[0], "error line 0 of a child that has a lot to say");
    EXPECT_EQ(errors[2999], "error line 2999 of a child that has a lot to say");
    EXPECT_EQ(errors[3000], std::string(4096, 'x'));
    EXPECT_EQ(errors[3001], std::string(904, 'x'));
    EXPECT_EQ(errors[3002], "last");
}

TEST(Child, AChildDiesWithTheProcessThatStartedItWhenThatIsKilledOutright) {
    // This process adopts orphans, so the grandchild comes back here to be reaped and
    // its end can be seen.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t middle = ::fork();
    ASSERT_GE(middle, 0);
    if (middle == 0) {
        ::close(report[0]);
        auto spawned = Child::spawn("/bin/sleep", {"60"});
        pid_t pid = std::holds_alternative<Child>(spawned) ? std::get<Child>(spawned).pid() : -1;
        [[maybe_unused]] auto written = ::write(report[1], &pid, sizeof pid);
        ::pause();
        ::_exit(0);
    }
    ::close(report[1]);
    pid_t adapter = -1;
    ASSERT_EQ(::read(report[0], &adapter, sizeof adapter), static_cast<ssize_t>(sizeof adapter));
    ::close(report[0]);
    ASSERT_GT(adapter, 0);

    ::kill(middle, SIGKILL);
    ASSERT_EQ(::waitpid(middle, nullptr, 0), middle);
    int status = 0;
    ASSERT_EQ(::waitpid(adapter, &status, 0), adapter) << "the child outlived its parent";
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

}  // namespace child_test
}  // namespace
}  // namespace zov::now_playing
