// What equalising ten bands costs on a private PipeWire: korveld taking a player over,
// and the server's own filter-chain (ten biquad peaking bands) with the same player
// routed through it. The graph's profiler gives each node's time in its process call
// per cycle; the processes' CPU over the same window is counted too. The summary puts
// korveld's figures beside filter-chain's.
//
// Each run starts a PipeWire of its own; run with --benchmark_repetitions=5 for medians.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "bench/support/figures.h"
#include "tests/platform/pipewire/private_pipewire.h"
#include "tests/platform/pipewire/test_streams.h"
#include "tests/zov/korveld/daemon_process.h"

namespace korvel::bench {
namespace {

using namespace std::chrono_literals;
using testing::PrivatePipeWire;

constexpr int kProfileSeconds = 5;
struct Band {
    double hz, db;
};
constexpr Band kBands[] = {{31, 3},   {62, -3},  {125, 3},  {250, -3},   {500, 3},
                           {1000, -3}, {2000, 3}, {4000, -3}, {8000, 3}, {16000, -3}};
constexpr double kQ = 1.41;

// CPU time of a process so far, in seconds.
double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

pid_t server_pid(const PrivatePipeWire& pw) {
    std::ifstream file(pw.folder() / "pipewire.pid");
    pid_t pid = 0;
    file >> pid;
    return pid;
}

// What the graph's profiler saw over `seconds`: per cycle, the summed time in the
// process calls of the nodes whose names start with each of `prefixes`, in
// microseconds; the median of those, one per prefix.
std::vector<double> median_busy_us(const PrivatePipeWire& pw, const std::vector<std::string>& prefixes, int seconds) {
    const std::filesystem::path folder = pw.folder() / ("profile-" + prefixes.front());
    std::filesystem::create_directories(folder);
    const std::string out = pw.run("cd '" + folder.string() + "' && timeout -s INT " + std::to_string(seconds) +
                                   " pw-profiler 2>&1");
    // "logging follower 81 ("korvel.io.16.1")"
    std::vector<std::vector<int>> ids(prefixes.size());
    const std::regex follower("logging follower ([0-9]+) \\(\"([^\"]*)\"\\)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), follower); it != std::sregex_iterator(); ++it)
        for (std::size_t k = 0; k < prefixes.size(); ++k)
            if ((*it)[2].str().rfind(prefixes[k], 0) == 0) ids[k].push_back(std::stoi((*it)[1].str()));
    // Each line: four fields of the driver, then eight per follower: id, signal, awake,
    // finish, waiting and busy time, status, and a spare.
    std::vector<std::vector<double>> cycles(prefixes.size());
    std::ifstream log(folder / "profiler.log");
    for (std::string line; std::getline(log, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
        std::vector<double> busy(prefixes.size(), 0.0);
        std::vector<bool> seen(prefixes.size(), false);
        for (std::size_t at = 4; at + 5 < fields.size(); at += 8) {
            char* end = nullptr;
            const long id = std::strtol(fields[at].c_str(), &end, 10);
            if (end == fields[at].c_str()) break;
            for (std::size_t k = 0; k < prefixes.size(); ++k) {
                if (std::find(ids[k].begin(), ids[k].end(), id) == ids[k].end()) continue;
                busy[k] += std::stod(fields[at + 5]);
                seen[k] = true;
            }
        }
        for (std::size_t k = 0; k < prefixes.size(); ++k)
            if (seen[k]) cycles[k].push_back(busy[k]);
    }
    std::vector<double> medians;
    for (auto& c : cycles) {
        if (c.empty()) {
            medians.push_back(0);
            continue;
        }
        std::nth_element(c.begin(), c.begin() + c.size() / 2, c.end());
        medians.push_back(c[c.size() / 2]);
    }
    return medians;
}

// Profiles `prefix`'s nodes and the CPU of `pids` over the same window; `part`, when
// given, the share of the nodes whose names start with it ("part_us").
void measure(benchmark::State& state, const PrivatePipeWire& pw, const std::string& prefix, pid_t equaliser,
             const std::string& part = {}) {
    const pid_t server = server_pid(pw);
    const double eq_before = cpu_seconds(equaliser), server_before = cpu_seconds(server);
    const auto started = std::chrono::steady_clock::now();
    const auto busy_of = median_busy_us(pw, part.empty() ? std::vector{prefix} : std::vector{prefix, part},
                                        kProfileSeconds);
    const double busy = busy_of.front();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double eq_cpu = (cpu_seconds(equaliser) - eq_before) / wall * 100;
    const double server_cpu = (cpu_seconds(server) - server_before) / wall * 100;
    if (busy == 0) state.SkipWithError(("the profiler saw no cycle of " + prefix).c_str());
    state.counters["busy_us"] = busy;
    if (!part.empty()) state.counters["part_us"] = busy_of.back();
    state.counters["process_cpu_pct"] = eq_cpu;
    state.counters["with_server_cpu_pct"] = eq_cpu + server_cpu;
}

void BM_KorveldTenBands(benchmark::State& state) {
    for (auto _ : state) {
        PrivatePipeWire pw;
        if (!pw.ready()) {
            state.SkipWithError(pw.why().c_str());
            return;
        }
        testing::TempFolder dir;
        json::Value bands = json::Value::array();
        for (const Band& b : kBands)
            bands.push_back({{"type", 0}, {"bypass", false}, {"frequency", b.hz}, {"gain", b.db}, {"bandwidth", 1.0}, {"q", kQ}});
        const json::Value store{
            {"enabled", true},
            {"selected", "ten"},
            {"advanced", {{"matched", false}, {"level_match", false}, {"volume", "auto"}}},
            {"plugins", {{"limiter", {{"enabled", false}, {"extra_loudness_db", 0.0}}}}},
            {"presets", json::Value::array({{{"id", "ten"}, {"name", "Ten"}, {"auto_preamp", false}, {"global", 0.0},
                                             {"bands", bands}}})}};
        std::filesystem::create_directories(dir.path() / "data");
        std::ofstream(dir.path() / "data/zov.json") << json::write(store);
        testing::Player tones({{100.0, -20.0}, {1000.0, -20.0}});
        auto daemon = testing::DaemonProcess::start({"--port", "0", "--data", (dir.path() / "data").string()},
                                                    {{"KORVEL_AUDIO", "pipewire"}});
        if (!daemon || !daemon->wait_listening() ||
            !testing::comes_true([&] { return pw.run("pw-link -l").find("|-> korvel.tap.") != std::string::npos; })) {
            state.SkipWithError("korveld did not take the player over");
            return;
        }
        std::this_thread::sleep_for(2s);
        measure(state, pw, "korvel.", daemon->pid(), "korvel.tap.");
    }
}

void BM_FilterChainTenBands(benchmark::State& state) {
    for (auto _ : state) {
        PrivatePipeWire pw;
        if (!pw.ready()) {
            state.SkipWithError(pw.why().c_str());
            return;
        }
        std::ostringstream nodes, links;
        for (std::size_t k = 0; k < std::size(kBands); ++k) {
            nodes << "{ type = builtin name = eq" << k << " label = bq_peaking control = { \"Freq\" = " << kBands[k].hz
                  << " \"Q\" = " << kQ << " \"Gain\" = " << kBands[k].db << " } }\n";
            if (k > 0) links << "{ output = \"eq" << k - 1 << ":Out\" input = \"eq" << k << ":In\" }\n";
        }
        const std::filesystem::path conf = pw.folder() / "ten-bands.conf";
        std::ofstream(conf) << "context.spa-libs = { audio.convert.* = audioconvert/libspa-audioconvert\n"
                               "                     support.* = support/libspa-support }\n"
                               "context.modules = [\n"
                               "  { name = libpipewire-module-rt flags = [ ifexists nofail ] }\n"
                               "  { name = libpipewire-module-protocol-native }\n"
                               "  { name = libpipewire-module-client-node }\n"
                               "  { name = libpipewire-module-adapter }\n"
                               "  { name = libpipewire-module-filter-chain args = {\n"
                               "      node.description = \"Ten bands\"\n"
                               "      filter.graph = { nodes = [\n"
                            << nodes.str() << "] links = [\n"
                            << links.str()
                            << "] }\n"
                               "      audio.channels = 2 audio.position = [ FL FR ]\n"
                               "      capture.props = { node.name = \"bench.chain\" media.class = Audio/Sink }\n"
                               "      playback.props = { node.name = \"bench.chain.out\" node.passive = true\n"
                               "                         target.object = \"test.speakers\" } } }\n"
                               "]\n";
        const pid_t chain = fork();
        if (chain == 0) {
            execlp("pipewire", "pipewire", "-c", conf.c_str(), nullptr);
            _exit(127);
        }
        const auto end_chain = [&] {
            kill(chain, SIGTERM);
            waitpid(chain, nullptr, 0);
        };
        if (!testing::comes_true([&] { return pw.run("pw-cli ls Node").find("bench.chain\"") != std::string::npos; })) {
            end_chain();
            state.SkipWithError("filter-chain did not start");
            return;
        }
        pw.run("pw-metadata -n default 0 default.configured.audio.sink '{ \"name\": \"bench.chain\" }' Spa:String:JSON");
        testing::Player tones({{100.0, -20.0}, {1000.0, -20.0}});
        if (!testing::comes_true([&] { return pw.run("pw-link -l").find("|-> bench.chain:") != std::string::npos; })) {
            end_chain();
            state.SkipWithError("the player did not play through filter-chain");
            return;
        }
        std::this_thread::sleep_for(2s);
        measure(state, pw, "bench.chain", chain);
        end_chain();
    }
}

BENCHMARK(BM_KorveldTenBands)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterChainTenBands)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvel::bench

int main(int argc, char** argv) {
    korvel::bench::Figures figures;
    return korvel::bench::run(argc, argv, figures, [&] {
        using korvel::bench::ratio;
        using korvel::bench::shown;
        const char* ours = "BM_KorveldTenBands/iterations:1";
        const char* theirs = "BM_FilterChainTenBands/iterations:1";
        const char* rows[][2] = {{"busy_us", "time in the process calls per cycle, us"},
                                 {"process_cpu_pct", "the equalising process, % of a core"},
                                 {"with_server_cpu_pct", "with the PipeWire server, % of a core"}};
        for (const auto& [counter, label] : rows) {
            const auto a = figures.counter(ours, counter), b = figures.counter(theirs, counter);
            std::printf("%s: korveld %s, filter-chain %s, %sx\n", label, shown(a, "%.1f").c_str(),
                        shown(b, "%.1f").c_str(), shown(ratio(a, b), "%.2f").c_str());
        }
        std::printf("of korveld's time per cycle, in its taps' nodes: %s us\n",
                    shown(figures.counter(ours, "part_us"), "%.1f").c_str());
    });
}
