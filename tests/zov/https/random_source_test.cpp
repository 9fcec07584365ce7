// The renewals' random source where the system refuses it: a child process whose
// getrandom calls a filter answers with "no such call", as a sandbox may.
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>

#include <gtest/gtest.h>

#include "tests/support/refused_calls.h"
#include "zov/https/served.h"

TEST(RandomSource, ASystemThatRefusesGetrandomGivesTheMiddleValueAndNeverHangs) {
    for (int error : {ENOSYS, EPERM}) {
        SCOPED_TRACE(std::strerror(error));
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipe_fds[0]);
            if (!korvel::testing::refuse_calls({SYS_getrandom}, error)) _exit(2);
            const double value = zov::remote_tls::unit();
            _exit(write(pipe_fds[1], &value, sizeof value) == sizeof value ? 0 : 3);
        }
        close(pipe_fds[1]);
        // The old loop asked again for ever; a minute is far past any answer.
        pollfd ready{pipe_fds[0], POLLIN, 0};
        const int polled = poll(&ready, 1, 60'000);
        double value = -1;
        const bool answered = polled == 1 && read(pipe_fds[0], &value, sizeof value) == sizeof value;
        close(pipe_fds[0]);
        if (!answered) kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(answered) << "unit() never returned";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(value, 0.5);
    }
    // Where the system answers, the values spread over [0, 1).
    double lowest = 1, highest = 0;
    for (int i = 0; i < 200; ++i) {
        const double v = zov::remote_tls::unit();
        ASSERT_GE(v, 0.0);
        ASSERT_LT(v, 1.0);
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
    }
    EXPECT_LT(lowest, 0.25);
    EXPECT_GT(highest, 0.75);
}
