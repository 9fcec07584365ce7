// What GET /spectrum streams cost korveld, as a share of one core of its threads' time
// (the kernel's per-thread run time, summed), on a simulated output:
// - while a -20 dBFS tone plays: 1, 8 and 32 streams, the panel's kind (loopback, no
//   pairing), each drained by this process as fast as frames come;
// - while the output is silent (nothing plays; a stream keeps a listening engine): no
//   stream against one;
// - while the tone plays, 1 and 32 streams of paired phones on the phone listener
//   (plain HTTP on loopback, each phone's cookie; the answer in chunks): four to a
//   phone, the most one phone may hold, so eight phones for 32;
// - the same 1 and 32 phone streams by turns in one korveld (PhonesByTurns).
// Each repetition starts korveld anew and, but for the turns, measures one window after
// the streams' first frames.
//
// Run by hand: ./build/bench/zov/spectrum_bench --benchmark_repetitions=5. A summary with
// the ratios follows the table. KORVEL_BENCH_BEFORE names another korveld to measure in
// place of this build's, for a figure before a change beside the one after it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/figures.h"
#include "bench/zov/loopback_stream.h"
#include "base/json.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"

namespace korvel::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One GET /spectrum on loopback, read without keeping what comes.
class Drained {
public:
    explicit Drained(std::uint16_t port, std::string_view headers = {}) : stream_(port, "/spectrum", headers) {}
    int fd() const { return stream_.fd(); }
    // Whether the stream was answered 200 within a few seconds: a burst of new streams
    // may find the phone listener's request lanes full, and those are answered 503.
    bool opened() {
        if (!stream_.ok()) return false;
        std::string head;
        for (const auto until = Clock::now() + 5s; head.find("\r\n") == std::string::npos && Clock::now() < until;) {
            pollfd entry{stream_.fd(), POLLIN, 0};
            if (::poll(&entry, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::recv(stream_.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) return false;
            head.append(buffer, static_cast<std::size_t>(n));
            count(head);
        }
        return head.rfind("HTTP/1.1 200", 0) == 0;
    }
    // Reads what is there; counts frames ("event: spectrum").
    void drain() {
        char buffer[65536];
        const ssize_t n = ::recv(stream_.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) return;
        count(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    std::size_t frames() const { return frames_; }

private:
    void count(std::string_view text) {
        for (std::size_t at = text.find("event: spectrum"); at != std::string_view::npos;
             at = text.find("event: spectrum", at + 1))
            ++frames_;
    }
    bench::LoopbackStream stream_;
    std::size_t frames_ = 0;
};

// Drains every stream until `until`.
void drain(std::vector<std::unique_ptr<Drained>>& streams, Clock::time_point until) {
    std::vector<pollfd> fds;
    for (const auto& s : streams) fds.push_back(pollfd{s->fd(), POLLIN, 0});
    for (auto now = Clock::now(); now < until; now = Clock::now()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
        if (fds.empty()) {
            ::usleep(static_cast<useconds_t>(left * 1000));
            break;
        }
        if (::poll(fds.data(), fds.size(), static_cast<int>(left) + 1) <= 0) continue;
        for (std::size_t i = 0; i < fds.size(); ++i)
            if (fds[i].revents != 0) streams[i]->drain();
    }
}

// Event streams one phone may hold at once.
constexpr std::size_t kStreamsPerPhone = 4;

// Turns the remote on and pairs `count` phones; the phone listener's port and the header
// lines of each phone's requests, or none.
std::optional<std::pair<std::uint16_t, std::vector<std::string>>> paired_phones(std::uint16_t port, std::size_t count) {
    HttpConnection local(port);
    const std::vector<std::pair<std::string, std::string>> json_body = {{"Content-Type", "application/json"}};
    auto on = local.exchange("POST", "/remote", json_body, R"({"enabled": true})");
    if (!on || on->status != 200) return std::nullopt;
    const auto phone_port = json::parse(on->body)["port"].get<std::uint16_t>();
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
    const std::string host = std::string(name) + ".local:" + std::to_string(phone_port);
    std::vector<std::string> phones;
    while (phones.size() < count) {
        auto opened = local.exchange("POST", "/remote/pairing/open", json_body, "{}");
        if (!opened || opened->status != 200) return std::nullopt;
        HttpConnection phone(phone_port);
        auto paired = pair_phone(phone, host, json::parse(opened->body)["code"].get<std::string>());
        if (!paired || paired->status != 200) return std::nullopt;
        const std::string cookie = paired->header("Set-Cookie");
        phones.push_back("Host: " + host + "\r\nCookie: " + cookie.substr(0, cookie.find(';')) + "\r\n");
    }
    return std::make_pair(phone_port, std::move(phones));
}

// korveld on a simulated output, a tone playing or not, with the phone listener when
// `phones`; this build's or the one KORVEL_BENCH_BEFORE names. None when it did not start.
std::unique_ptr<DaemonProcess> start_korveld(const TempFolder& dir, bool playing, bool phones) {
    std::string world = R"({"devices": [{"uid": "spk", "name": "Speakers", "rate": 48000, "channels": 2,
        "default": true}], "processes": [)";
    if (playing) world += R"({"pid": 501, "bundle_id": "com.example.player", "play": {"sine": 1000, "dbfs": -20}})";
    world += "]}";
    write_file(dir.path() / "world.json", world);
    std::vector<std::string> args = {"--port", "0", "--data", (dir.path() / "data").string()};
    if (phones) args.insert(args.end(), {"--remote", "127.0.0.1:0"});
    const EnvChanges env = {{"KORVEL_AUDIO_WORLD", (dir.path() / "world.json").string()}};
    const char* earlier = std::getenv("KORVEL_BENCH_BEFORE");
    auto daemon = earlier && *earlier ? DaemonProcess::start_from(earlier, args, env) : DaemonProcess::start(args, env);
    if (!daemon || !daemon->wait_listening()) return nullptr;
    return daemon;
}

// Opens streams `from` to `to` (phone `i / kStreamsPerPhone`'s when `phones`) one after
// another, each asked again a little later while it is turned away (the handlers of the
// streams just opened may still hold the phone listener's request lanes), so that every
// stream measured is fed. False when one was not answered 200.
bool open_streams(std::vector<std::unique_ptr<Drained>>& streams, std::uint16_t port,
                  const std::vector<std::string>& headers, bool phones, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        std::unique_ptr<Drained> stream;
        for (int attempt = 0; attempt < 20 && !stream; ++attempt) {
            stream = std::make_unique<Drained>(port, phones ? headers[i / kStreamsPerPhone] : headers[0]);
            if (!stream->opened()) {
                stream.reset();
                std::this_thread::sleep_for(50ms);
            }
        }
        if (!stream) return false;
        streams.push_back(std::move(stream));
    }
    return true;
}

// korveld's share of a core over `window` while `streams` are drained, and the frames
// each stream took per second.
std::pair<double, double> measured(pid_t pid, std::vector<std::unique_ptr<Drained>>& streams,
                                   std::chrono::milliseconds window) {
    std::size_t before = 0;
    for (const auto& s : streams) before += s->frames();
    const auto start = Clock::now();
    const double cpu0 = bench::run_ns(pid);
    drain(streams, start + window);
    const double cpu = bench::run_ns(pid) - cpu0;
    const double wall = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    std::size_t after = 0;
    for (const auto& s : streams) after += s->frames();
    const double rate = streams.empty() ? 0.0
                                        : static_cast<double>(after - before) / (wall / 1e9) / static_cast<double>(streams.size());
    return {100.0 * cpu / wall, rate};
}

void Spectrum(benchmark::State& state, bool playing, bool phones = false) {
    const auto streams_wanted = static_cast<std::size_t>(state.range(0));
    const auto window = playing ? 3s : 6s;
    for (auto _ : state) {
        TempFolder dir;
        auto daemon = start_korveld(dir, playing, phones);
        if (!daemon) {
            state.SkipWithError("korveld did not start");
            return;
        }
        std::uint16_t port = daemon->port();
        std::vector<std::string> headers = {""};
        if (phones) {
            auto paired = paired_phones(port, (streams_wanted + kStreamsPerPhone - 1) / kStreamsPerPhone);
            if (!paired) {
                state.SkipWithError("the phones did not pair");
                return;
            }
            std::tie(port, headers) = std::move(*paired);
        }
        std::vector<std::unique_ptr<Drained>> streams;
        if (!open_streams(streams, port, headers, phones, 0, streams_wanted)) {
            state.SkipWithError("a stream was not answered 200");
            return;
        }
        // Settle: the engine started, the streams' first frames (if any) came.
        drain(streams, Clock::now() + 2s);
        const auto [pct, rate] = measured(daemon->pid(), streams, window);
        state.SetIterationTime(std::chrono::duration<double>(window).count());
        state.counters["core_pct"] = pct;
        state.counters["frames_per_s"] = rate;
        streams.clear();
        (void)daemon->stop();
    }
}

// 1 and 32 phone streams measured by turns in one korveld, three times each, so that
// what differs from one start to the next (where its threads run, what the machine does
// meanwhile) weighs on both alike: the ratio of each 32-stream window to the mean of the
// 1-stream windows on either side of it, their median.
void PhonesByTurns(benchmark::State& state) {
    constexpr std::size_t kMany = 32;
    constexpr int kTurns = 3;
    const auto window = 3000ms;
    for (auto _ : state) {
        TempFolder dir;
        auto daemon = start_korveld(dir, true, true);
        if (!daemon) {
            state.SkipWithError("korveld did not start");
            return;
        }
        auto paired = paired_phones(daemon->port(), kMany / kStreamsPerPhone);
        if (!paired) {
            state.SkipWithError("the phones did not pair");
            return;
        }
        const auto& [port, headers] = *paired;
        std::vector<std::unique_ptr<Drained>> streams;
        if (!open_streams(streams, port, headers, true, 0, 1)) {
            state.SkipWithError("a stream was not answered 200");
            return;
        }
        drain(streams, Clock::now() + 2s);
        std::vector<double> ones = {measured(daemon->pid(), streams, window).first};
        std::vector<double> ratios;
        double many_sum = 0.0;
        for (int turn = 0; turn < kTurns; ++turn) {
            if (!open_streams(streams, port, headers, true, 1, kMany)) {
                state.SkipWithError("a stream was not answered 200");
                return;
            }
            drain(streams, Clock::now() + 1500ms);
            const double many = measured(daemon->pid(), streams, window).first;
            streams.resize(1);  // the others closed
            drain(streams, Clock::now() + 1500ms);
            ones.push_back(measured(daemon->pid(), streams, window).first);
            ratios.push_back(many / ((ones[ones.size() - 2] + ones.back()) / 2.0));
            many_sum += many;
        }
        std::sort(ratios.begin(), ratios.end());
        double one_sum = 0.0;
        for (double one : ones) one_sum += one;
        state.SetIterationTime(std::chrono::duration<double>(window).count() * (2 * kTurns + 1));
        state.counters["one_pct"] = one_sum / static_cast<double>(ones.size());
        state.counters["many_pct"] = many_sum / kTurns;
        state.counters["ratio"] = ratios[ratios.size() / 2];
        streams.clear();
        (void)daemon->stop();
    }
}

void Playing(benchmark::State& state) { Spectrum(state, true); }
void Silent(benchmark::State& state) { Spectrum(state, false); }
void PhonesPlaying(benchmark::State& state) { Spectrum(state, true, true); }

BENCHMARK(Playing)->Arg(1)->Arg(8)->Arg(32)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Silent)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PhonesPlaying)->Arg(1)->Arg(32)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PhonesByTurns)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvel::testing

int main(int argc, char** argv) {
    korvel::bench::Figures figures;
    return korvel::bench::run(argc, argv, figures, [&] {
        using korvel::bench::ratio;
        using korvel::bench::shown;
        auto pct = [&](const std::string& name) { return figures.counter(name + "/iterations:1/manual_time", "core_pct"); };
        auto rate = [&](const std::string& name) {
            return figures.counter(name + "/iterations:1/manual_time", "frames_per_s");
        };
        std::printf("korveld, %% of a core while a tone plays (frames per second per stream):\n");
        for (const char* n : {"1", "8", "32"})
            std::printf("  %2s streams: %s%% (%s/s)\n", n, shown(pct(std::string("Playing/") + n), "%.3f").c_str(),
                        shown(rate(std::string("Playing/") + n), "%.1f").c_str());
        std::printf("  32 streams against 1: %sx\n", shown(ratio(pct("Playing/32"), pct("Playing/1")), "%.2f").c_str());
        std::printf("a paired phone's streams while the tone plays: 1 stream %s%% (%s/s), 32 streams %s%% (%s/s), "
                    "32 against 1: %sx (goal 1.5x)\n",
                    shown(pct("PhonesPlaying/1"), "%.3f").c_str(), shown(rate("PhonesPlaying/1"), "%.1f").c_str(),
                    shown(pct("PhonesPlaying/32"), "%.3f").c_str(), shown(rate("PhonesPlaying/32"), "%.1f").c_str(),
                    shown(ratio(pct("PhonesPlaying/32"), pct("PhonesPlaying/1")), "%.2f").c_str());
        auto turns = [&](const char* counter) { return figures.counter("PhonesByTurns/iterations:1/manual_time", counter); };
        std::printf("the same by turns in one korveld: 1 stream %s%%, 32 streams %s%%, 32 against 1: %sx (goal 1.5x)\n",
                    shown(turns("one_pct"), "%.3f").c_str(), shown(turns("many_pct"), "%.3f").c_str(),
                    shown(turns("ratio"), "%.2f").c_str());
        const auto none = pct("Silent/0"), one = pct("Silent/1");
        std::printf("silent output: no stream %s%%, one stream %s%%, the stream adds %s%% of a core\n",
                    shown(none, "%.3f").c_str(), shown(one, "%.3f").c_str(),
                    shown(none && one ? std::optional(*one - *none) : std::nullopt, "%.3f").c_str());
    });
}
