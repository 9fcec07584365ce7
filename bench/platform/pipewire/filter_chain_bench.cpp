// What equalising ten bands costs on a private PipeWire: korveld taking a player over,
// and the server's own filter-chain (ten biquad peaking bands) with the same player
// routed through it; korveld's limiter is on, as a new user has it. The graph's profiler gives each node's time in its process call
// per cycle; the processes' CPU over the same window is counted too, and each thread's
// share goes to standard error ("thread_ns", busiest first), the server's likewise
// ("thread_ns <name>'s server"). The summary puts korveld's figures beside
// filter-chain's, and beside an earlier korveld's when KORVEL_BENCH_BEFORE names its
// program.
//
// Each run starts a PipeWire of its own. One start of the same program ranges over
// about +-15 % of the next, so unless told otherwise the program runs 9 repetitions of
// each benchmark in random order, and the summary gives medians. One benchmark runs
// korveld and filter-chain at once, each on a PipeWire of its own, over the same window,
// and gives each run's ratios: what the machine does meanwhile weighs on both alike, and
// the ratios' range is what is left of one start against the next. There each
// equaliser and its server keep to a pair of processors of their own, the pairs handed
// round from run to run, and each one's wake-ups and context switches per cycle (and
// instructions, where the processor counts them) are printed beside the ratios, with
// which of its threads wake in a cycle and how often. The
// side-by-side rows are the comparison; the rows of korveld and filter-chain measured
// apart, at different times, are printed as such. An earlier korveld named by
// KORVEL_BENCH_BEFORE plays in the same window as well, on a pair of its own, so that
// before and after are compared over the same seconds. Another counts the
// instructions both run, and their servers, under callgrind: a figure that does not
// move from one start to the next. Where the processor's own counter can be read, the
// instructions each process runs over the window are counted beside its CPU time.

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "bench/support/default_flags.h"
#include "bench/platform/pipewire/instruction_counter.h"
#include "bench/support/figures.h"
#include "tests/platform/pipewire/graph_profile.h"
#include "tests/platform/pipewire/private_pipewire.h"
#include "tests/platform/pipewire/test_streams.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/ten_bands.h"

namespace korvel::bench {
namespace {

using namespace std::chrono_literals;
using testing::PrivatePipeWire;

constexpr int kProfileSeconds = 5;
using testing::kTenBands;
using testing::kTenBandsQ;


// What a thread spent so far: its CPU time in nanoseconds, how many times it was put on
// a CPU (the first and third fields of its schedstat: a wake-up, or a return after
// being preempted), and its context switches, voluntary and not (from its status).
struct Spent {
    std::uint64_t ns = 0;
    std::uint64_t runs = 0;
    std::uint64_t switches = 0;
};

std::uint64_t context_switches(const std::filesystem::path& task) {
    std::ifstream status(task / "status");
    std::uint64_t total = 0;
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
            total += std::stoull(line.substr(line.find(':') + 1));
    return total;
}

// Each thread of a process, by thread id. Its name goes into `names`.
std::map<std::string, Spent> thread_ns(pid_t pid, std::map<std::string, std::string>& names) {
    std::map<std::string, Spent> out;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream stat(task.path() / "schedstat");
        Spent spent;
        std::uint64_t waited = 0;
        if (!(stat >> spent.ns >> waited >> spent.runs)) continue;
        spent.switches = context_switches(task.path());
        const std::string tid = task.path().filename().string();
        out[tid] = spent;
        std::ifstream comm(task.path() / "comm");
        std::getline(comm, names[tid]);
    }
    return out;
}

// Prints each thread's share of a core over `wall` seconds and how often a second it
// ran, the busiest first.
void print_threads(const char* who, const std::map<std::string, Spent>& before, const std::map<std::string, Spent>& after,
                   const std::map<std::string, std::string>& names, double wall) {
    struct Share {
        double pct, runs_per_second;
        std::string name;
        bool operator<(const Share& other) const { return pct < other.pct; }
    };
    std::vector<Share> shares;
    for (const auto& [tid, now] : after) {
        const auto was = before.find(tid);
        const Spent start = was == before.end() ? Spent{} : was->second;
        const std::uint64_t ns = now.ns - std::min(start.ns, now.ns);
        const std::uint64_t runs = now.runs - std::min(start.runs, now.runs);
        const auto name = names.find(tid);
        shares.push_back({ns / 1e9 / wall * 100, runs / wall,
                          (name == names.end() ? std::string("?") : name->second) + " (" + tid + ")"});
    }
    std::sort(shares.rbegin(), shares.rend());
    std::fprintf(stderr, "thread_ns %s:", who);
    for (const Share& s : shares) std::fprintf(stderr, " %s %.3f%% %.0f/s;", s.name.c_str(), s.pct, s.runs_per_second);
    std::fprintf(stderr, "\n");
}

// CPU time of a process's threads so far, in seconds, to the nanosecond (the clock
// ticks of /proc/<pid>/stat count a 5 s window in steps of 0.2 % of a core).
double cpu_seconds(pid_t pid) {
    std::map<std::string, std::string> names;
    double ns = 0;
    for (const auto& [tid, spent] : thread_ns(pid, names)) ns += static_cast<double>(spent.ns);
    return ns / 1e9;
}

// A process's threads' runs and context switches so far, summed.
Spent process_spent(pid_t pid) {
    std::map<std::string, std::string> names;
    Spent total;
    for (const auto& [tid, spent] : thread_ns(pid, names)) total.runs += spent.runs, total.switches += spent.switches;
    return total;
}

pid_t server_pid(const PrivatePipeWire& pw) {
    std::ifstream file(pw.folder() / "pipewire.pid");
    pid_t pid = 0;
    file >> pid;
    return pid;
}

// What the graph's profiler saw over `seconds`: per cycle, the summed time in the
// process calls of the nodes whose names start with each of `prefixes`, in
// microseconds; the median of those, one per prefix. `seen`, when given, gets the
// cycles the first prefix's nodes ran in per second of the profiler's run.
std::vector<double> median_busy_us(const PrivatePipeWire& pw, const std::vector<std::string>& prefixes, int seconds,
                                   double* seen = nullptr) {
    const std::filesystem::path folder = pw.folder() / ("profile-" + prefixes.front());
    std::filesystem::create_directories(folder);
    const auto started = std::chrono::steady_clock::now();
    const std::string out = pw.run("cd '" + folder.string() + "' && timeout -s INT " + std::to_string(seconds) +
                                   " pw-profiler 2>&1");
    const double ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::vector<testing::NodeNames> groups;
    for (const std::string& prefix : prefixes) groups.push_back(testing::named_from(prefix));
    std::vector<std::vector<double>> cycles = testing::busy_us_per_cycle(out, folder / "profiler.log", groups);
    if (seen && ran > 0) *seen = static_cast<double>(cycles.front().size()) / ran;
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

// An equaliser to watch: its server, its nodes and its process.
struct Watched {
    const PrivatePipeWire& pw;
    std::string prefix;  // its nodes' names
    pid_t equaliser;
    std::string part;  // when given, the share of the nodes whose names start with it
};

// What one was seen to cost over a window: its nodes' time per cycle (microseconds),
// its process's and its data thread's CPU, and the server's with it (% of a core).
struct Seen {
    double busy_us = 0, part_us = 0, process_pct = 0, data_thread_pct = 0, with_server_pct = 0;
    // The equalising process's instructions per second of the window, in millions; none
    // where the processor's counter cannot be read.
    std::optional<double> minstr_per_s;
    // Per cycle of the graph: the equalising process's threads' wake-ups (times put on
    // a CPU) and context switches, and its server's.
    double wakeups = 0, switches = 0, server_wakeups = 0, server_switches = 0;
    double cycles_per_s = 0;  // the cycles the profiler logged, a second
    std::optional<double> instructions;  // per cycle, where counted
    // Per cycle, the times each of its threads was put on a CPU, by thread name (threads
    // of one name summed); those that ran at all.
    std::map<std::string, double> woken;
};

// Why instructions were not counted beside the CPU time, said once.
std::string uncounted;

// A sight's figures under their counters' names.
std::map<std::string, double> counters_of(const Seen& s) {
    std::map<std::string, double> out{{"busy_us", s.busy_us},
                                      {"process_cpu_pct", s.process_pct},
                                      {"data_thread_pct", s.data_thread_pct},
                                      {"with_server_cpu_pct", s.with_server_pct}};
    if (s.minstr_per_s) out["minstr_per_s"] = *s.minstr_per_s;
    if (s.instructions) out["instructions_per_cycle"] = *s.instructions;
    out["wakeups_per_cycle"] = s.wakeups;
    out["cycles_per_s"] = s.cycles_per_s;
    out["switches_per_cycle"] = s.switches;
    out["server_wakeups_per_cycle"] = s.server_wakeups;
    out["server_switches_per_cycle"] = s.server_switches;
    return out;
}

// Profiles each of `all` over the same window, side by side (one alone when given one).
std::vector<Seen> measure_together(const std::vector<Watched>& all) {
    struct Before {
        pid_t server;
        std::map<std::string, std::string> names;
        std::map<std::string, Spent> threads, server_threads;
        std::map<std::string, std::string> server_names;
        double eq, server_cpu;
        Spent spent, server_spent;
    };
    std::vector<Before> before;
    std::vector<std::unique_ptr<InstructionCounter>> instructions;
    for (const Watched& w : all) {
        instructions.push_back(std::make_unique<InstructionCounter>(w.equaliser));
        if (!instructions.back()->why().empty()) uncounted = instructions.back()->why();
        Before b{server_pid(w.pw), {}, {}, {}, {}, 0, 0, {}, {}};
        b.spent = process_spent(w.equaliser);
        b.server_spent = process_spent(b.server);
        b.threads = thread_ns(w.equaliser, b.names);
        b.server_threads = thread_ns(b.server, b.server_names);
        b.eq = cpu_seconds(w.equaliser);
        b.server_cpu = cpu_seconds(b.server);
        before.push_back(std::move(b));
    }
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::vector<double>> busy(all.size());
    std::vector<double> cycles(all.size(), 0.0);  // per second
    {
        std::vector<std::thread> profilers;
        for (std::size_t i = 0; i < all.size(); ++i)
            profilers.emplace_back([&, i] {
                const Watched& w = all[i];
                busy[i] = median_busy_us(w.pw, w.part.empty() ? std::vector{w.prefix} : std::vector{w.prefix, w.part},
                                         kProfileSeconds, &cycles[i]);
            });
        for (std::thread& t : profilers) t.join();
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::vector<Seen> seen;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Watched& w = all[i];
        Before& b = before[i];
        Seen out;
        out.process_pct = (cpu_seconds(w.equaliser) - b.eq) / wall * 100;
        if (const auto counted = instructions[i]->read()) out.minstr_per_s = static_cast<double>(*counted) / wall / 1e6;
        out.with_server_pct = out.process_pct + (cpu_seconds(b.server) - b.server_cpu) / wall * 100;
        const double per_cycle = cycles[i] > 0 ? 1.0 / (wall * cycles[i]) : 0.0;
        out.cycles_per_s = cycles[i];
        const Spent spent = process_spent(w.equaliser), server_spent = process_spent(b.server);
        // Sums over the threads alive at each reading: one that ended meanwhile takes
        // its counts away, so a difference is kept no lower than zero.
        const auto grown = [per_cycle](std::uint64_t now, std::uint64_t was) {
            return static_cast<double>(now - std::min(now, was)) * per_cycle;
        };
        out.wakeups = grown(spent.runs, b.spent.runs);
        out.switches = grown(spent.switches, b.spent.switches);
        out.server_wakeups = grown(server_spent.runs, b.server_spent.runs);
        out.server_switches = grown(server_spent.switches, b.server_spent.switches);
        if (out.minstr_per_s && cycles[i] > 0) out.instructions = *out.minstr_per_s * 1e6 / cycles[i];
        const auto after = thread_ns(w.equaliser, b.names);
        for (const auto& [tid, now] : after) {
            const auto was = b.threads.find(tid);
            const double runs = grown(now.runs, was == b.threads.end() ? 0 : was->second.runs);
            if (runs > 0) out.woken[b.names[tid]] += runs;
        }
        print_threads(w.prefix.c_str(), b.threads, after, b.names, wall);
        print_threads((w.prefix + "'s server").c_str(), b.server_threads, thread_ns(b.server, b.server_names),
                      b.server_names, wall);
        // The busiest thread, the one that runs the process calls.
        std::uint64_t busiest = 0;
        for (const auto& [tid, spent] : after) {
            const auto was = b.threads.find(tid);
            const std::uint64_t start = was == b.threads.end() ? 0 : was->second.ns;
            busiest = std::max(busiest, spent.ns - std::min(start, spent.ns));
        }
        out.data_thread_pct = static_cast<double>(busiest) / 1e9 / wall * 100;
        out.busy_us = busy[i].front();
        if (!w.part.empty()) out.part_us = busy[i].back();
        seen.push_back(out);
    }
    return seen;
}

// Profiles `prefix`'s nodes and the CPU of `equaliser` and the server over one window;
// `part`, when given, the share of the nodes whose names start with it ("part_us").
void measure(benchmark::State& state, const PrivatePipeWire& pw, const std::string& prefix, pid_t equaliser,
             const std::string& part = {}) {
    const Seen seen = measure_together({Watched{pw, prefix, equaliser, part}}).front();
    if (seen.busy_us == 0) state.SkipWithError(("the profiler saw no cycle of " + prefix).c_str());
    for (const auto& [name, value] : counters_of(seen)) state.counters[name] = value;
    if (!part.empty()) state.counters["part_us"] = seen.part_us;
}

// Where a program named without a folder is found on the PATH; the name when nowhere.
std::filesystem::path found(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (!folder.empty() && ::access((std::filesystem::path(folder) / name).c_str(), X_OK) == 0)
            return std::filesystem::path(folder) / name;
    return name;
}

// A program run under another: the words of that command line up to the program's.
struct Launcher {
    std::vector<std::string> words;  // none: the program runs by itself
    std::string server;              // the private server's, its words split at spaces
};

// korveld with the ten bands on a private PipeWire of its own, taking a player over;
// `failed` says why it is not up, and is empty once it is.
struct KorveldTakingOver {
    PrivatePipeWire pw;
    testing::TempFolder dir;
    std::unique_ptr<testing::Player> tones;
    std::unique_ptr<testing::DaemonProcess> daemon;
    std::string failed;

    explicit KorveldTakingOver(const std::filesystem::path& program, const Launcher& launcher = {})
        : pw({}, {}, launcher.server) {
        if (!pw.ready()) {
            failed = pw.why();
            return;
        }
        std::filesystem::create_directories(dir.path() / "data");
        std::ofstream(dir.path() / "data/zov.json") << json::write(testing::ten_bands_store());
        tones = std::make_unique<testing::Player>(std::vector<testing::Tone>{{100.0, -20.0}, {1000.0, -20.0}});
        std::vector<std::string> args{"--port", "0", "--data", (dir.path() / "data").string()};
        std::filesystem::path run = program;
        if (!launcher.words.empty()) {
            args.insert(args.begin(), program.string());
            args.insert(args.begin(), launcher.words.begin() + 1, launcher.words.end());
            run = found(launcher.words.front());
        }
        daemon = testing::DaemonProcess::start_from(run, args, {{"KORVEL_AUDIO", "pipewire"}});
        if (!daemon || !daemon->wait_listening() ||
            !testing::comes_true([&] { return pw.run("pw-link -l").find("|-> korvel.tap.") != std::string::npos; }))
            failed = "korveld did not take the player over";
    }
};

// The server's filter-chain with the same ten peaking bands, in a pipewire process of
// its own on a private PipeWire, a player routed through it; `failed` as above. With
// `copying`, its graph only copies: what a filter of two streams costs before any work.
struct FilterChainPlaying {
    PrivatePipeWire pw;
    std::string name;  // its capture node's; the playback node's adds ".out"
    pid_t chain = -1;
    std::unique_ptr<testing::Player> tones;
    std::string failed;

    explicit FilterChainPlaying(bool copying = false, Launcher launcher = {})
        : pw({}, {}, launcher.server), name(copying ? "bench.copy" : "bench.chain") {
        if (!pw.ready()) {
            failed = pw.why();
            return;
        }
        std::ostringstream nodes, links;
        if (copying) nodes << "{ type = builtin name = copy label = copy }\n";
        for (std::size_t k = 0; !copying && k < std::size(kTenBands); ++k) {
            nodes << "{ type = builtin name = eq" << k << " label = bq_peaking control = { \"Freq\" = " << kTenBands[k].hz
                  << " \"Q\" = " << kTenBandsQ << " \"Gain\" = " << kTenBands[k].db << " } }\n";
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
                               "      capture.props = { node.name = \""
                            << name << "\" media.class = Audio/Sink }\n"
                               "      playback.props = { node.name = \""
                            << name << ".out\" node.passive = true\n"
                               "                         target.object = \"test.speakers\" } } }\n"
                               "]\n";
        std::vector<std::string> words = launcher.words;
        words.insert(words.end(), {"pipewire", "-c", conf.string()});
        chain = fork();
        if (chain == 0) {
            std::vector<char*> argv;
            for (std::string& word : words) argv.push_back(word.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        if (!testing::comes_true([&] { return pw.run("pw-cli ls Node").find(name + "\"") != std::string::npos; })) {
            failed = "filter-chain did not start";
            return;
        }
        pw.run("pw-metadata -n default 0 default.configured.audio.sink '{ \"name\": \"" + name +
               "\" }' Spa:String:JSON");
        tones = std::make_unique<testing::Player>(std::vector<testing::Tone>{{100.0, -20.0}, {1000.0, -20.0}});
        if (!testing::comes_true([&] { return pw.run("pw-link -l").find("|-> " + name + ":") != std::string::npos; }))
            failed = "the player did not play through filter-chain";
    }
    ~FilterChainPlaying() {
        if (chain <= 0) return;
        kill(chain, SIGTERM);
        waitpid(chain, nullptr, 0);
    }
};

// korveld's program: the one built beside this, or the one KORVEL_BENCH_BEFORE names
// for the "before" row (an earlier build, measured in the same run).
void korveld_ten_bands(benchmark::State& state, const std::filesystem::path& program) {
    for (auto _ : state) {
        KorveldTakingOver korveld(program);
        if (!korveld.failed.empty()) {
            state.SkipWithError(korveld.failed.c_str());
            return;
        }
        std::this_thread::sleep_for(2s);
        measure(state, korveld.pw, "korvel.", korveld.daemon->pid(), "korvel.tap.");
    }
}

void BM_FilterChainTenBands(benchmark::State& state) {
    for (auto _ : state) {
        FilterChainPlaying chain;
        if (!chain.failed.empty()) {
            state.SkipWithError(chain.failed.c_str());
            return;
        }
        std::this_thread::sleep_for(2s);
        measure(state, chain.pw, "bench.chain", chain.chain);
    }
}

// korveld and filter-chain playing at once, each on a private PipeWire of its own, and
// measured over the same window: whatever else the machine does then, both meet it.
// Each run gives korveld's figures over filter-chain's; the runs' ratios are kept for
// the summary's range. A third filter-chain that only copies plays beside them: its data
// thread is the floor any filter of two streams pays each cycle (the wake, the streams'
// buffers, a cold cache), and what each equaliser costs above it is its own work.
constexpr const char* kSideBySide[][2] = {{"busy_us", "busy_ratio"},
                                          {"process_cpu_pct", "process_ratio"},
                                          {"data_thread_pct", "data_thread_ratio"},
                                          {"with_server_cpu_pct", "with_server_ratio"}};
constexpr const char* kAboveFloor = "above_floor_ratio";
constexpr const char* kInstructions = "instructions_ratio";
constexpr const char* kFloorShare = "floor_share";
std::map<std::string, std::vector<double>> side_by_side_ratios;
// Each run's per-cycle counts of both, under "korveld " or "filter-chain " and the
// counter's name.
constexpr const char* kPerCycle[][2] = {{"wakeups_per_cycle", "wake-ups"},
                                        {"switches_per_cycle", "context switches"},
                                        {"server_wakeups_per_cycle", "its server's wake-ups"},
                                        {"server_switches_per_cycle", "its server's context switches"},
                                        {"instructions_per_cycle", "instructions (processor counter)"},
                                        {"cycles_per_s", "cycles"}};
std::map<std::string, std::vector<double>> side_by_side_counts;
// Each run's wake-ups per cycle of each thread name, under "korveld" or "filter-chain".
std::map<std::string, std::map<std::string, std::vector<double>>> side_by_side_woken;

// Pairs of processors this program may use, in order: (0, 1), (2, 3), ...
std::vector<std::pair<int, int>> core_pairs() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
    std::vector<std::pair<int, int>> pairs;
    for (std::size_t i = 0; i + 1 < cpus.size(); i += 2) pairs.emplace_back(cpus[i], cpus[i + 1]);
    return pairs;
}

// Keeps every thread of each of `pids` on the two processors of `pair` (threads they
// start later inherit it from the thread that starts them).
void pin(const std::vector<pid_t>& pids, std::pair<int, int> pair) {
    cpu_set_t two;
    CPU_ZERO(&two);
    CPU_SET(pair.first, &two);
    CPU_SET(pair.second, &two);
    for (pid_t pid : pids) {
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
            const pid_t tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
            if (sched_setaffinity(tid, sizeof two, &two) != 0)
                std::fprintf(stderr, "could not keep thread %d of %d on processors %d and %d\n", tid, pid, pair.first,
                             pair.second);
        }
    }
}

int side_by_side_round = 0;

void BM_SideBySideTenBands(benchmark::State& state) {
    for (auto _ : state) {
        // korveld's programs start against its server; the environment then names
        // filter-chain's, which the chain's programs start against.
        KorveldTakingOver korveld(KORVELD_PATH);
        if (!korveld.failed.empty()) {
            state.SkipWithError(korveld.failed.c_str());
            return;
        }
        FilterChainPlaying chain;
        if (!chain.failed.empty()) {
            state.SkipWithError(chain.failed.c_str());
            return;
        }
        FilterChainPlaying copy(true);
        if (!copy.failed.empty()) {
            state.SkipWithError(copy.failed.c_str());
            return;
        }
        // The earlier korveld, when named, plays in the same window too: before and after
        // meet the same machine.
        std::optional<KorveldTakingOver> earlier;
        if (const char* before = std::getenv("KORVEL_BENCH_BEFORE"); before && *before) {
            earlier.emplace(before);
            if (!earlier->failed.empty()) {
                state.SkipWithError(("the earlier " + earlier->failed).c_str());
                return;
            }
        }
        // Each equaliser and its server on a pair of processors of their own, the pairs
        // handed round from one run to the next so that none keeps the better pair.
        std::vector<std::vector<pid_t>> groups = {{korveld.daemon->pid(), server_pid(korveld.pw)},
                                                  {chain.chain, server_pid(chain.pw)},
                                                  {copy.chain, server_pid(copy.pw)}};
        if (earlier) groups.push_back({earlier->daemon->pid(), server_pid(earlier->pw)});
        const auto pairs = core_pairs();
        if (pairs.size() >= groups.size())
            for (std::size_t g = 0; g < groups.size(); ++g)
                pin(groups[g], pairs[(g + static_cast<std::size_t>(side_by_side_round)) % pairs.size()]);
        ++side_by_side_round;
        std::this_thread::sleep_for(2s);
        std::vector<Watched> watched = {Watched{korveld.pw, "korvel.", korveld.daemon->pid(), {}},
                                        Watched{chain.pw, "bench.chain", chain.chain, {}},
                                        Watched{copy.pw, copy.name, copy.chain, {}}};
        if (earlier) watched.push_back(Watched{earlier->pw, "korvel.", earlier->daemon->pid(), {}});
        const std::vector<Seen> seen = measure_together(watched);
        if (std::any_of(seen.begin(), seen.end(), [](const Seen& s) { return s.busy_us == 0; })) {
            state.SkipWithError("the profiler saw no cycle of one of them");
            return;
        }
        if (earlier) {
            const auto was = counters_of(seen[3]), now = counters_of(seen[0]), chain_seen = counters_of(seen[1]);
            for (const auto& [counter, name] : kSideBySide) {
                side_by_side_ratios[std::string("earlier ") + name].push_back(was.at(counter) / chain_seen.at(counter));
                side_by_side_ratios[std::string("after before ") + name].push_back(now.at(counter) / was.at(counter));
            }
            for (const auto& [counter, label] : kPerCycle)
                if (was.count(counter)) side_by_side_counts[std::string("earlier korveld ") + counter].push_back(was.at(counter));
        }
        for (const auto& [who, at] : {std::pair{"korveld", 0}, std::pair{"filter-chain", 1}})
            for (const auto& [name, runs] : seen[static_cast<std::size_t>(at)].woken)
                side_by_side_woken[who][name].push_back(runs);
        const auto ours = counters_of(seen[0]), theirs = counters_of(seen[1]);
        for (const auto& [counter, label] : kPerCycle) {
            if (ours.count(counter)) side_by_side_counts[std::string("korveld ") + counter].push_back(ours.at(counter));
            if (theirs.count(counter))
                side_by_side_counts[std::string("filter-chain ") + counter].push_back(theirs.at(counter));
        }
        for (const auto& [counter, name] : kSideBySide) {
            const double r = ours.at(counter) / theirs.at(counter);
            state.counters[name] = r;
            side_by_side_ratios[name].push_back(r);
        }
        if (ours.count("minstr_per_s") && theirs.count("minstr_per_s")) {
            const double r = ours.at("minstr_per_s") / theirs.at("minstr_per_s");
            state.counters[kInstructions] = r;
            side_by_side_ratios[kInstructions].push_back(r);
        }
        const double floor = seen[2].data_thread_pct;
        const double above = (seen[0].data_thread_pct - floor) / (seen[1].data_thread_pct - floor);
        state.counters[kAboveFloor] = above;
        side_by_side_ratios[kAboveFloor].push_back(above);
        state.counters[kFloorShare] = floor / seen[1].data_thread_pct;
        side_by_side_ratios[kFloorShare].push_back(floor / seen[1].data_thread_pct);
    }
}

// What callgrind counted in one process over a window: the instructions its threads ran,
// and how many buffers its streams took from the server (two a cycle, in korveld as in
// filter-chain: one in, one out).
struct Counted {
    double instructions = 0;
    double dequeued = 0;
};

// Zeroes the counts of `pid`, which runs under callgrind writing to `out`, waits
// `seconds` and has it dump them; the dump's files ("<out>.1-<thread>"), summed. None
// when no dump came.
std::optional<Counted> callgrind_window(pid_t pid, const std::filesystem::path& out, int seconds) {
    const std::string control = "callgrind_control ";
    const std::string p = std::to_string(pid);
    if (std::system((control + "-z " + p + " >/dev/null 2>&1").c_str()) != 0) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    if (std::system((control + "-d " + p + " >/dev/null 2>&1").c_str()) != 0) return std::nullopt;
    const std::string dump = out.filename().string() + ".1";
    Counted counted;
    int files = 0;
    std::error_code error;
    for (const auto& file : std::filesystem::directory_iterator(out.parent_path(), error)) {
        const std::string name = file.path().filename().string();
        if (name != dump && name.rfind(dump + "-", 0) != 0) continue;
        ++files;
        std::ifstream in(file.path());
        bool dequeue = false;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("totals:", 0) == 0) counted.instructions += std::stod(line.substr(7));
            if (line.rfind("cfn=", 0) == 0) dequeue = line.find("pw_stream_dequeue_buffer") != std::string::npos;
            if (line.rfind("calls=", 0) == 0 && dequeue) counted.dequeued += std::stod(line.substr(6));
        }
    }
    if (files == 0 || counted.instructions == 0) return std::nullopt;
    return counted;
}

// The instructions korveld and filter-chain run for the same ten bands, each with its
// server, all under callgrind: unlike time, the count is the same from one start to the
// next and does not move with what else the machine does, nor with a cold cache.
// Figures per cycle of the graph (1,024 frames).
void BM_InstructionsTenBands(benchmark::State& state) {
    if (std::system("command -v valgrind >/dev/null && command -v callgrind_control >/dev/null") != 0) {
        state.SkipWithError("valgrind is not installed");
        for (auto _ : state) {}
        return;
    }
    const std::vector<std::string> callgrind{"valgrind", "--tool=callgrind", "--separate-threads=yes",
                                             "--compress-strings=no"};
    const std::string server = "valgrind --tool=callgrind --separate-threads=yes "
                               "--callgrind-out-file=%q{XDG_RUNTIME_DIR}/../server.callgrind";
    const auto counted = [&](const PrivatePipeWire& pw, pid_t equaliser, const std::filesystem::path& out,
                             const char* who) -> std::optional<std::pair<Counted, Counted>> {
        std::this_thread::sleep_for(3s);
        std::optional<Counted> server_counts;
        std::optional<Counted> own;
        std::thread beside([&] {
            server_counts = callgrind_window(server_pid(pw), pw.folder() / "server.callgrind", kProfileSeconds);
        });
        own = callgrind_window(equaliser, out, kProfileSeconds);
        beside.join();
        if (!own || !server_counts || own->dequeued == 0) {
            state.SkipWithError((std::string("callgrind counted nothing of ") + who).c_str());
            return std::nullopt;
        }
        return std::pair{*own, *server_counts};
    };
    for (auto _ : state) {
        testing::TempFolder counts;
        std::vector<std::string> ours_words = callgrind, theirs_words = callgrind;
        ours_words.push_back("--callgrind-out-file=" + (counts.path() / "korveld.callgrind").string());
        theirs_words.push_back("--callgrind-out-file=" + (counts.path() / "chain.callgrind").string());
        std::optional<std::pair<Counted, Counted>> ours, theirs;
        {
            KorveldTakingOver korveld(KORVELD_PATH, Launcher{ours_words, server});
            if (!korveld.failed.empty()) {
                state.SkipWithError(korveld.failed.c_str());
                return;
            }
            ours = counted(korveld.pw, korveld.daemon->pid(), counts.path() / "korveld.callgrind", "korveld");
        }
        if (!ours) return;
        {
            FilterChainPlaying chain(false, Launcher{theirs_words, server});
            if (!chain.failed.empty()) {
                state.SkipWithError(chain.failed.c_str());
                return;
            }
            theirs = counted(chain.pw, chain.chain, counts.path() / "chain.callgrind", "filter-chain");
        }
        if (!theirs) return;
        const double our_cycles = ours->first.dequeued / 2, their_cycles = theirs->first.dequeued / 2;
        state.counters["korveld_cycles"] = our_cycles;
        state.counters["chain_cycles"] = their_cycles;
        state.counters["korveld_per_cycle"] = ours->first.instructions / our_cycles;
        state.counters["chain_per_cycle"] = theirs->first.instructions / their_cycles;
        state.counters["korveld_server_per_cycle"] = ours->second.instructions / our_cycles;
        state.counters["chain_server_per_cycle"] = theirs->second.instructions / their_cycles;
    }
}

void BM_KorveldTenBands(benchmark::State& state) { korveld_ten_bands(state, KORVELD_PATH); }

void BM_KorveldBeforeTenBands(benchmark::State& state) {
    const char* before = std::getenv("KORVEL_BENCH_BEFORE");
    if (!before || !*before) {
        state.SkipWithError("KORVEL_BENCH_BEFORE names no earlier korveld");
        for (auto _ : state) {}
        return;
    }
    korveld_ten_bands(state, before);
}

BENCHMARK(BM_KorveldBeforeTenBands)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KorveldTenBands)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterChainTenBands)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SideBySideTenBands)->Iterations(1)->Unit(benchmark::kMillisecond);
// Counts repeat exactly: one run is enough.
BENCHMARK(BM_InstructionsTenBands)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvel::bench

int main(int argc, char** argv) {
    korvel::bench::DefaultFlags args(argc, argv, {korvel::bench::kRepetitions, korvel::bench::kInterleaved});
    korvel::bench::Figures figures;
    return korvel::bench::run(args.count(), args.data(), figures, [&] {
        using korvel::bench::ratio;
        using korvel::bench::shown;
        const char* ours = "BM_KorveldTenBands/iterations:1";
        const char* theirs = "BM_FilterChainTenBands/iterations:1";
        const char* rows[][3] = {{"busy_us", "time in the process calls per cycle, us", "%.1f"},
                                 {"process_cpu_pct", "the equalising process, % of a core", "%.3f"},
                                 {"data_thread_pct", "its data thread, % of a core", "%.3f"},
                                 {"with_server_cpu_pct", "with the PipeWire server, % of a core", "%.3f"},
                                 {"minstr_per_s", "the equalising process's instructions (processor counter), millions a second", "%.1f"}};
        for (const auto& [counter, label, format] : rows) {
            const auto a = figures.counter(ours, counter), b = figures.counter(theirs, counter);
            if (!a && !b) continue;
            std::printf("measured apart, %s: korveld %s, filter-chain %s, %sx\n", label, shown(a, format).c_str(),
                        shown(b, format).c_str(), shown(ratio(a, b), "%.2f").c_str());
        }
        if (figures.counter(ours, "busy_us"))
            std::printf("(the rows measured apart ran at different times, so the machine's load differed between "
                        "them; compare the side-by-side rows)\n");
        // The output's node is triggered from the tap's process call, so it runs inside it.
        std::printf("of korveld's time per cycle, in its taps' process calls (the output's within them): %s us\n",
                    shown(figures.counter(ours, "part_us"), "%.1f").c_str());
        // Side by side: the median of the runs' ratios (as the benchmark library takes
        // it), and their range.
        const auto range = [](const char* name, auto&& print) {
            std::vector<double> runs = korvel::bench::side_by_side_ratios[name];
            if (runs.empty()) return;
            std::sort(runs.begin(), runs.end());
            const std::size_t half = runs.size() / 2;
            const double median = runs.size() % 2 ? runs[half] : (runs[half - 1] + runs[half]) / 2;
            print(median, runs.front(), runs.back(), runs.size());
        };
        for (const auto& [counter, name] : korvel::bench::kSideBySide) {
            std::string label;
            for (const auto& [c, l, f] : rows)
                if (std::string(c) == counter) label = l;
            // A ratio has no unit.
            if (label.ends_with(", us")) label.resize(label.size() - 4);
            // The earlier korveld's rows only when it played in the same windows.
            const char* ratios[][2] = {{"", "korveld over filter-chain"},
                                       {"earlier ", "the earlier korveld over filter-chain"},
                                       {"after before ", "korveld over the earlier korveld"}};
            for (const auto& [prefix, which] : ratios)
                range((prefix + std::string(name)).c_str(), [&](double median, double low, double high, std::size_t n) {
                    std::printf("side by side, %s: %s %.2fx (%zu runs, %.2f-%.2fx)\n", label.c_str(), which, median, n,
                                low, high);
                });
        }
        const auto median_of = [](std::vector<double> runs) {
            std::sort(runs.begin(), runs.end());
            const std::size_t half = runs.size() / 2;
            return runs.size() % 2 ? runs[half] : (runs[half - 1] + runs[half]) / 2;
        };
        for (const auto& [counter, label] : korvel::bench::kPerCycle) {
            const auto& a = korvel::bench::side_by_side_counts[std::string("korveld ") + counter];
            const auto& b = korvel::bench::side_by_side_counts[std::string("filter-chain ") + counter];
            if (a.empty() || b.empty()) continue;
            const char* per = std::string(counter) == "cycles_per_s"
                                  ? " the profiler logged a second (the counts above are per cycle so logged)"
                                  : " per cycle";
            const auto& e = korvel::bench::side_by_side_counts[std::string("earlier korveld ") + counter];
            const std::string earlier = e.empty() ? "" : ", the earlier korveld " + korvel::bench::shown(median_of(e), "%.2f");
            std::printf("side by side, %s%s: korveld %.2f, filter-chain %.2f%s (medians of %zu runs)\n", label, per,
                        median_of(a), median_of(b), earlier.c_str(), a.size());
        }
        // Which threads run each cycle: a thread woken in every cycle shows 1 or more.
        for (const auto& [who, threads] : korvel::bench::side_by_side_woken) {
            std::string shown_threads;
            for (const auto& [name, runs] : threads)
                if (median_of(runs) >= 0.005)
                    shown_threads += (shown_threads.empty() ? " " : ", ") + name + " " +
                                     korvel::bench::shown(median_of(runs), "%.2f");
            std::printf("side by side, %s's threads, wake-ups per cycle:%s (medians of %zu runs)\n", who.c_str(),
                        shown_threads.c_str(), threads.empty() ? 0 : threads.begin()->second.size());
        }
        range(korvel::bench::kInstructions, [](double median, double low, double high, std::size_t n) {
            std::printf("side by side, instructions (processor counter): korveld over filter-chain %.2fx (%zu runs, "
                        "%.2f-%.2fx)\n",
                        median, n, low, high);
        });
        if (!korvel::bench::uncounted.empty())
            std::printf("instructions beside the CPU time: not counted, as %s; callgrind's counts below stand in\n",
                        korvel::bench::uncounted.c_str());
        range(korvel::bench::kFloorShare, [](double median, double low, double high, std::size_t n) {
            std::printf("side by side, a filter-chain that only copies: its data thread %.0f%% of the ten bands' "
                        "(%zu runs, %.0f-%.0f%%)\n",
                        median * 100, n, low * 100, high * 100);
        });
        range(korvel::bench::kAboveFloor, [](double median, double low, double high, std::size_t n) {
            std::printf("side by side, the data thread above that floor: korveld over filter-chain %.2fx (%zu runs, "
                        "%.2f-%.2fx)\n",
                        median, n, low, high);
        });
        const char* counted = "BM_InstructionsTenBands/iterations:1/repeats:1";
        const auto per_cycle = [&](const char* counter) { return figures.counter(counted, counter); };
        const auto ours_k = per_cycle("korveld_per_cycle"), theirs_k = per_cycle("chain_per_cycle");
        const auto ours_s = per_cycle("korveld_server_per_cycle"), theirs_s = per_cycle("chain_server_per_cycle");
        if (ours_k && theirs_k && ours_s && theirs_s) {
            std::printf("instructions per cycle (callgrind), the equalising process: korveld %.0f, filter-chain %.0f, "
                        "%.2fx\n",
                        *ours_k, *theirs_k, *ours_k / *theirs_k);
            std::printf("instructions per cycle (callgrind), with the PipeWire server: korveld %.0f, "
                        "filter-chain %.0f, %.2fx\n",
                        *ours_k + *ours_s, *theirs_k + *theirs_s, (*ours_k + *ours_s) / (*theirs_k + *theirs_s));
        }
        const char* before = "BM_KorveldBeforeTenBands/iterations:1";
        for (const auto& [counter, label, format] : rows) {
            const auto a = figures.counter(ours, counter), b = figures.counter(before, counter);
            if (!b) continue;
            std::printf("%s: korveld %s, the earlier korveld %s, %sx\n", label, shown(a, format).c_str(),
                        shown(b, format).c_str(), shown(ratio(a, b), "%.2f").c_str());
        }
    });
}
