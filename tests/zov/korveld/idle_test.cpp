// An idle daemon sleeps: started without audio and left alone, no thread of korveld
// wakes (each thread's context switches, as the kernel counts them, stay the same);
// with the engine running and nothing playing, its watches of the output sleep.

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/json.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"
#include "tests/zov/korveld/thread_wakeups.h"

namespace korvel::testing {
namespace {
namespace idle_test {

TEST(IdleKorveld, NoThreadWakesWithoutAudioOrClients) {
    TempFolder dir;
    auto daemon = DaemonProcess::start_listening(dir.path() / "data");
    ASSERT_TRUE(daemon);
    {
        HttpConnection connection(daemon->port());
        auto state = connection.exchange("GET", "/state");
        ASSERT_TRUE(state);
        ASSERT_EQ(state->status, 200);
    }
    // Whatever start-up and the request set going settles first: a thread that wakes
    // on a timer of its own never lets a second and a half go by in quiet.
    std::string woke;
    ASSERT_TRUE(eventually([&] { return (woke = threads_woken(daemon->pid(), std::chrono::milliseconds(1500))).empty(); }))
        << "threads that kept waking: " << woke;
    woke = threads_woken(daemon->pid(), std::chrono::seconds(3));
    EXPECT_EQ(woke, "") << "threads that woke in 3 s";
}

// The daemon's watches of what the engine plays: the clipping watch with the level
// meter, and the plugins' fault watch.
bool output_watch(const std::string& thread) { return thread == "clipping" || thread == "plugin-status"; }

TEST(IdleKorveld, TheOutputWatchesSleepWhileNothingPlaysAndLookWhileSomethingDoes) {
    struct Case {
        const char* processes;
        bool watched;
    };
    const Case cases[] = {
        {"[]", false},
        {R"([{"pid": 501, "bundle_id": "com.example.player", "play": {"sine": 1000, "dbfs": -20}}])", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.processes);
        TempFolder dir;
        write_file(dir.path() / "world.json",
                   std::string(R"({"devices": [{"uid": "spk", "name": "Speakers", "rate": 48000, "channels": 2,)"
                               R"( "default": true}], "processes": )") +
                       c.processes + "}");
        std::filesystem::create_directories(dir.path() / "data");
        write_file(dir.path() / "data" / "zov.json",
                   R"({"enabled": true, "selected": "flat", "advanced": {"matched": false, "level_match": false,)"
                   R"( "volume": "auto"}, "presets": [{"id": "flat", "name": "Flat", "auto_preamp": true,)"
                   R"( "global": 0.0, "bands": []}]})");
        auto daemon = DaemonProcess::start({"--port", "0", "--data", (dir.path() / "data").string()},
                                           {{"KORVEL_AUDIO_WORLD", (dir.path() / "world.json").string()}});
        ASSERT_TRUE(daemon && daemon->wait_listening()) << (daemon ? daemon->not_listening() : "");
        HttpConnection connection(daemon->port());
        ASSERT_TRUE(eventually([&] {
            auto state = connection.exchange("GET", "/state");
            return state && state->status == 200 && json::parse(state->body)["status"]["running"] == true;
        })) << daemon->stderr_text();
        std::string woke;
        if (c.watched) {
            EXPECT_TRUE(eventually([&] { return !(woke = threads_woken(daemon->pid(), std::chrono::milliseconds(1500), output_watch)).empty(); }));
        } else {
            EXPECT_TRUE(eventually([&] { return (woke = threads_woken(daemon->pid(), std::chrono::milliseconds(1500), output_watch)).empty(); }))
                << "watches that kept waking: " << woke;
        }
    }
}

}  // namespace idle_test
}  // namespace
}  // namespace korvel::testing
