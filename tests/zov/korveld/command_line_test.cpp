// The command line of the real korveld: usage errors, --build, the listening line, a
// second daemon on a port that is already served or on a data folder in use, and a data
// folder that cannot be made or locked.

#include <signal.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"

namespace korvel::testing {
namespace {
namespace command_line_test {

namespace fs = std::filesystem;

// The usage tests compare the daemon's whole stderr with this text, so a new option, a changed
// space or an extra line printed beside the usage makes them fail until both sides agree.
const std::string kUsageText =
    "usage: korveld [--port N] [--data DIR] [--no-audio] [--exit-with-parent] [--keep-app] [--log FILE]\n"
    "           [--adapter DIR] [--remote HOST:PORT] [--plugins DIR]\n"
    "       korveld --build\n";

// Runs the daemon once per bad line and expects three things together: exit status 2, the usage
// alone on stderr and nothing on stdout.
TEST(KorveldCommandLine, BadCommandLinesPrintTheUsageAndExitTwo) {
    TempFolder dir;
    const std::string data = (dir.path() / "data").string();
    const std::string log = (dir.path() / "korveld.log").string();
    // The port rows sit on the edges of 0 to 65535: -1 and 65536 fall just outside it, "80x" has
    // digits with a tail and "+" a sign without digits. "--log" after "--no-audio" lacks its value
    // although the option before it is fine, and "--bogus" ahead of "--build" is met first, so no
    // build id is printed.
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"--PORT", "1"},
        {"--port"},
        {"--port", ""},
        {"--port", "-1"},
        {"--port", "65536"},
        {"--port", "80x"},
        {"--port", "+"},
        {"--remote", "no-port-here"},
        {"--remote", "host:"},
        {"--remote", "host:70000"},
        {"--data"},
        {"--adapter"},
        {"--no-audio", "--log"},
        {"--bogus", "--build"},
        // The whole line is read before the log opens or the data folder is made.
        {"--data", data, "--log", log, "--no-audio", "--nope"},
    };
    for (const auto& args : cases) {
        std::string shown;
        // Brackets keep an empty argument visible in a failure message: {"--port", ""} is shown as
        // "[--port] [] ".
        for (const auto& a : args) shown += "[" + a + "] ";
        auto daemon = DaemonProcess::start(args);
        auto ended = daemon->wait_ended();
        ASSERT_TRUE(ended) << shown;
        EXPECT_TRUE(ended->exited) << shown;
        EXPECT_EQ(ended->status, 2) << shown;
        EXPECT_EQ(daemon->stderr_text(), kUsageText) << shown;
        EXPECT_EQ(daemon->stdout_text(), "") << shown;
    }
    // Only the last row names these paths, and its one bad argument comes at the very end. A
    // parser that acted on each option as it read it would have left the folder or the log behind.
    EXPECT_FALSE(fs::exists(data));
    EXPECT_FALSE(fs::exists(log));
}

// Ties the printed id to the bytes of the executable, by running it and then searching the file
// itself.
TEST(KorveldCommandLine, BuildPrintsTheBuildIdThatTheExecutableCarries) {
    auto daemon = DaemonProcess::start({"--build"});
    auto ended = daemon->wait_ended();
    ASSERT_TRUE(ended && ended->exited);
    EXPECT_EQ(ended->status, 0);
    std::string printed = daemon->stdout_text();
    // Must stop the test here if nothing was printed, since back() on an empty string is
    // undefined.
    ASSERT_FALSE(printed.empty());
    ASSERT_EQ(printed.back(), '\n');
    std::string id = printed.substr(0, printed.size() - 1);
    // With the final newline cut off, no other may remain: the id is exactly one line.
    EXPECT_EQ(id.find('\n'), std::string::npos);

    // --build ends the reading: what follows it is never looked at.
    auto later = DaemonProcess::start({"--build", "--bogus", "--port", "-1"});
    ASSERT_TRUE(later->wait_ended());
    EXPECT_EQ(later->stdout_text(), printed);

    auto binary = read_file(KORVELD_PATH);
    ASSERT_TRUE(binary);
    // The closing bracket makes this a match of the whole id: a printed "ab" would not be found in
    // a binary that carries "[abc]".
    EXPECT_NE(binary->find("korvel-build-id:[" + id + "]"), std::string::npos);
}

TEST(KorveldCommandLine, PortZeroListensOnThePortTheSystemPicked) {
    TempFolder dir;
    // An empty remote host is allowed.
    auto daemon = DaemonProcess::start_listening(dir.path() / "data", {"--remote", ":7532"});
    ASSERT_TRUE(daemon);
    ASSERT_NE(daemon->port(), 0);
    // Compares all of stdout, so the listening line is the only thing printed there, and it must
    // name the real port, not the 0 that was asked for.
    EXPECT_EQ(daemon->stdout_text(), "zov listening on http://127.0.0.1:" + std::to_string(daemon->port()) + "\n");
    // The gate's hosts use the picked port.
    HttpConnection connection(daemon->port());
    auto response = connection.exchange("GET", "/nowhere",
                                        {{"Host", "localhost:" + std::to_string(daemon->port())}});
    ASSERT_TRUE(response);
    // A 404 that names the route shows that the request passed the host check and reached the
    // routing, though it says "localhost" and not the address in the listening line.
    EXPECT_EQ(response->status, 404);
    EXPECT_EQ(response->body, R"({"error":"no route GET /nowhere"})");
    EXPECT_NE(daemon->stderr_text().find("zov: starting (pid " + std::to_string(daemon->pid()) + ", parent "),
              std::string::npos);
}

// A taken port is a quiet end with status 0, unlike a data folder in use, which ends with status 1
// in the next test.
TEST(KorveldCommandLine, ASecondDaemonOnATakenPortLeavesQuietly) {
    TempFolder dir;
    const fs::path data = dir.path() / "data";
    auto first = DaemonProcess::start_listening(data);
    ASSERT_TRUE(first);
    auto starts_before = read_file(data / "zov.starts");
    ASSERT_TRUE(starts_before);
    // The time is kept beside the content because a rewrite with the same bytes would pass a
    // comparison of content alone.
    auto written_before = fs::last_write_time(data / "zov.starts");

    const std::string port = std::to_string(first->port());
    const fs::path other = dir.path() / "other";
    // The first round shares both port and folder with the running daemon, and the port's outcome
    // must win: status 0 and the "is taken" message. The second round has a folder of its own,
    // where no start may be counted.
    for (const auto& folder : {data, other}) {
        auto second = DaemonProcess::start({"--no-audio", "--port", port, "--data", folder.string()});
        auto ended = second->wait_ended();
        ASSERT_TRUE(ended);
        EXPECT_TRUE(ended->exited);
        EXPECT_EQ(ended->status, 0);
        EXPECT_NE(second->stderr_text().find("zov: 127.0.0.1:" + port + " is taken (another zov?): leaving it be"),
                  std::string::npos)
            << second->stderr_text();
        EXPECT_EQ(second->stdout_text(), "");
    }
    EXPECT_EQ(read_file(data / "zov.starts"), starts_before);
    EXPECT_EQ(fs::last_write_time(data / "zov.starts"), written_before);
    EXPECT_FALSE(fs::exists(data / "zov.json"));
    EXPECT_FALSE(fs::exists(other / "zov.starts"));
    EXPECT_FALSE(fs::exists(other / "zov.json"));

    // The first daemon still answers.
    HttpConnection connection(first->port());
    // Any well-formed answer will do as a sign of life, so an unknown route and its 404 are
    // enough.
    auto response = connection.exchange("GET", "/still-here");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 404);
}

TEST(KorveldCommandLine, ASecondDaemonOnADataFolderInUseLeavesItAndEndsWithStatusOne) {
    TempFolder dir;
    const fs::path data = dir.path() / "data";
    auto first = DaemonProcess::start_listening(data);
    ASSERT_TRUE(first);
    // Taken once the first daemon listens, so its own start is already counted and any later
    // difference comes from the second.
    const auto starts_before = read_file(data / "zov.starts");
    const auto state_before = read_file(data / "zov.json");

    // On a port of its own, so only the folder is shared.
    auto second = DaemonProcess::start({"--no-audio", "--port", "0", "--data", data.string()});
    auto ended = second->wait_ended();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->exited);
    EXPECT_EQ(ended->status, 1);
    // The message must carry the first daemon's pid, so the second has to learn who holds the
    // folder and not just that it is held.
    EXPECT_NE(second->stderr_text().find("zov: another korveld (pid " + std::to_string(first->pid()) +
                                         ") keeps its state in " + data.string() + ": this one leaves it to it and ends"),
              std::string::npos)
        << second->stderr_text();
    EXPECT_EQ(second->stdout_text(), "");
    EXPECT_EQ(read_file(data / "zov.starts"), starts_before);
    EXPECT_EQ(read_file(data / "zov.json"), state_before);
    EXPECT_FALSE(fs::exists(data / "zov.json.journal"));
    HttpConnection connection(first->port());
    auto response = connection.exchange("GET", "/state");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);

    // However the first ends, the folder is free for the next.
    first->signal(SIGKILL);
    ASSERT_TRUE(first->wait_ended());
    auto next = DaemonProcess::start_listening(data);
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->stop());
}

TEST(KorveldCommandLine, ADataFolderThatCannotBeMadeEndsWithStatusOne) {
    TempFolder dir;
    // A folder can't be made beneath a plain file whatever the user's rights, so this also fails
    // for root, where permission bits would not stop it.
    write_file(dir.path() / "plain-file", "not a folder");
    const fs::path data = dir.path() / "plain-file" / "data";
    auto daemon = DaemonProcess::start({"--no-audio", "--port", "0", "--data", data.string()});
    auto ended = daemon->wait_ended();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->exited);
    EXPECT_EQ(ended->status, 1);
    // Only the path and the colon are fixed here; the reason that follows is left open.
    EXPECT_NE(daemon->stderr_text().find("zov: " + data.string() + ": "), std::string::npos);
    EXPECT_EQ(daemon->stdout_text(), "");
}

// A data folder whose lock's file can't be opened is no folder another korveld keeps:
// korveld says what it could not do and ends before it counts a start there.
TEST(KorveldCommandLine, ADataFolderWhoseLockCannotBeTakenEndsWithStatusOneSayingWhy) {
    struct Row {
        const char* what;
        std::function<void(const fs::path& lock)> make;
        const char* why;  // as strerror words it
    };
    // Each row puts something at the lock's path that makes opening it fail in its own way. The
    // link points at a name that doesn't exist, so an open that followed it would give a different
    // result from the one expected.
    const std::vector<Row> rows = {
        {"a folder in the lock's place", [](const fs::path& lock) { fs::create_directory(lock); }, "Is a directory"},
        {"a link in the lock's place", [](const fs::path& lock) { fs::create_symlink("elsewhere", lock); },
         "Too many levels of symbolic links"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempFolder dir;
        const fs::path data = dir.path() / "data";
        // The folder is made ahead of the daemon so that the lock's place can be occupied before
        // korveld first looks at it.
        fs::create_directories(data);
        row.make(data / "zov.lock");
        auto daemon = DaemonProcess::start({"--no-audio", "--port", "0", "--data", data.string()});
        auto ended = daemon->wait_ended();
        ASSERT_TRUE(ended);
        EXPECT_TRUE(ended->exited);
        EXPECT_EQ(ended->status, 1);
        const std::string said = daemon->stderr_text();
        EXPECT_NE(said.find("zov: can't open " + (data / "zov.lock").string() + ": " + row.why +
                            ": the data folder can't be locked, so korveld ends"),
                  std::string::npos)
            << said;
        // These are phrases from the message for a folder in use. They must be absent, as no other
        // daemon runs here and blaming one would mislead the user.
        EXPECT_EQ(said.find("another korveld"), std::string::npos) << said;
        EXPECT_EQ(said.find("leaves it to it"), std::string::npos) << said;
        EXPECT_FALSE(fs::exists(data / "zov.starts"));
        EXPECT_FALSE(fs::exists(data / "zov.json"));
    }
}

}  // namespace command_line_test
}  // namespace
}  // namespace korvel::testing
