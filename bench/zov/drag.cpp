// A band drag on the store users have, against the real korveld: 60 steps a second, each
// a POST /presets of the selected preset with its first band's gain moved, with two
// GET /events streams attached and drained (every step announces the preset list; and
// with none, for what the streams cost), the
// limiter on, and a store of 3, 1,000 or 10,000 presets of four bands in a real data
// folder. Each run starts korveld anew, makes one write first, then drags for three
// seconds. Measured:
// - first_written, first_answered_ms: what the first write after the start handed to
//   write calls (wchar: the file and the answer), and its round
//   trip;
// - core_pct: korveld's threads' run time (the kernel's per-thread figures, summed) over
//   the drag, as a share of one core;
// - disk_bytes_per_step: what korveld wrote to the storage layer (/proc/PID/io
//   write_bytes; the file system's own journal not included), per step; written_per_step
//   the bytes it handed to write calls to files and sockets alike (wchar);
// - cpu_us_per_step: korveld's CPU per step (per edit);
// - answered_p50_ms, answered_p90_ms, answered_p99_ms, answered_max_ms: each step's round trip. The chain
//   is planned and handed while the file is written, so a step is heard no later than
//   it is answered;
// - late_steps: steps answered after the next one was due (a drag then skips ahead);
// - unseen_revisions: steps whose "state" frame one of the streams never carried;
// - stream_bytes_per_step: the bytes one event stream carried during the drag, per step
//   (every step's "state" frame and its "presets" frame with the whole list).
//
// And a choice of preset on the same stores: POST /presets/select ten times a second,
// turn by turn of two built-ins, two streams attached, with the same figures and
// cpu_us_per_step, korveld's CPU per choice.
//
// Each configuration runs five times, in random order among the others, so that every
// store meets the same load over the same span; the summary gives the medians, with the
// ratios against the three-preset store, and the worst step of all five.
//
// Run by hand: ./build/bench/zov/drag_bench. The summary follows the table.

#include <linux/magic.h>
#include <poll.h>
#include <sys/statfs.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/json.h"
#include "bench/support/default_flags.h"
#include "bench/support/figures.h"
#include "bench/zov/before_program.h"
#include "bench/zov/loopback_stream.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"
#include "tests/zov/korveld/many_presets.h"

namespace korvel::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kStepsPerSecond = 60;
constexpr int kSelectionsPerSecond = 10;
constexpr auto kDrag = 2s;  // 120 steps

// A counter of /proc/PID/io ("write_bytes", "wchar").
double io_counter(pid_t pid, const std::string& name) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    double value = 0.0;
    while (io >> key >> value)
        if (key == name + ":") return value;
    return -1.0;
}

// The file system a folder lies on, in words, and the folder.
std::string folder_kind(const std::filesystem::path& folder) {
    struct statfs about {};
    std::string kind = "an unknown file system";
    if (::statfs(folder.c_str(), &about) == 0) {
        if (about.f_type == EXT4_SUPER_MAGIC) kind = "ext4";
        else if (about.f_type == TMPFS_MAGIC) kind = "tmpfs (memory, not a disk)";
        else if (about.f_type == BTRFS_SUPER_MAGIC) kind = "btrfs";
        else if (about.f_type == XFS_SUPER_MAGIC) kind = "xfs";
        else if (about.f_type == OVERLAYFS_SUPER_MAGIC) kind = "overlayfs";
    }
    return kind + " (" + folder.string() + ")";
}

// One GET /events on loopback, drained; notes the revisions of the "state" frames.
class Events {
public:
    explicit Events(std::uint16_t port) : stream_(port, "/events") {}
    int fd() const { return stream_.fd(); }
    bool ok() const { return stream_.ok(); }
    void drain() {
        char buffer[1 << 16];
        const ssize_t n = ::recv(stream_.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) return;
        bytes_.store(bytes_.load() + static_cast<double>(n));  // the drainer alone writes it
        // Only the heads are kept: a frame's data may be a megabyte.
        tail_.append(buffer, static_cast<std::size_t>(n));
        constexpr std::string_view kHead = "event: state\nid: ";
        std::size_t at = 0;
        for (std::size_t found; (found = tail_.find(kHead, at)) != std::string::npos;) {
            const std::size_t end = tail_.find('\n', found + kHead.size());
            if (end == std::string::npos) break;
            revisions_.insert(std::stoull(tail_.substr(found + kHead.size(), end - found - kHead.size())));
            at = end;
        }
        tail_.erase(0, std::max(at, tail_.size() > 64 ? tail_.size() - 64 : 0));
    }
    bool saw(std::uint64_t revision) const { return revisions_.count(revision) != 0; }
    // The bytes received so far.
    double bytes() const { return bytes_.load(); }

private:
    std::atomic<double> bytes_{0.0};
    bench::LoopbackStream stream_;
    std::string tail_;
    std::set<std::uint64_t> revisions_;
};

// What one run of writes measures: `steps` requests, `per_second` of them a second, each
// made by `step` (the request's number given); korveld started on a store of `count`
// presets with `stream_count` event streams attached.
using Step = std::function<std::optional<HttpResponse>(HttpConnection&, int)>;

void writes(benchmark::State& state, int count, int stream_count, int per_second, const Step& step) {
    for (auto _ : state) {
        TempFolder dir;
        const std::filesystem::path data = dir.path() / "data";
        std::filesystem::create_directories(data);
        // Their preamps set by hand: a store's automatic preamps as the file holds them are
        // resolved again once korveld listens, a cost of its start and not of the writes.
        write_file(data / "zov.json", json::write(many_presets_store(count, 1.0, false)));
        std::unique_ptr<DaemonProcess> daemon;
        if (const auto before = bench::before_program()) {
            daemon = DaemonProcess::start_from(*before, {"--no-audio", "--port", "0", "--data", data.string()});
            if (daemon && !daemon->wait_listening()) daemon.reset();
        } else {
            daemon = DaemonProcess::start_listening(data);
        }
        if (!daemon) {
            state.SkipWithError("korveld did not start");
            return;
        }
        HttpConnection connection(daemon->port());
        // The first write after the start, on its own: what it hands to write calls and
        // how long its answer takes.
        const double first_wchar0 = io_counter(daemon->pid(), "wchar");
        const auto first_sent = Clock::now();
        if (auto first = step(connection, -1); !first || first->status != 200) {
            state.SkipWithError("the first write failed");
            return;
        }
        state.counters["first_answered_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - first_sent).count();
        state.counters["first_written"] = io_counter(daemon->pid(), "wchar") - first_wchar0;
        std::vector<std::unique_ptr<Events>> streams;
        for (int i = 0; i < stream_count; ++i) streams.push_back(std::make_unique<Events>(daemon->port()));
        std::atomic<bool> draining{true};
        std::thread drainer([&] {
            std::vector<pollfd> fds;
            for (const auto& s : streams) fds.push_back(pollfd{s->fd(), POLLIN, 0});
            while (draining.load()) {
                if (fds.empty()) {
                    std::this_thread::sleep_for(20ms);
                    continue;
                }
                if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
                for (std::size_t i = 0; i < fds.size(); ++i)
                    if (fds[i].revents != 0) streams[i]->drain();
            }
        });
        std::this_thread::sleep_for(300ms);  // the streams' opening frames
        double opening = 0.0;
        for (const auto& s : streams) opening += s->bytes();

        const pid_t pid = daemon->pid();
        const double cpu0 = bench::run_ns(pid), disk0 = io_counter(pid, "write_bytes"), wchar0 = io_counter(pid, "wchar");
        const auto start = Clock::now();
        const auto every = std::chrono::duration_cast<Clock::duration>(1s) / per_second;
        const int steps = static_cast<int>(kDrag / 1s) * per_second;
        std::vector<double> answered_ms;
        std::vector<std::uint64_t> revisions;
        int late = 0;
        for (int i = 0; i < steps; ++i) {
            const auto due = start + every * i;
            std::this_thread::sleep_until(due);
            const auto sent = Clock::now();
            auto reply = step(connection, i);
            const auto back = Clock::now();
            if (!reply || reply->status != 200) {
                state.SkipWithError("a write failed");
                break;
            }
            revisions.push_back(std::stoull(reply->header("Korvel-Revision")));
            answered_ms.push_back(std::chrono::duration<double, std::milli>(back - sent).count());
            if (back > due + every) ++late;
        }
        const auto end = Clock::now();
        const double cpu = bench::run_ns(pid) - cpu0;
        const double disk = io_counter(pid, "write_bytes") - disk0, wchar = io_counter(pid, "wchar") - wchar0;
        // Every write's frames reach both streams before they are counted.
        std::this_thread::sleep_for(500ms);
        draining = false;
        drainer.join();
        double streamed = 0.0;
        for (const auto& s : streams) streamed += s->bytes();
        int unseen = 0;
        for (std::uint64_t r : revisions)
            for (const auto& s : streams) unseen += s->saw(r) ? 0 : 1;
        const double wall = std::chrono::duration<double, std::nano>(end - start).count();
        std::sort(answered_ms.begin(), answered_ms.end());
        auto at = [&](double q) {
            return answered_ms.empty() ? 0.0 : answered_ms[std::min(answered_ms.size() - 1,
                                                                    static_cast<std::size_t>(q * answered_ms.size()))];
        };
        state.SetIterationTime(wall / 1e9);
        state.counters["core_pct"] = 100.0 * cpu / wall;
        state.counters["cpu_us_per_step"] = cpu / 1e3 / steps;
        state.counters["disk_bytes_per_step"] = disk / steps;
        state.counters["written_per_step"] = wchar / steps;
        state.counters["answered_p50_ms"] = at(0.5);
        state.counters["answered_p90_ms"] = at(0.9);
        state.counters["answered_p99_ms"] = at(0.99);
        state.counters["answered_max_ms"] = answered_ms.empty() ? 0.0 : answered_ms.back();
        state.counters["late_steps"] = late;
        state.counters["unseen_revisions"] = unseen;
        state.counters["stream_bytes_per_step"] =
            streams.empty() ? 0.0 : (streamed - opening) / static_cast<double>(streams.size()) / steps;
        streams.clear();
        (void)daemon->stop();
    }
}

void BM_Drag(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    writes(state, count, static_cast<int>(state.range(1)), kStepsPerSecond, [count](HttpConnection& c, int i) {
        const double gain = i < 0 ? 0.5 : i % 2 == 0 ? 2.0 : 1.5 + i * 0.001;
        return c.exchange("POST", "/presets", {{"Content-Type", "application/json"}},
                          json::write(many_preset(count - 1, gain, false)));
    });
}

// A choice of preset: POST /presets/select, turn by turn of two built-ins, ten a second
// (a user going through a list), two event streams attached.
void BM_Select(benchmark::State& state) {
    writes(state, static_cast<int>(state.range(0)), 2, kSelectionsPerSecond, [](HttpConnection& c, int i) {
        return c.exchange("POST", "/presets/select", {{"Content-Type", "application/json"}},
                          i % 2 == 0 ? R"({"id":"graphic-flat"})" : R"({"id":"graphic-normal"})");
    });
}

// Two event streams, as the issue's drag has them; and none, for what the streams cost.
double worst(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }

BENCHMARK(BM_Drag)
    ->ArgsProduct({{3, 1000, 10000}, {2, 0}})
    ->Iterations(1)
    ->UseManualTime()
    ->ComputeStatistics("max", worst)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Select)
    ->Arg(3)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(1)
    ->UseManualTime()
    ->ComputeStatistics("max", worst)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvel::testing

int main(int argc, char** argv) {
    korvel::bench::DefaultFlags args(argc, argv, {"--benchmark_repetitions=5", korvel::bench::kInterleaved});
    korvel::bench::Figures figures;
    const std::string folder = korvel::testing::folder_kind(std::filesystem::temp_directory_path());
    return korvel::bench::run(args.count(), args.data(), figures, [&] {
        using korvel::bench::ratio;
        using korvel::bench::shown;
        for (const char* streams : {"2", "0"}) {
        auto get = [&](const char* count, const char* counter) {
            return figures.counter(std::string("BM_Drag/") + count + "/" + streams + "/iterations:1/manual_time",
                                   counter);
        };
        auto worst_of = [&](const char* count, const char* counter) {
            return figures.counter(std::string("BM_Drag/") + count + "/" + streams + "/iterations:1/manual_time",
                                   counter, "max");
        };
        std::printf("a drag of %d POST /presets at %d a second, %s event streams, limiter on, data folder on %s "
                    "(medians of the runs; ratios against 3 presets; goals: CPU per edit 2x at 1000 and 6x at 10000, "
                    "reply p50 20 ms at 1000):\n",
                    static_cast<int>(korvel::testing::kDrag / std::chrono::seconds(1)) * korvel::testing::kStepsPerSecond,
                    korvel::testing::kStepsPerSecond, streams, folder.c_str());
        for (const char* count : {"3", "1000", "10000"}) {
            std::printf("  %5s presets: CPU %s us/edit (%sx), %s%% of a core; disk %s B/edit (%sx), wrote %s B/edit; "
                        "reply p50 %s ms p90 %s ms p99 %s ms max %s ms (worst run %s ms); late %s (worst run %s), "
                        "unseen %s (worst run %s), %s B/edit to each stream (%sx); first write %s ms\n",
                        count, shown(get(count, "cpu_us_per_step"), "%.0f").c_str(),
                        shown(ratio(get(count, "cpu_us_per_step"), get("3", "cpu_us_per_step")), "%.2f").c_str(),
                        shown(get(count, "core_pct"), "%.1f").c_str(),
                        shown(get(count, "disk_bytes_per_step"), "%.0f").c_str(),
                        shown(ratio(get(count, "disk_bytes_per_step"), get("3", "disk_bytes_per_step")), "%.2f").c_str(),
                        shown(get(count, "written_per_step"), "%.0f").c_str(),
                        shown(get(count, "answered_p50_ms"), "%.2f").c_str(),
                        shown(get(count, "answered_p90_ms"), "%.2f").c_str(),
                        shown(get(count, "answered_p99_ms"), "%.2f").c_str(),
                        shown(get(count, "answered_max_ms"), "%.2f").c_str(),
                        shown(worst_of(count, "answered_max_ms"), "%.2f").c_str(),
                        shown(get(count, "late_steps"), "%.0f").c_str(),
                        shown(worst_of(count, "late_steps"), "%.0f").c_str(),
                        shown(get(count, "unseen_revisions"), "%.0f").c_str(),
                        shown(worst_of(count, "unseen_revisions"), "%.0f").c_str(),
                        shown(get(count, "stream_bytes_per_step"), "%.0f").c_str(),
                        shown(ratio(get(count, "stream_bytes_per_step"), get("3", "stream_bytes_per_step")), "%.1f")
                            .c_str(),
                        shown(get(count, "first_answered_ms"), "%.1f").c_str());
        }
        }
        auto chosen = [&](const char* count, const char* counter) {
            return figures.counter(std::string("BM_Select/") + count + "/iterations:1/manual_time", counter);
        };
        std::printf("a choice of preset ten times a second over HTTP, the file written, 2 event streams "
                    "(medians; ratios against 3 presets; goal 1.5x at 1000):\n");
        for (const char* count : {"3", "1000", "10000"}) {
            std::printf("  %5s presets: answered p50 %s ms (%sx) p99 %s ms, korveld %s us of CPU a choice (%sx), "
                        "disk %s B (%sx), wrote %s B, %s B to each stream (%sx), unseen %s\n",
                        count, shown(chosen(count, "answered_p50_ms"), "%.2f").c_str(),
                        shown(ratio(chosen(count, "answered_p50_ms"), chosen("3", "answered_p50_ms")), "%.2f").c_str(),
                        shown(chosen(count, "answered_p99_ms"), "%.2f").c_str(),
                        shown(chosen(count, "cpu_us_per_step"), "%.0f").c_str(),
                        shown(ratio(chosen(count, "cpu_us_per_step"), chosen("3", "cpu_us_per_step")), "%.2f").c_str(),
                        shown(chosen(count, "disk_bytes_per_step"), "%.0f").c_str(),
                        shown(ratio(chosen(count, "disk_bytes_per_step"), chosen("3", "disk_bytes_per_step")), "%.2f")
                            .c_str(),
                        shown(chosen(count, "written_per_step"), "%.0f").c_str(),
                        shown(chosen(count, "stream_bytes_per_step"), "%.0f").c_str(),
                        shown(ratio(chosen(count, "stream_bytes_per_step"), chosen("3", "stream_bytes_per_step")), "%.2f")
                            .c_str(),
                        shown(chosen(count, "unseen_revisions"), "%.0f").c_str());
        }
        std::printf("the first choice after a start (ratios against 3 presets):\n");
        for (const char* count : {"3", "1000", "10000"})
            std::printf("  %5s presets: wrote %s B (%sx), answered in %s ms (%sx)\n", count,
                        shown(chosen(count, "first_written"), "%.0f").c_str(),
                        shown(ratio(chosen(count, "first_written"), chosen("3", "first_written")), "%.2f").c_str(),
                        shown(chosen(count, "first_answered_ms"), "%.2f").c_str(),
                        shown(ratio(chosen(count, "first_answered_ms"), chosen("3", "first_answered_ms")), "%.2f").c_str());
    });
}
