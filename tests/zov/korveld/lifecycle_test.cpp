// The process life of the real korveld: the crash-loop guard and safe mode, stopping on
// signals, stopping with its parent, and the log file with its rotation.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"

namespace korvel::testing {
namespace {
namespace lifecycle_test {

namespace fs = std::filesystem;

const std::string kSafeMode =
    "zov: safe mode: zov started 3 times in 2 minutes, so it's running without downloaded plugins. They stay "
    "off until you try them again in Plugins.";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::uint64_t now_seconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

TEST(KorveldLifecycle, KilledStartsLeadToSafeModeAndASignalStopForgetsThem) {
    TempFolder dir;
    const fs::path data = dir.path() / "data";
    for (int start = 1; start <= 2; ++start) {
        auto daemon = DaemonProcess::start_listening(data);
        ASSERT_TRUE(daemon);
        EXPECT_EQ(daemon->stderr_text().find("safe mode"), std::string::npos);
        daemon->signal(SIGKILL);
        ASSERT_TRUE(daemon->wait_ended());
        EXPECT_EQ(lines_of(read_file(data / "zov.starts").value_or("")).size(), static_cast<std::size_t>(start));
    }

    auto third = DaemonProcess::start_listening(data);
    ASSERT_TRUE(third);
    EXPECT_NE(third->stderr_text().find(kSafeMode), std::string::npos) << third->stderr_text();
    EXPECT_EQ(lines_of(read_file(data / "zov.starts").value_or("")).size(), 3u);

    third->signal(SIGTERM);
    auto ended = third->wait_ended();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->exited);
    EXPECT_EQ(ended->status, 0);
    EXPECT_FALSE(fs::exists(data / "zov.starts"));
    const std::string log = third->stderr_text();
    EXPECT_NE(log.find("zov: signal 15: stopping\n"), std::string::npos) << log;
    EXPECT_NE(log.find("zov: stopped\n"), std::string::npos) << log;

    // The count starts afresh.
    auto fourth = DaemonProcess::start_listening(data);
    ASSERT_TRUE(fourth);
    EXPECT_EQ(fourth->stderr_text().find("safe mode"), std::string::npos);
    fourth->signal(SIGINT);
    ended = fourth->wait_ended();
    ASSERT_TRUE(ended && ended->exited);
    EXPECT_EQ(ended->status, 0);
}

// The count of starts comes before the listening line, so a start that flushed it would
// listen only once a disk busy with others' writes had let the flush through: over a
// second beside one large write. Every flush refused, the start still counts itself
// and listens without a word of it.
TEST(KorveldLifecycle, AStartCountsItselfWithoutWaitingForTheDisk) {
    TempFolder dir;
    const fs::path data = dir.path() / "data";
    auto daemon = DaemonProcess::start_from(REFUSE_FLUSHES_PATH,
                                            {KORVELD_PATH, "--no-audio", "--port", "0", "--data", data.string()});
    ASSERT_TRUE(daemon->wait_listening()) << daemon->not_listening();
    EXPECT_EQ(lines_of(read_file(data / "zov.starts").value_or("")).size(), 1u);
    EXPECT_EQ(daemon->stderr_text().find("zov: counting starts in "), std::string::npos) << daemon->stderr_text();
    EXPECT_TRUE(daemon->stop());
    EXPECT_FALSE(fs::exists(data / "zov.starts"));
}

TEST(KorveldLifecycle, StartsOutsideTheWindowAndLinesThatAreNotStartsAreDropped) {
    TempFolder dir;
    const fs::path data = dir.path() / "data";
    fs::create_directories(data);
    const std::uint64_t now = now_seconds();
    write_file(data / "zov.starts", "junk\n-5\n" + std::to_string(now + 1000) + "\n" + std::to_string(now - 300) +
                                        "\n  +" + std::to_string(now - 30) + "  \n\n12x\n");
    auto daemon = DaemonProcess::start_listening(data);
    ASSERT_TRUE(daemon);
    auto lines = lines_of(read_file(data / "zov.starts").value_or(""));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::to_string(now - 30));
    EXPECT_GE(std::stoull(lines[1]), now);
    EXPECT_EQ(daemon->stderr_text().find("safe mode"), std::string::npos);
}

TEST(KorveldLifecycle, TheLogIsRotatedAtStartOnlyWhenOverFiveMillionBytes) {
    struct Case {
        std::size_t size;
        bool rotated;
    };
    for (const Case c : {Case{5'000'000, false}, Case{5'000'001, true}}) {
        TempFolder dir;
        const fs::path log = dir.path() / "logs" / "korveld.log";
        fs::create_directories(log.parent_path());
        write_file(log, std::string(c.size, 'x'));
        auto daemon = DaemonProcess::start(
            {"--no-audio", "--port", "0", "--data", (dir.path() / "data").string(), "--log", log.string()});
        // Standard output goes to the log as well, listening line included.
        ASSERT_TRUE(eventually([&] { return read_file(log).value_or("").find("zov listening on") != std::string::npos; }));
        fs::path old = log;
        old += ".1";
        EXPECT_EQ(fs::exists(old), c.rotated) << c.size;
        if (c.rotated) {
            EXPECT_EQ(fs::file_size(old), c.size);
            EXPECT_LT(fs::file_size(log), 1000u);
        } else {
            EXPECT_GT(fs::file_size(log), c.size);
        }
        // The start line went to the log, not to the standard error the daemon was given.
        auto text = read_file(log).value_or("");
        EXPECT_NE(text.find("zov: starting (pid " + std::to_string(daemon->pid())), std::string::npos);
        EXPECT_EQ(daemon->stderr_text(), "");
    }
}

TEST(KorveldLifecycle, ALogPathUnderTheTildeGoesToTheHomeFolder) {
    TempFolder dir;
    auto daemon = DaemonProcess::start(
        {"--no-audio", "--port", "0", "--data", (dir.path() / "data").string(), "--log", "~/logs/korveld.log"},
        {{"HOME", dir.path().string()}});
    const fs::path log = dir.path() / "logs" / "korveld.log";
    ASSERT_TRUE(eventually([&] { return read_file(log).value_or("").find("zov listening on") != std::string::npos; }));
    EXPECT_NE(read_file(log).value_or("").find("zov: starting"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.path() / "data" / "~"));
}

TEST(KorveldLifecycle, ExitWithParentStopsWhenTheParentGoes) {
    TempFolder dir;
    const fs::path data = dir.path() / "data";
    // Orphans come to this process, so the daemon's end can be waited for here.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

    int ready[2], out[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(out), 0);
    const std::string data_text = data.string();
    pid_t middle = ::fork();
    if (middle == 0) {
        // The daemon's parent: starts it, reports its pid, then waits to be killed.
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], 1);
            ::execl(KORVELD_PATH, KORVELD_PATH, "--no-audio", "--port", "0", "--data", data_text.c_str(),
                    "--exit-with-parent", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        [[maybe_unused]] auto n = ::write(ready[1], &pid, sizeof pid);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    ::close(out[1]);
    pid_t daemon = -1;
    ASSERT_EQ(::read(ready[0], &daemon, sizeof daemon), static_cast<ssize_t>(sizeof daemon));
    ::close(ready[0]);
    ASSERT_GT(daemon, 0);
    // Wait for the listening line, so that the daemon has read its parent's id.
    std::string said;
    char chunk[256];
    while (said.find('\n') == std::string::npos) {
        ssize_t n = ::read(out[0], chunk, sizeof chunk);
        if (n <= 0) break;
        said.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    EXPECT_EQ(said.rfind("zov listening on http://127.0.0.1:", 0), 0u) << said;

    ::kill(middle, SIGKILL);
    ::waitpid(middle, nullptr, 0);

    int status = 0;
    bool ended = eventually([&] { return ::waitpid(daemon, &status, WNOHANG) == daemon; });
    if (!ended) ::kill(daemon, SIGKILL);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Going with the parent is no signal stop: the start stays counted.
    EXPECT_TRUE(fs::exists(data / "zov.starts"));
}

}  // namespace lifecycle_test
}  // namespace
}  // namespace korvel::testing

namespace korvel::testing {
namespace {
namespace lifecycle_test {

TEST(KorveldLifecycle, StartsOnDefaultsOverAStateFileThatDoesNotReadAndKeepsIt) {
    TempFolder dir;
    const std::filesystem::path data = dir.path() / "data";
    std::filesystem::create_directories(data);
    write_file(data / "zov.json", "{not json");
    auto daemon = DaemonProcess::start_listening(data);
    ASSERT_TRUE(daemon);
    EXPECT_NE(daemon->stderr_text().find("; running on defaults, saving nothing over it\n"), std::string::npos)
        << daemon->stderr_text();
    ASSERT_TRUE(daemon->stop());
    EXPECT_EQ(read_file(data / "zov.json"), "{not json");
}

}  // namespace lifecycle_test
}  // namespace
}  // namespace korvel::testing
