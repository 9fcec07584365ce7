// Statuses in words: reason phrases as RFC 9110 gives them, signals by their names.
#include "base/status_text.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace korvel {
namespace {

TEST(StatusText, HttpStatusesCarryTheirReasonPhraseAndSignalsTheirName) {
    struct Case {
        long status;
        const char* text;
    };
    // A code with no known phrase keeps its bare number, even a negative one; 0 alone reads as no
    // answer.
    for (const Case& c : {Case{404, "HTTP 404 Not Found"}, Case{503, "HTTP 503 Service Unavailable"},
                          Case{429, "HTTP 429 Too Many Requests"}, Case{200, "HTTP 200 OK"}, Case{418, "HTTP 418"},
                          Case{-1, "HTTP -1"}, Case{0, "no answer"}})
        EXPECT_EQ(http_status_text(c.status), c.text) << c.status;
    EXPECT_EQ(signal_text(SIGKILL), "signal: 9 (SIGKILL)");
    EXPECT_EQ(signal_text(SIGSEGV), "signal: 11 (SIGSEGV)");
}

TEST(StatusText, AChildsEndReadsAsItsExitStatusOrItsSignal) {
    auto ended = [](auto body) {
        const pid_t pid = ::fork();
        // The body must end the child itself: if it returned, the child would carry on as a second
        // test run. _exit also skips exit handlers and buffers copied from the parent.
        if (pid == 0) body();
        int status = 0;
        ::waitpid(pid, &status, 0);
        return wait_status_text(status);
    };
    EXPECT_EQ(ended([] { ::_exit(3); }), "exit status: 3");
    // Restoring the default action makes SIGTERM fatal even if it was ignored or handled in the
    // parent. Had the child survived, it would read as exit status 0.
    EXPECT_EQ(ended([] {
                  ::signal(SIGTERM, SIG_DFL);
                  ::raise(SIGTERM);
                  ::_exit(0);
              }),
              "signal: 15 (SIGTERM)");
}

}  // namespace
}  // namespace korvel
