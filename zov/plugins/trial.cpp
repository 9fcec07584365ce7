#include "zov/plugins/trial.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>
#include <variant>

#include "zov/now_playing/child.h"
#include "zov/plugins/folder.h"
#include "zov/support/pacing.h"

namespace zov::plugins {

namespace {

using Clock = std::chrono::steady_clock;

// How much of a trial's standard output is kept: its fault, and whatever the library
// printed before it, cut at this bound.
constexpr std::size_t kMaxOutput = 4096;

struct Running {
    std::optional<now_playing::Child> child;
    std::string output;
    bool open = false;  // its output not yet at its end
    std::optional<std::string> fault;
};

// The last line of what the trial wrote: its fault.
std::string last_line(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const auto cut = text.rfind('\n');
    return cut == std::string::npos ? text : text.substr(cut + 1);
}

}  // namespace

std::vector<std::optional<std::string>> try_loading(const std::filesystem::path& plugin_folder,
                                                    const std::vector<InstalledPlugin>& records,
                                                    std::chrono::milliseconds wait) {
    const Clock::time_point deadline = Clock::now() + wait;
    std::vector<Running> trials(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const InstalledPlugin& record = records[i];
        auto spawned = now_playing::Child::spawn(
            "/proc/self/exe",
            {std::string(kTrialFlag), plugin_folder.string(), record.id, record.version, record.sha256});
        if (auto* error = std::get_if<std::string>(&spawned)) {
            trials[i].fault = "it could not be tried: " + *error;
            continue;
        }
        trials[i].child.emplace(std::get<now_playing::Child>(std::move(spawned)));
        trials[i].open = true;
    }
    // Each trial's output is read to its end, which comes when the child ends.
    for (;;) {
        std::vector<pollfd> watched;
        std::vector<std::size_t> which;
        for (std::size_t i = 0; i < trials.size(); ++i) {
            if (!trials[i].open) continue;
            watched.push_back(pollfd{trials[i].child->output(), POLLIN, 0});
            which.push_back(i);
        }
        if (watched.empty()) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        const int ready = ::poll(watched.data(), watched.size(), static_cast<int>(left));
        if (ready < 0 && errno != EINTR) break;
        for (std::size_t k = 0; ready > 0 && k < watched.size(); ++k) {
            if (watched[k].revents == 0) continue;
            Running& trial = trials[which[k]];
            char buffer[1024];
            const ssize_t got = ::read(watched[k].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                trial.open = false;
                continue;
            }
            trial.output.append(buffer, static_cast<std::size_t>(got));
            if (trial.output.size() > kMaxOutput) trial.output.erase(0, trial.output.size() - kMaxOutput);
        }
    }
    std::vector<std::optional<std::string>> faults(records.size());
    for (std::size_t i = 0; i < trials.size(); ++i) {
        Running& trial = trials[i];
        if (!trial.child) {
            faults[i] = trial.fault;
            continue;
        }
        if (trial.open) {
            // Still loading at the deadline (or an output that never closes).
            trial.child->kill();
            trial.child->wait();
            faults[i] = "it took longer than " + in_seconds(wait) + " s to load";
            continue;
        }
        // Its output closed; the child itself may go on (a library may close it).
        std::optional<std::string> ended;
        while (!(ended = trial.child->try_wait()) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!ended) {
            trial.child->kill();
            trial.child->wait();
            faults[i] = "it took longer than " + in_seconds(wait) + " s to load";
            continue;
        }
        if (*ended == "exit status: 0") continue;
        const std::string said = last_line(trial.output);
        if (*ended == "exit status: 1" && !said.empty()) faults[i] = said;
        else faults[i] = "it ended while loading (" + *ended + ")";
    }
    return faults;
}

void run_trial(const std::vector<std::string>& args) {
    if (args.size() != 4) {
        std::fputs("a plugin trial takes the plugin folder, id, version and digest\n", stdout);
        std::fflush(stdout);
        ::_exit(1);
    }
    const InstalledPlugin record{args[1], args[2], args[3]};
    auto opened = open(args[0], record);
    if (auto* error = std::get_if<std::string>(&opened)) {
        std::fputs(("\n" + *error + "\n").c_str(), stdout);
        std::fflush(stdout);
        ::_exit(1);
    }
    // The instance is left as it is: nothing of the library runs again in this process.
    std::fflush(stdout);
    ::_exit(0);
}

}  // namespace zov::plugins
