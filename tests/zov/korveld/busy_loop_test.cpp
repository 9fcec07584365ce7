// Reads beside a request loop that is busy with a write: the loop is held still from
// outside, as a write waiting on a slow disk would hold it, and reads must still be
// answered, with the store as committed, while a write waits for the loop.

#include <sys/ptrace.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "base/json.h"
#include "tests/zov/korveld/route_fixture.h"

namespace korvel::testing {
namespace {
namespace busy_loop_test {

// Stops the daemon's main thread, which runs the request loop, and only that thread,
// for as long as it lives.
class HeldLoop {
public:
    explicit HeldLoop(pid_t pid) : pid_(pid) {
        held_ = ::ptrace(PTRACE_SEIZE, pid_, nullptr, nullptr) == 0 &&
                ::ptrace(PTRACE_INTERRUPT, pid_, nullptr, nullptr) == 0;
        int status = 0;
        held_ = held_ && ::waitpid(pid_, &status, __WALL) == pid_ && WIFSTOPPED(status);
    }
    ~HeldLoop() { ::ptrace(PTRACE_DETACH, pid_, nullptr, nullptr); }
    HeldLoop(const HeldLoop&) = delete;
    HeldLoop& operator=(const HeldLoop&) = delete;

    bool held() const { return held_; }

private:
    pid_t pid_;
    bool held_ = false;
};

class BusyLoop : public DaemonRoutes {};

TEST_F(BusyLoop, ReadsAreAnsweredWhileTheLoopIsHeldAndAWriteWaitsForIt) {
    start();
    const bool was = get_json("/state")["enabled"].get<bool>();
    const std::string flip = was ? R"({"enabled":false})" : R"({"enabled":true})";
    HttpConnection writer(daemon_->port());
    {
        HeldLoop loop(daemon_->pid());
        ASSERT_TRUE(loop.held());
        ASSERT_TRUE(writer.send(
            request_text("POST", "/enabled", daemon_->port(), {{"Content-Type", "application/json"}}, flip)));
        for (const char* target : {"/state", "/presets", "/state"}) {
            auto read = call("GET", target);
            ASSERT_TRUE(read) << "GET " << target << " waited for the held loop";
            EXPECT_EQ(read->status, 200) << target;
        }
        // The write has no answer yet, and reads show the store without it.
        EXPECT_EQ(get_json("/state")["enabled"].get<bool>(), was);
    }
    auto written = writer.read();
    ASSERT_TRUE(written);
    EXPECT_EQ(written->status, 200);
    EXPECT_EQ(get_json("/state")["enabled"].get<bool>(), !was);
}

}  // namespace busy_loop_test
}  // namespace
}  // namespace korvel::testing
