// The waits of the daemon's fixture on a korveld that stalls or ends: each one that gives
// up says what it waited for, how long, and what became of the daemon, and a stalled
// daemon that goes on is still waited for.

#include <signal.h>

#include <chrono>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/stream_reader.h"

namespace korvel::testing {
namespace {
namespace fixture_waits_test {

using namespace std::chrono_literals;

// A korveld held before it starts, by the shell that will become it.
std::unique_ptr<DaemonProcess> held_korveld(const std::filesystem::path& data) {
    return DaemonProcess::start_from("/bin/sh", {"-c", "kill -STOP $$; exec \"$0\" --no-audio --port 0 --data \"$1\"",
                                                 KORVELD_PATH, data.string()});
}

TEST(FixtureWaits, AListeningWaitThatGivesUpSaysHowLongAndWhatTheDaemonIsDoing) {
    TempFolder dir;
    auto held = held_korveld(dir.path() / "data");
    ASSERT_FALSE(held->wait_listening(1s));
    const std::string stalled = held->not_listening();
    EXPECT_TRUE(std::regex_search(stalled, std::regex(R"(^korveld printed no listening line in [0-9.]+ s of waiting; )"
                                                      R"(it still runs, in state T with [0-9.]+ s of processor time\n)")))
        << stalled;
    EXPECT_NE(stalled.find("the machine: load "), std::string::npos) << stalled;

    // Let go, it comes up: the wait was for the daemon and nothing else.
    held->signal(SIGCONT);
    EXPECT_TRUE(held->wait_listening()) << held->not_listening();

    // One that ends first is told with its status and what it wrote.
    auto ended = DaemonProcess::start({"--no-audio", "--port", "0", "--data", "/dev/null/data"});
    ASSERT_FALSE(ended->wait_listening());
    ASSERT_TRUE(ended->wait_ended());
    const std::string gone = ended->not_listening();
    EXPECT_NE(gone.find("; it exited with status 1"), std::string::npos) << gone;
    EXPECT_NE(gone.find("zov: /dev/null/data: "), std::string::npos) << gone;
}

TEST(FixtureWaits, AStreamWaitThatGivesUpSaysWhatItWaitedForAndTheEventStillComesOnceTheDaemonGoesOn) {
    TempFolder dir;
    auto daemon = DaemonProcess::start_listening(dir.path() / "data");
    ASSERT_TRUE(daemon);
    daemon->signal(SIGSTOP);
    StreamReader events(daemon->port(), "/events");
    ASSERT_TRUE(events.connected());
    ASSERT_FALSE(events.wait_for("event: state", 0, 1s));
    const std::string stalled = events.last_wait();
    EXPECT_TRUE(std::regex_search(
        stalled, std::regex(R"(^waited [0-9.]+ s for "event: state" after byte 0 of the stream; it is still open; 0 bytes came; )"
                            R"(the machine: load )")))
        << stalled;
    EXPECT_NE(run_state(daemon->pid()).find("in state T "), std::string::npos) << run_state(daemon->pid());

    daemon->signal(SIGCONT);
    EXPECT_TRUE(events.wait_for("event: state")) << events.last_wait();
    EXPECT_TRUE(daemon->stop());
}

}  // namespace fixture_waits_test
}  // namespace
}  // namespace korvel::testing
