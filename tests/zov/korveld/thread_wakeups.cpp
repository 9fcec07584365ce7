/*
 * Tells which threads of a process ran by reading per-thread context-switch counts from /proc and
 * comparing readings. A span check takes one reading before and one after and reports the
 * difference; a quiet check keeps polling and remembers when each count last moved. watch_wakes
 * picks between the two and turns the result into an empty string or a failure text. A thread is
 * matched between readings by its name and id together.
 */
#include "tests/zov/korveld/thread_wakeups.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "tests/zov/korveld/daemon_process.h"

namespace korvel::testing {

std::map<std::string, long> context_switches(pid_t pid, Switches which) {
    std::map<std::string, long> counted;
    std::error_code error;
    // With the error_code overload, a pid whose task folder can't be opened gives an empty map
    // here, not an exception.
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        std::ifstream status(task.path() / "status");
        long total = 0;
        for (std::string line; std::getline(status, line);) {
            // rfind at position 0 is a prefix test, so "nonvoluntary_ctxt_switches:" does not
            // match the first condition and is added only for Switches::all.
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
        // The key ends in the thread id, so cutting at the last space leaves a name that itself
        // has spaces whole: "my thread 4312" gives "my thread".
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
    const auto began = std::chrono::steady_clock::now();
    return quiet_for(pid, std::chrono::duration<double>(window).count(),
                     [began] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(); },
                     counted, deadline);
}

std::string quiet_for(pid_t pid, double window, const std::function<double()>& elapsed,
                      const std::function<bool(const std::string& name)>& counted, std::chrono::seconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    struct Seen {
        long count;
        std::optional<double> changed;  // when its count was last seen to move
    };
    std::map<std::string, Seen> seen;
    const double began = elapsed();
    for (;;) {
        const auto counts = context_switches(pid);
        // Read after the counts: a wake they show is taken as late as it can have been.
        const double now = elapsed();
        for (const auto& [thread, count] : counts) {
            if (counted && !counted(thread.substr(0, thread.rfind(' ')))) continue;
            // The first reading is only a baseline: without a change time, counts built up before
            // the wait don't look like a wake.
            auto [it, added] = seen.try_emplace(thread, Seen{count, std::nullopt});
            if (!added && it->second.count != count) it->second = Seen{count, now};
        }
        std::string woke;
        for (const auto& [thread, s] : seen)
            if (s.changed && now - *s.changed < window) woke += (woke.empty() ? "" : ", ") + thread;
        // A full window must pass even if nothing moves. With a window of 1.5, a move read at 0.4
        // holds the answer back until a reading at 1.9 or later.
        if (woke.empty() && now - began >= window) return "";
        if (std::chrono::steady_clock::now() >= until) return woke;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string watch_wakes(pid_t pid, bool wakes, const std::function<bool(const std::string& name)>& counted,
                        const std::function<void()>& span) {
    // Quiet over the wall clock is seen as soon as it has lasted, not at the end of a span.
    if (!wakes && !span) {
        const std::string woke = quiet_for(pid, std::chrono::milliseconds(1500), counted, kDeadline);
        return woke.empty() ? "" : "woke: " + woke;
    }
    std::string woke;
    const bool as_said = eventually([&] {
        woke = span ? threads_woken_while(pid, span, counted)
                    : threads_woken(pid, std::chrono::milliseconds(1500), counted);
        // True when the outcome matches: some thread named if wakes is expected, none if quiet is.
        // The outer variable keeps the last attempt's threads for the failure text.
        return woke.empty() != wakes;
    });
    if (as_said) return "";
    return wakes ? "no wake-up" : "woke: " + woke;
}

}  // namespace korvel::testing
