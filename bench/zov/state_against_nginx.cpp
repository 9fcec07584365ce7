// GET /state on 16 kept-alive connections at once against korveld playing the simulated
// speakers, beside the same from Debian's nginx serving a static file of the same size
// on loopback, in the same run: the rounds alternate between the two (2,000 requests a
// connection each), so that what else the machine runs weighs on both alike. Prints
// both 99th percentiles (and medians) of every request's round trip and their ratio.
//
// nginx runs as this user from a temporary prefix: its own configuration, "daemon off",
// one process serving ("master_process off", so that it never changes user), its
// error log and temporary files in the prefix. Without nginx installed
// (scripts/setup installs it) the bench says so and stops.
//
// Run by hand: ./build/bench/zov/state_nginx_bench.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/json.h"
#include "bench/support/figures.h"
#include "bench/support/quantile.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/support/free_port.h"
#include "tests/zov/korveld/http_client.h"

namespace korvel::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kConnections = 16;
constexpr int kPerConnection = 2000;
constexpr int kRounds = 4;

// nginx serving `body` as /state from a prefix in `dir`, ended with the object.
class Nginx {
public:
    static std::unique_ptr<Nginx> start(const std::filesystem::path& dir, const std::string& body) {
        const std::uint16_t port = zov::testing::free_port();
        if (port == 0) return nullptr;
        std::filesystem::create_directories(dir / "www");
        std::filesystem::create_directories(dir / "logs");
        write_file(dir / "www" / "state", body);
        const std::string p = dir.string();
        write_file(dir / "nginx.conf",
                   "daemon off;\nmaster_process off;\npid " + p + "/nginx.pid;\nerror_log " + p +
                       "/logs/error.log;\nevents { worker_connections 256; }\nhttp {\n  access_log off;\n"
                       "  client_body_temp_path " + p + "/body;\n  proxy_temp_path " + p + "/proxy;\n"
                       "  fastcgi_temp_path " + p + "/fastcgi;\n  uwsgi_temp_path " + p + "/uwsgi;\n"
                       "  scgi_temp_path " + p + "/scgi;\n  keepalive_requests 1000000;\n"
                       "  default_type application/json;\n"
                       "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    root " + p +
                       "/www;\n  }\n}\n");
        auto nginx = std::unique_ptr<Nginx>(new Nginx(port));
        nginx->pid_ = ::fork();
        if (nginx->pid_ == 0) {
            ::execl("/usr/sbin/nginx", "nginx", "-p", p.c_str(), "-c", (p + "/nginx.conf").c_str(), nullptr);
            ::_exit(127);
        }
        if (nginx->pid_ < 0) return nullptr;
        // Listening once it answers.
        for (const auto until = Clock::now() + 10s; Clock::now() < until; std::this_thread::sleep_for(20ms)) {
            HttpConnection probe(port);
            if (auto reply = probe.exchange("GET", "/state"); reply && reply->status == 200) return nginx;
            int status = 0;
            if (::waitpid(nginx->pid_, &status, WNOHANG) == nginx->pid_) {
                nginx->pid_ = -1;
                std::fprintf(stderr, "nginx ended: %s\n", read_file(dir / "logs" / "error.log").value_or("").c_str());
                return nullptr;
            }
        }
        return nullptr;
    }
    ~Nginx() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    std::uint16_t port() const { return port_; }

private:
    explicit Nginx(std::uint16_t port) : port_(port) {}
    std::uint16_t port_;
    pid_t pid_ = -1;
};

// One round: each connection asks GET /state `kPerConnection` times; every round trip
// in microseconds, or none when a request failed.
std::optional<std::vector<double>> round_of(std::vector<std::unique_ptr<HttpConnection>>& connections) {
    std::vector<std::vector<double>> each(connections.size());
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (std::size_t c = 0; c < connections.size(); ++c)
        threads.emplace_back([&, c] {
            each[c].reserve(kPerConnection);
            for (int i = 0; i < kPerConnection && !failed; ++i) {
                const auto start = Clock::now();
                auto reply = connections[c]->exchange("GET", "/state");
                if (!reply || reply->status != 200) {
                    failed = true;
                    return;
                }
                each[c].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
        });
    for (std::thread& t : threads) t.join();
    if (failed) return std::nullopt;
    std::vector<double> all;
    for (const auto& some : each) all.insert(all.end(), some.begin(), some.end());
    return all;
}

void BM_StateAgainstNginx(benchmark::State& state) {
    if (!std::filesystem::exists("/usr/sbin/nginx")) {
        state.SkipWithError("nginx is not installed (scripts/setup installs it)");
        return;
    }
    for (auto _ : state) {
        TempFolder dir;
        // Playing: the engine runs on the simulated default output.
        auto daemon = DaemonProcess::start({"--port", "0", "--data", (dir.path() / "data").string()});
        if (!daemon || !daemon->wait_listening()) {
            state.SkipWithError("korveld did not start");
            return;
        }
        HttpConnection first(daemon->port());
        std::optional<HttpResponse> body;
        for (const auto until = Clock::now() + 10s; Clock::now() < until; std::this_thread::sleep_for(20ms)) {
            body = first.exchange("GET", "/state");
            if (body && body->status == 200 && json::parse(body->body)["status"]["running"] == true) break;
            body.reset();
        }
        if (!body) {
            state.SkipWithError("korveld's engine did not run");
            return;
        }
        auto nginx = Nginx::start(dir.path() / "nginx", body->body);
        if (!nginx) {
            state.SkipWithError("nginx did not start");
            return;
        }
        std::vector<std::unique_ptr<HttpConnection>> to_korveld, to_nginx;
        for (int c = 0; c < kConnections; ++c) {
            to_korveld.push_back(std::make_unique<HttpConnection>(daemon->port()));
            to_nginx.push_back(std::make_unique<HttpConnection>(nginx->port()));
        }
        std::vector<double> korveld_us, nginx_us;
        for (int round = 0; round < kRounds; ++round)
            for (auto* side : {&to_korveld, &to_nginx}) {
                auto got = round_of(*side);
                if (!got) {
                    state.SkipWithError(side == &to_korveld ? "a GET /state to korveld failed" : "a GET to nginx failed");
                    return;
                }
                auto& into = side == &to_korveld ? korveld_us : nginx_us;
                into.insert(into.end(), got->begin(), got->end());
            }
        state.counters["korveld_p50_us"] = korvel::bench::quantile(korveld_us, 0.5);
        state.counters["korveld_p99_us"] = korvel::bench::quantile(korveld_us, 0.99);
        state.counters["nginx_p50_us"] = korvel::bench::quantile(nginx_us, 0.5);
        state.counters["nginx_p99_us"] = korvel::bench::quantile(nginx_us, 0.99);
        state.counters["body_bytes"] = static_cast<double>(body->body.size());
        (void)daemon->stop();
    }
}

BENCHMARK(BM_StateAgainstNginx)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvel::testing

int main(int argc, char** argv) {
    korvel::bench::Figures figures;
    return korvel::bench::run(argc, argv, figures, [&] {
        using korvel::bench::ratio;
        using korvel::bench::shown;
        auto get = [&](const char* counter) { return figures.counter("BM_StateAgainstNginx/iterations:1", counter); };
        std::printf("GET /state, %d kept-alive connections, korveld playing against nginx with a %s-byte file:\n"
                    "  korveld p50 %s us p99 %s us; nginx p50 %s us p99 %s us; p99 %sx nginx's (goal 1.5x)\n",
                    korvel::testing::kConnections, shown(get("body_bytes"), "%.0f").c_str(),
                    shown(get("korveld_p50_us"), "%.0f").c_str(), shown(get("korveld_p99_us"), "%.0f").c_str(),
                    shown(get("nginx_p50_us"), "%.0f").c_str(), shown(get("nginx_p99_us"), "%.0f").c_str(),
                    shown(ratio(get("korveld_p99_us"), get("nginx_p99_us")), "%.2f").c_str());
    });
}
