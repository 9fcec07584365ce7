#include "tests/zov/korveld/thread_wakeups.h"

#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/zov/korveld/daemon_process.h"

namespace korvel::testing {

std::map<std::string, long> context_switches(pid_t pid, Switches which) {
    std::map<std::string, long> counted;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        std::ifstream status(task.path() / "status");
        long total = 0;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                (which == Switches::all && line.rfind("nonvoluntary_ctxt_switches:", 0) == 0))
                total += std::stol(line.substr(line.find(':') + 1));
        }
        counted[name + " " + task.path().filename().string()] = total;
    }
    return counted;
}

std::string threads_woken(pid_t pid, std::chrono::milliseconds window,
                          const std::function<bool(const std::string& name)>& counted) {
    return threads_woken_while(pid, [window] { std::this_thread::sleep_for(window); }, counted);
}

std::string threads_woken_while(pid_t pid, const std::function<void()>& span,
                                const std::function<bool(const std::string& name)>& counted) {
    const auto before = context_switches(pid);
    span();
    std::string woke;
    for (const auto& [thread, count] : context_switches(pid)) {
        auto it = before.find(thread);
        if (counted && !counted(thread.substr(0, thread.rfind(' ')))) continue;
        if (it != before.end() && it->second != count) {
            if (!woke.empty()) woke += ", ";
            woke += thread + " (" + std::to_string(count - it->second) + ")";
        }
    }
    return woke;
}

std::string quiet_for(pid_t pid, std::chrono::milliseconds window,
                      const std::function<bool(const std::string& name)>& counted, std::chrono::seconds deadline) {
    using clock = std::chrono::steady_clock;
    const auto until = clock::now() + deadline;
    struct Seen {
        long count;
        clock::time_point changed;  // when its count was last seen to move (`began`: not yet)
    };
    std::map<std::string, Seen> seen;
    const auto began = clock::now();
    for (;;) {
        const auto now = clock::now();
        for (const auto& [thread, count] : context_switches(pid)) {
            if (counted && !counted(thread.substr(0, thread.rfind(' ')))) continue;
            auto [it, added] = seen.try_emplace(thread, Seen{count, began});
            if (!added && it->second.count != count) it->second = Seen{count, now};
        }
        std::string woke;
        for (const auto& [thread, s] : seen)
            if (s.changed > began && now - s.changed < window) woke += (woke.empty() ? "" : ", ") + thread;
        if (woke.empty() && now - began >= window) return "";
        if (now >= until) return woke;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string watch_wakes(pid_t pid, bool wakes, const std::function<bool(const std::string& name)>& counted,
                        const std::function<void()>& span) {
    std::string woke;
    const bool as_said = eventually([&] {
        woke = span ? threads_woken_while(pid, span, counted)
                    : threads_woken(pid, std::chrono::milliseconds(1500), counted);
        return woke.empty() != wakes;
    });
    if (as_said) return "";
    return wakes ? "no wake-up" : "woke: " + woke;
}

}  // namespace korvel::testing
