// A room run keeps its test signal's lease while the application's main thread or its
// shared network thread is busy: the daemon lets the signal go on only 80 ms past the
// last renewal, and a window that draws or lays out for longer, or requests queued behind
// a slow one, must not end the measurement. The real korveld (on its simulated speakers)
// grants the leases; the test holds each of those threads in turn until the daemon has
// taken ten renewals, several leases' worth, and the run then ends with its measured
// room as if nothing had happened.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <random>
#include <thread>

#include "app/client/network.h"
#include "app/measurement/room_capture.h"
#include "app/measurement/room_run_length.h"
#include "app/runtime/worker_executor.h"
#include "base/json.h"
#include "tests/support/run_ahead.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"
#include "tests/zov/korveld/recording.h"

namespace korvel::app {
namespace {
namespace lease_renewal_test {

using namespace std::chrono_literals;
namespace kt = korvel::testing;

constexpr double kRateHz = 48000;

// The daemon's answers to the test signal's leases, as they come back: how many
// renewals it granted. Any thread.
struct Granted {
    std::mutex lock;
    std::condition_variable changed;
    int first = 0;     // guarded by lock
    int renewals = 0;  // guarded by lock

    void note(const HttpRequest& request, const HttpExchange& reply) {
        if (request.url.path().toStdString() != "/measure/stimulus" || reply.response.status != 200) return;
        const auto body = korvel::json::parse(request.body.value_or("{}"));
        {
            std::lock_guard guard(lock);
            ++(body.value("renew", false) ? renewals : first);
        }
        changed.notify_all();
    }
    int granted() {
        std::lock_guard guard(lock);
        return first;
    }
    int renewed() {
        std::lock_guard guard(lock);
        return renewals;
    }
    // Waits (at most `within`) until `count` renewals were granted in all.
    bool waitForRenewals(int count, std::chrono::seconds within) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, within, [&] { return renewals >= count; });
    }
};

// The client's transport, noting each answer the daemon gives. The exchange runs where
// it was asked for, as the application's own does: a renewal's on the run's own network
// thread, the stop's through the shared one.
Transport noting(std::shared_ptr<Granted> granted) {
    return [granted](HttpRequest request) {
        return Async<HttpExchange>([granted, request](Completion<HttpExchange> done,
                                                      Executor& here) -> Async<HttpExchange>::Abort {
            Job job = spawn(here, [](HttpRequest r, std::shared_ptr<Granted> g, Completion<HttpExchange> d) -> Task<void> {
                try {
                    HttpExchange reply = co_await qtTransport(r);
                    g->note(r, reply);
                    d.resolve(std::move(reply));
                } catch (...) {
                    d.fail(std::current_exception());
                }
            }(request, granted, done));
            return [job] { job.cancel(); };
        });
    };
}

// A microphone on a real-time thread of its own: noise at about -30 dBFS while the
// daemon plays the test signal (from its first granted lease), the quiet room 60 dB
// below that before, in blocks of 5 ms at four times the pace of real time.
class ThreadMic final : public MicCapturing {
public:
    explicit ThreadMic(std::shared_ptr<Granted> granted) : granted_(std::move(granted)) {}
    ~ThreadMic() override { stop(); }
    double sampleRate() const override { return kRateHz; }
    Task<bool> permission() override { co_return true; }
    void start(const std::string&, std::shared_ptr<MicMailbox> mailbox) override {
        stopping_ = false;
        thread_ = std::thread([this, mailbox] {
            std::mt19937 random(7);
            std::normal_distribution<float> noise(0, 0.03f);
            std::vector<float> block(240);
            auto next = std::chrono::steady_clock::now();
            while (!stopping_) {
                const float gain = granted_->granted() > 0 ? 1.0f : 0.001f;
                for (float& s : block) s = noise(random) * gain;
                mic_mailbox_push(mailbox->box(), block.data(), block.size());
                next += 1250us;
                std::this_thread::sleep_until(next);
            }
        });
    }
    void stop() override {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::shared_ptr<Granted> granted_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

std::string why(const std::exception_ptr& error) {
    if (!error) return "whole";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "?";
    }
}

struct LeaseRenewal : ::testing::Test {
    kt::TempFolder dir;
    std::unique_ptr<kt::DaemonProcess> daemon;
    WorkerExecutor main{"measurement"};
    std::shared_ptr<Granted> granted = std::make_shared<Granted>();
    OutputProfile speakers{.uid = "speakers", .name = "Desk Speakers", .kind = OutputKind::speakers};

    void SetUp() override {
        // The microphone's thread and the renewals keep real-time deadlines, korveld
        // the leases': all of them run ahead of the machine's other work.
        kt::run_ahead();
        korvel::json::Value world{
            {"devices", korvel::json::Value::array({{{"uid", "speakers"}, {"name", "Desk Speakers"}, {"rate", 48000.0},
                                                     {"volume", "none"}, {"record", "played.wav"}}})},
            {"processes", korvel::json::Value::array()}};
        kt::write_file(dir.path() / "world.json", korvel::json::write(world));
        const auto data = dir.path() / "data";
        std::filesystem::create_directories(data);
        kt::write_file(data / "zov.json",
                       R"({"enabled": true, "selected": "flat",)"
                       R"( "plugins": {"zov.outputs": {"speakers": {"name": "Desk Speakers", "kind": "speakers", "correction": null}}},)"
                       R"( "presets": [{"id": "flat", "name": "Flat", "auto_preamp": true, "global": 0.0, "bands": []}]})");
        daemon = kt::DaemonProcess::start({"--port", "0", "--data", data.string()},
                                          {{"KORVEL_AUDIO_WORLD", (dir.path() / "world.json").string()}});
        ASSERT_TRUE(daemon && daemon->wait_listening()) << (daemon ? daemon->not_listening() : "");
        // The engine plays on the speakers once a test signal is granted there: the daemon
        // grants one only after it has followed the engine onto them, so no chain handed
        // for the plugins' answers ends the run's signal.
        ASSERT_TRUE(kt::eventually([&] {
            kt::HttpConnection http(daemon->port());
            auto reply = http.exchange("POST", "/measure/stimulus", {{"Content-Type", "application/json"}},
                                       R"({"device": "speakers", "level_db": -60, "confirmed": true})");
            return reply && reply->status == 200;
        })) << daemon->stderr_text();
        kt::HttpConnection http(daemon->port());
        auto stopped = http.exchange("POST", "/measure/stop", {{"Content-Type", "application/json"}}, "{}");
        ASSERT_TRUE(stopped && stopped->status == 200);
    }

    ZovClient client() {
        ZovClient c;
        c.base = QUrl(QString("http://127.0.0.1:%1").arg(daemon->port()));
        c.transport = noting(granted);
        return c;
    }
};

TEST_F(LeaseRenewal, ABusyMainOrRequestThreadLeavesTheRenewalsOnTimeAndTheRunWhole) {
    RoomCapture capture(std::make_shared<ThreadMic>(granted), client());
    std::atomic<bool> ended{false};
    std::exception_ptr error;
    std::optional<RoomRun> run;
    spawn(main, [](RoomCapture& c, std::exception_ptr& e, std::optional<RoomRun>& r, std::atomic<bool>& end,
                   OutputProfile out) -> Task<void> {
        try {
            r.emplace(co_await c.run("mic", out, true, std::nullopt));
        } catch (...) {
            e = std::current_exception();
        }
        end = true;
    }(capture, error, run, ended, speakers));

    // Under way: the daemon renews the lease.
    ASSERT_TRUE(granted->waitForRenewals(2, 20s)) << "granted " << granted->granted() << ", renewed " << granted->renewed()
                                                  << (ended ? ", the run ended: " + why(error) : ", the run goes on") << "\n"
                                                  << daemon->stderr_text();
    // Each thread in turn is busy until the daemon has granted ten more renewals: 300 ms
    // and more, several times the lease's 80 ms.
    const struct {
        const char* name;
        std::function<void(std::function<void()>)> hold;
    } busy[] = {
        {"the main thread", [&](std::function<void()> work) { main.post(std::move(work)); }},
        {"the shared request thread",
         [](std::function<void()> work) {
             Network::requests()->run([work = std::move(work)](QNetworkAccessManager&) { work(); });
         }},
    };
    for (const auto& thread : busy) {
        std::promise<bool> held;
        const int before = granted->renewed();
        thread.hold([&] { held.set_value(granted->waitForRenewals(before + 10, 10s)); });
        EXPECT_TRUE(held.get_future().get()) << "no renewal reached the daemon while " << thread.name << " was busy";
    }

    ASSERT_TRUE(kt::eventually([&] { return ended.load(); }, 60s));
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the run ended with: " << e.what() << "\n" << daemon->stderr_text();
        }
    }
    ASSERT_TRUE(run);
    EXPECT_GE(run->seconds(), roomRunSeconds());
    EXPECT_FALSE(capture.stopFailed.peek());
    EXPECT_EQ(granted->granted(), 1) << "one lease, renewed to the end";
}

// Where the speakers' recording stands at an instant of the steady clock. The file is
// written a cycle at a time and may lag behind on a busy machine, never run ahead: of
// the frames it held when looked at, the furthest ahead of the clock gives the mapping.
// Watches from its making until `stop`.
class RecordingClock {
public:
    explicit RecordingClock(std::filesystem::path file) : file_(std::move(file)) {
        thread_ = std::thread([this] {
            while (!stopping_) {
                const double frames = double(kt::recorded_bytes(file_)) / (2 * sizeof(float));
                const double at = seconds(std::chrono::steady_clock::now());
                if (frames > 0) ahead_ = std::max(ahead_.load(), frames - at * kRateHz);
                std::this_thread::sleep_for(2ms);
            }
        });
    }
    ~RecordingClock() { stop(); }
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // The frame the speakers played at `instant`.
    double frameAt(std::chrono::steady_clock::time_point instant) const { return seconds(instant) * kRateHz + ahead_; }

private:
    static double seconds(std::chrono::steady_clock::time_point t) {
        return std::chrono::duration<double>(t.time_since_epoch()).count();
    }
    std::filesystem::path file_;
    std::atomic<double> ahead_{-1e300};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// The renewals' thread stops for good mid-run (held, as a renewer that died is): the test
// signal the speakers play ends within the lease the last renewal bought, 80 ms after it
// was sent, whatever the run's other threads still do.
TEST_F(LeaseRenewal, ARenewerThatStopsLetsTheSignalEndWithinItsLease) {
    const auto file = dir.path() / "played.wav";
    RecordingClock speakers_clock(file);
    auto renewer = std::make_shared<WorkerExecutor>("renewer");
    RoomCapture capture(std::make_shared<ThreadMic>(granted), client(), [renewer] { return renewer; });
    std::atomic<bool> ended{false};
    spawn(main, [](RoomCapture& c, std::atomic<bool>& end, OutputProfile out) -> Task<void> {
        try {
            co_await c.run("mic", out, true, std::nullopt);
        } catch (...) {
        }
        end = true;
    }(capture, ended, speakers));
    auto sounds = [](double x) { return std::abs(x) > 1e-9; };
    const auto rate = static_cast<std::size_t>(kRateHz);
    // Under way: renewed, and the signal heard on the speakers.
    ASSERT_TRUE(granted->waitForRenewals(10, 20s)) << "granted " << granted->granted() << ", renewed "
                                                   << granted->renewed() << "\n" << daemon->stderr_text();
    ASSERT_TRUE(kt::eventually([&] {
        const auto so_far = kt::read_recording(file).left;
        return so_far.size() > rate / 10 && std::any_of(so_far.end() - rate / 10, so_far.end(), sounds);
    }, 20s)) << "the signal was never heard\n" << daemon->stderr_text();

    // The renewer stops between two of its steps: no renewal is sent from then on, and
    // the last one was sent before.
    std::mutex lock;
    std::condition_variable released;
    bool release = false;
    std::promise<std::chrono::steady_clock::time_point> stopped;
    renewer->post([&] {
        stopped.set_value(std::chrono::steady_clock::now());
        std::unique_lock guard(lock);
        released.wait(guard, [&] { return release; });
    });
    const auto when = stopped.get_future().get();
    speakers_clock.stop();
    const double at = speakers_clock.frameAt(when);
    ASSERT_TRUE(kt::eventually([&] { return double(kt::read_recording(file).left.size()) >= at + double(rate); }, 20s));
    const std::vector<double> played = kt::read_recording(file).left;
    {
        std::lock_guard guard(lock);
        release = true;
    }
    released.notify_all();
    ASSERT_TRUE(kt::eventually([&] { return ended.load(); }, 60s));

    const auto last = std::find_if(played.rbegin(), played.rend(), sounds);
    ASSERT_NE(last, played.rend());
    const double after_ms = 1000.0 * (double(played.rend() - last) - at) / kRateHz;
    std::cout << "the signal ended " << after_ms << " ms after the renewer stopped\n";
    // The lease, and one of the speakers' 512-frame cycles for the recording's step.
    EXPECT_LE(after_ms, 80.0 + 512 * 1000.0 / kRateHz) << daemon->stderr_text();
}

}  // namespace lease_renewal_test
}  // namespace
}  // namespace korvel::app
