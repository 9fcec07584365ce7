// The diagnostics archive on a private PipeWire, with the application's own program
// runner: the audio device list is pw-dump's answer about that server. With the server
// stopped (SIGSTOP), pw-dump waits for it for good; the export still ends, at the
// runner's time limit, and the archive says the list did not answer.
#include <signal.h>

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "app/diagnostics/diagnostics.h"
#include "app/system/live_effects.h"
#include "app/system/zip_folder.h"
#include "tests/app/daemon_fakes.h"
#include "tests/app/run_task.h"
#include "tests/app/zip_entries.h"
#include "tests/platform/pipewire/private_pipewire.h"

namespace korvel::app {
namespace {
namespace diagnostics_on_pipewire {

namespace fs = std::filesystem;

// A daemon that answers nothing: only the device list matters here.
Transport refused() {
    return [](HttpRequest) {
        return Async<HttpExchange>([](Completion<HttpExchange> done, Executor&) -> Async<HttpExchange>::Abort {
            done.fail(std::make_exception_ptr(ConnectionRefused("Connection refused")));
            return {};
        });
    };
}

TEST(DiagnosticsOnPipeWire, AStoppedSoundServerLeavesTheDeviceListMarkedNotAnswered) {
    korvel::testing::PrivatePipeWire pw;
    if (pw.unavailable()) GTEST_SKIP() << pw.why();
    ASSERT_TRUE(pw.ready()) << pw.why();
    // The server's process, as the fixture that started it wrote it down.
    pid_t server = 0;
    std::ifstream(pw.folder() / "pipewire.pid") >> server;
    ASSERT_GT(server, 0);

    testing::Scratch scratch{"diagnostics-pipewire"};
    VirtualExecutor main;
    // The stopped server's pw-dump is waited out: two seconds, not the usual five.
    LiveEffects live = LiveEffects::system(std::chrono::seconds(2));
    live.fakeIsUnderTest = false;  // pw-dump only reads this test's own server
    Diagnostics diagnostics;
    diagnostics.client.transport = refused();
    diagnostics.zip = [](const fs::path& folder, const fs::path& to) { zipFolder(folder, to); };
    diagnostics.scratchRoot = scratch.path;
    diagnostics.run = [live](std::string program, std::vector<std::string> arguments) {
        return live.programOutput(std::move(program), std::move(arguments));
    };

    testing::run(main, diagnostics.write(scratch.path / "answered.zip", std::chrono::system_clock::now()));
    auto files = testing::zipEntries(scratch.path / "answered.zip");
    EXPECT_NE(files["audio-devices.json"].find(korvel::testing::kSpeakers), std::string::npos)
        << files["audio-devices.json"].substr(0, 400);

    ASSERT_EQ(::kill(server, SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{server};
    // `run` gives up on a task that never ends: this one ends at the runner's limit.
    testing::run(main, diagnostics.write(scratch.path / "stopped.zip", std::chrono::system_clock::now()));
    files = testing::zipEntries(scratch.path / "stopped.zip");
    EXPECT_EQ(files["audio-devices.json"], "pw-dump didn't answer in time.\n");
    EXPECT_EQ(files["system.txt"].rfind("system: Linux ", 0), 0u) << "the rest of the archive is there";
}

}  // namespace diagnostics_on_pipewire
}  // namespace
}  // namespace korvel::app
