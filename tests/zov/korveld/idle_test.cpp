// An idle daemon sleeps: started without audio and left alone, no thread of korveld
// wakes (each thread's context switches, as the kernel counts them, stay the same).

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"

namespace korvel::testing {
namespace {

// "<thread name> <thread id>" to the context switches the kernel counted for it.
std::map<std::string, long> switches(pid_t pid) {
    std::map<std::string, long> counted;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        std::ifstream status(task.path() / "status");
        long total = 0;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::stol(line.substr(line.find(':') + 1));
        }
        counted[name + " " + task.path().filename().string()] = total;
    }
    return counted;
}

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
    const auto woken = [&](std::chrono::milliseconds window) {
        const auto before = switches(daemon->pid());
        std::this_thread::sleep_for(window);
        std::string woke;
        for (const auto& [thread, count] : switches(daemon->pid())) {
            auto it = before.find(thread);
            if (it != before.end() && it->second != count)
                woke += " " + thread + " (" + std::to_string(count - it->second) + ")";
        }
        return woke;
    };
    std::string woke;
    ASSERT_TRUE(eventually([&] { return (woke = woken(std::chrono::milliseconds(1500))).empty(); }))
        << "threads that kept waking:" << woke;
    woke = woken(std::chrono::seconds(3));
    EXPECT_EQ(woke, "") << "threads that woke in 3 s";
}

}  // namespace
}  // namespace korvel::testing
