// Clients that hold on to what they should give back: bodies that never come after a
// go-ahead, chunk lines and trailers that never end, request heads dripped a byte at a
// time into every connection slot or left half-sent, streams by the hundred, streams
// left behind without a word, a system that will not start another thread, and
// connections by the ten thousand.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "tests/zov/korveld/route_fixture.h"
#include "tests/zov/korveld/stream_reader.h"

namespace korvel::testing {
namespace {
namespace hostile_client_test {

// A field of /proc/<pid>/status in kB ("VmRSS", "VmSize"); 0 when unreadable.
std::size_t status_kb(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stoul(line.substr(field.size() + 1));
    }
    return 0;
}

std::size_t open_descriptors(pid_t pid) {
    std::size_t count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        ++count;
    }
    return count;
}

// The daemon's data folder is in memory: these clients test its serving, and its saves
// of the state, one a write, would otherwise wait on a loaded machine's disk.
class HostileClient : public DaemonRoutes {
protected:
    HostileClient() : DaemonRoutes(InMemory{}) {}
    std::string head(const std::string& method, const std::string& target, const std::string& more = {}) {
        return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(daemon_->port()) + "\r\n" +
               more;
    }
    bool enabled() { return get_json("/state")["enabled"].get<bool>(); }
};

TEST_F(HostileClient, AClientWaitingForAGoAheadNeverHoldsUpTheOthers) {
    start();
    HttpConnection slow(daemon_->port());
    ASSERT_TRUE(slow.send(head("POST", "/enabled",
                               "Content-Type: application/json\r\nContent-Length: 17\r\n"
                               "Expect: 100-continue\r\n\r\n")));
    auto go_ahead = slow.read();
    ASSERT_TRUE(go_ahead);
    EXPECT_EQ(go_ahead->status, 100);

    // While the slow client thinks about its body, everyone else is served.
    auto state = call("GET", "/state");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200);
    EXPECT_TRUE(enabled());

    ASSERT_TRUE(slow.send(R"({"enabled":false})"));
    auto reply = slow.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200) << reply->body;
    EXPECT_FALSE(enabled());
}

TEST_F(HostileClient, ChunkLinesAndTrailersThatNeverEndAreRefusedEarly) {
    start();
    const std::string endless(1 << 20, 'a');
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"chunk extension", "11;" + endless},
        {"chunk size", "0000" + endless},
        {"trailer", "11\r\n{\"enabled\":false}\r\n0\r\nX-Trailer: " + endless},
    };
    for (const auto& [what, body] : cases) {
        SCOPED_TRACE(what);
        HttpConnection connection(daemon_->port());
        connection.send(head("POST", "/enabled", "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n") +
                        body);
        auto reply = connection.read();
        ASSERT_TRUE(reply) << "no answer: the line was buffered on";
        EXPECT_EQ(reply->status, 400);
        EXPECT_LT(reply->body.size(), 200u);
        EXPECT_TRUE(connection.closed_by_peer());
    }
    EXPECT_TRUE(enabled());
}

TEST_F(HostileClient, HeadsDrippedIntoEverySlotDoNotLockOthersOut) {
    start();
    // More unfinished heads than there are connection slots, each kept alive by a byte
    // now and then.
    constexpr int kDrippers = 300;
    std::vector<std::unique_ptr<HttpConnection>> drippers;
    for (int i = 0; i < kDrippers; ++i) {
        drippers.push_back(std::make_unique<HttpConnection>(daemon_->port()));
        drippers.back()->send(head("GET", "/state", "X-Slow: "));
    }
    std::atomic<bool> done{false};
    std::thread drip([&] {
        while (!done.load()) {
            for (auto& connection : drippers) connection->send("a");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    bool served = eventually([&] {
        auto reply = call("GET", "/state");
        return reply && reply->status == 200;
    });
    done = true;
    drip.join();
    EXPECT_TRUE(served);
}

// Heads left half-sent, more than there are connection slots, give way to the clients
// that come after them, and they go first: connections that have sent nothing yet (a
// client that is about to ask), though older, stay open.
TEST_F(HostileClient, HalfSentHeadsGiveWayBeforeConnectionsThatHaveSentNothing) {
    start();
    std::vector<std::unique_ptr<HttpConnection>> silent;
    for (int i = 0; i < 10; ++i) silent.push_back(std::make_unique<HttpConnection>(daemon_->port()));
    constexpr int kHalfSent = 500;
    std::vector<std::unique_ptr<HttpConnection>> half;
    for (int i = 0; i < kHalfSent; ++i) {
        half.push_back(std::make_unique<HttpConnection>(daemon_->port()));
        ASSERT_TRUE(half.back()->send(head("GET", "/state", "X-Slow: ")));
    }
    for (int i = 0; i < 20; ++i) {
        auto reply = call("GET", "/state");
        ASSERT_TRUE(reply) << i;
        EXPECT_EQ(reply->status, 200) << i;
    }
    std::size_t closed = 0;
    for (auto& connection : half) closed += connection->closed_by_peer(std::chrono::seconds(0)) ? 1 : 0;
    EXPECT_GT(closed, 0u);
    for (auto& connection : silent) EXPECT_FALSE(connection->closed_by_peer(std::chrono::seconds(0)));
}

// More clients at once than there are connection slots, each asking and then keeping
// its connection: every one is answered without waiting for a kept-alive connection to
// time out, and so is a client that comes after them, in five bursts of five.
TEST_F(HostileClient, ABurstBeyondTheSlotsIsAnsweredAndANewClientToo) {
    start();
    constexpr int kClients = 300;
    constexpr auto kBound = std::chrono::seconds(2);  // against the minute a kept-alive connection may idle
    for (int burst = 0; burst < 5; ++burst) {
        std::vector<std::unique_ptr<HttpConnection>> clients;
        for (int i = 0; i < kClients; ++i) clients.push_back(std::make_unique<HttpConnection>(daemon_->port()));
        for (auto& client : clients) ASSERT_TRUE(client->send(head("GET", "/state", "\r\n")));
        int answered = 0;
        for (auto& client : clients) {
            auto reply = client->read(kBound);
            answered += reply && reply->status == 200;
        }
        EXPECT_EQ(answered, kClients) << "burst " << burst;
        // The ones kept alive sit idle in every slot; a newcomer still gets in.
        HttpConnection newcomer(daemon_->port());
        ASSERT_TRUE(newcomer.send(head("GET", "/state", "\r\n")));
        auto reply = newcomer.read(kBound);
        ASSERT_TRUE(reply) << "burst " << burst;
        EXPECT_EQ(reply->status, 200);
    }
}

TEST_F(HostileClient, StreamsBeyondTheBoundAreRefusedAndOthersStillServed) {
    start();
    constexpr int kBound = 384;
    std::vector<std::unique_ptr<StreamReader>> streams;
    for (int i = 0; i < kBound; ++i) {
        streams.push_back(std::make_unique<StreamReader>(daemon_->port(), "/events"));
        ASSERT_TRUE(streams.back()->wait_for("event: state"))
            << "stream " << i << ": " << streams.back()->last_wait() << "\nkorveld runs " << run_state(daemon_->pid())
            << "; its standard error:\n" << daemon_->stderr_text();
    }
    StreamReader refused(daemon_->port(), "/events");
    ASSERT_TRUE(refused.wait_for("\r\n\r\n")) << refused.last_wait();
    EXPECT_EQ(refused.received().rfind("HTTP/1.1 503 ", 0), 0u) << refused.received();
    EXPECT_TRUE(refused.wait_for("too many streams open")) << refused.received();

    auto state = call("GET", "/state");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200);

    // A stream that ends frees its slot.
    streams.pop_back();
    EXPECT_TRUE(eventually([&] {
        StreamReader again(daemon_->port(), "/events");
        return again.wait_for("event: state", 0, std::chrono::seconds(2));
    }));
}

TEST_F(HostileClient, StreamsLeftWithoutAWordGiveBackTheirDescriptorsBeforeAnyKeepAlive) {
    // With keep-alives ten minutes apart, only watching the socket notices a client
    // that left.
    daemon_ = DaemonProcess::start_listening(data_, {}, {{"ZOV_KEEP_ALIVE_MS", "600000"}});
    ASSERT_TRUE(daemon_);
    std::size_t during = 0;
    {
        std::vector<std::unique_ptr<StreamReader>> streams;
        for (int i = 0; i < 50; ++i) {
            streams.push_back(std::make_unique<StreamReader>(daemon_->port(), "/events"));
            ASSERT_TRUE(streams.back()->wait_for("event: volume"));
        }
        during = open_descriptors(daemon_->pid());
    }
    EXPECT_TRUE(eventually([&] { return open_descriptors(daemon_->pid()) + 50 <= during; }))
        << open_descriptors(daemon_->pid()) << " descriptors open, " << during << " with the streams";
}

// `count` new connections from `at_once` clients at once, each asking for the state and
// closing; the number answered 200.
int new_connections(std::uint16_t port, int count, int at_once = 4) {
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < at_once; ++c) {
        clients.emplace_back([&] {
            for (int i = 0; i < count / at_once; ++i) {
                HttpConnection connection(port);
                auto reply = connection.exchange("GET", "/state");
                if (reply && reply->status == 200) ++answered;
            }
        });
    }
    for (auto& client : clients) client.join();
    return answered.load();
}

TEST_F(HostileClient, TwentyThousandNewConnectionsLeaveTheDaemonNoLarger) {
    start();
    // The first thousands settle the pools of threads and memory that any use fills.
    ASSERT_EQ(new_connections(daemon_->port(), 2000), 2000);
    const std::size_t before_kb = status_kb(daemon_->pid(), "VmRSS");
    ASSERT_GT(before_kb, 0u);
    EXPECT_EQ(new_connections(daemon_->port(), 20000), 20000);
    const std::size_t after_kb = status_kb(daemon_->pid(), "VmRSS");
    std::printf("resident before 20,000 new connections %zu kB, after %zu kB\n", before_kb, after_kb);
    EXPECT_LE(after_kb, before_kb + 1024);
}

// The daemon's threads now, by their ids.
std::set<std::string> thread_ids(pid_t pid) {
    std::set<std::string> ids;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ids.insert(it->path().filename().string());
    return ids;
}

// A thread's name, as the kernel keeps it.
std::string thread_name(pid_t pid, const std::string& id) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/task/" + id + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Sixteen clients that open a connection for every request keep the threads that serve
// them: once they have come, thousands of connections more start next to no thread.
TEST_F(HostileClient, SixteenClientsThatReconnectKeepTheirServingThreads) {
    start();
    constexpr int kClients = 16;
    ASSERT_EQ(new_connections(daemon_->port(), 50 * kClients, kClients), 50 * kClients);
    std::set<std::string> seen = thread_ids(daemon_->pid());
    const std::set<std::string> before = seen;
    std::map<std::string, std::string> names_of;  // of the threads that started, by id
    std::atomic<bool> done{false};
    std::thread watch([&] {
        while (!done.load()) {
            for (const std::string& id : thread_ids(daemon_->pid()))
                if (seen.insert(id).second) names_of[id] = thread_name(daemon_->pid(), id);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    constexpr int kConnections = 10'000;
    const int answered = new_connections(daemon_->port(), kConnections, kClients);
    done = true;
    watch.join();
    EXPECT_EQ(answered, kConnections);
    std::size_t started = 0;
    std::string names;
    for (const std::string& id : seen)
        if (before.count(id) == 0) {
            ++started;
            names += " " + names_of[id];
        }
    std::printf("threads seen to start during 10,000 connections from 16 clients: %zu\n", started);
    // A few more may join as the clients' overlap peaks higher than before: a client that
    // closes its connection opens the next one before the daemon has seen the close, so a
    // loaded machine can hold two connections a client for a moment (14 copies at once saw
    // up to 19 start). A pool that lets its threads go starts one every few dozen
    // connections: 98 to 321 here.
    EXPECT_LE(started, std::size_t(2 * kClients)) << "started:" << names;
}

TEST_F(HostileClient, AThreadTheSystemRefusesTurnsAwayOneRequestAndTheDaemonRunsOn) {
    // Every thread of this daemon reserves 256 MiB of address space for its stack, and
    // then its address space is capped a little over two stacks above what it uses:
    // the first stream takes two threads (its connection's, which ends, and its own),
    // and soon a stream's thread cannot be made.
    rlimit stack{};
    ::getrlimit(RLIMIT_STACK, &stack);
    rlimit big = stack;
    big.rlim_cur = 256u << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_STACK, &big), 0);
    daemon_ = DaemonProcess::start_listening(data_);
    ::setrlimit(RLIMIT_STACK, &stack);
    ASSERT_TRUE(daemon_);
    ASSERT_TRUE(call("GET", "/state"));

    const rlim_t used = status_kb(daemon_->pid(), "VmSize") * 1024;
    ASSERT_GT(used, 0u);
    rlimit capped{used + (600u << 20), RLIM_INFINITY};
    ASSERT_EQ(::prlimit(daemon_->pid(), RLIMIT_AS, &capped, nullptr), 0);

    std::vector<std::unique_ptr<StreamReader>> streams;
    bool turned_away = false;
    for (int i = 0; i < 8 && !turned_away; ++i) {
        auto stream = std::make_unique<StreamReader>(daemon_->port(), "/events");
        if (stream->wait_for("\r\n\r\n") && stream->received().find(" 503 ") != std::string::npos) {
            turned_away = stream->wait_for("can't start a thread");
        }
        streams.push_back(std::move(stream));
    }
    EXPECT_TRUE(turned_away);

    rlimit open{RLIM_INFINITY, RLIM_INFINITY};
    ASSERT_EQ(::prlimit(daemon_->pid(), RLIMIT_AS, &open, nullptr), 0);
    EXPECT_FALSE(daemon_->wait_ended(std::chrono::seconds(1))) << daemon_->stderr_text();
    auto state = call("GET", "/state");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200);
    EXPECT_NE(daemon_->stderr_text().find("no events thread for a request"), std::string::npos);
}

TEST_F(HostileClient, SixteenWritersBesideTwoHundredSilentStreamsKeepTheDaemonSmall) {
    start();
    constexpr std::size_t kStreams = 200;
    constexpr int kWriters = 16;
    constexpr int kWrites = 100;
    std::vector<std::unique_ptr<StreamReader>> streams;
    for (std::size_t i = 0; i < kStreams; ++i) {
        streams.push_back(std::make_unique<StreamReader>(daemon_->port(), "/events"));
        ASSERT_TRUE(streams.back()->wait_for("event: volume")) << "stream " << i;
    }

    std::atomic<bool> writing{true};
    std::atomic<std::size_t> largest_kb{0};
    std::vector<double> waits_ms;
    // Writes answered so far, which the reader follows.
    std::mutex progress;
    std::condition_variable progressed;
    int written = 0;
    std::thread reader([&] {
        // Another client reads the state meanwhile, once after each write answered (as
        // fast as it could, it would keep a core of the daemon's busy with nothing more
        // to show); how long it waits is a figure to print, not a pass mark.
        HttpConnection connection(daemon_->port());
        for (int seen = 0; writing.load();) {
            {
                std::unique_lock<std::mutex> lock(progress);
                progressed.wait(lock, [&] { return written != seen || !writing.load(); });
                seen = written;
            }
            const auto asked = std::chrono::steady_clock::now();
            auto reply = connection.exchange("GET", "/state");
            if (!reply || reply->status != 200) break;
            waits_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count());
            largest_kb = std::max(largest_kb.load(), status_kb(daemon_->pid(), "VmRSS"));
        }
    });
    std::vector<std::thread> writers;
    std::atomic<int> refused{0};
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            HttpConnection connection(daemon_->port());
            for (int i = 0; i < kWrites; ++i) {
                const bool on = (i + w) % 2 == 0;
                auto reply = connection.exchange("POST", "/enabled", {{"Content-Type", "application/json"}},
                                                 on ? R"({"enabled":true})" : R"({"enabled":false})");
                if (!reply || reply->status != 200) ++refused;
                {
                    std::lock_guard<std::mutex> lock(progress);
                    ++written;
                }
                progressed.notify_one();
            }
        });
    }
    for (auto& writer : writers) writer.join();
    {
        std::lock_guard<std::mutex> lock(progress);
        writing = false;
    }
    progressed.notify_one();
    reader.join();
    EXPECT_EQ(refused.load(), 0);
    ASSERT_FALSE(waits_ms.empty());
    std::sort(waits_ms.begin(), waits_ms.end());
    const double p99 = waits_ms[waits_ms.size() * 99 / 100];
    RecordProperty("state_p99_ms", std::to_string(p99));
    RecordProperty("largest_rss_kb", std::to_string(largest_kb.load()));
    std::printf("GET /state beside %zu silent streams and %d writers: p99 %.1f ms over %zu reads, largest RSS %zu kB\n",
                kStreams, kWriters, p99, waits_ms.size(), largest_kb.load());
    EXPECT_LT(largest_kb.load(), 64u * 1024);

    streams.clear();
    EXPECT_TRUE(eventually([&] { return status_kb(daemon_->pid(), "VmRSS") < 32u * 1024; }))
        << status_kb(daemon_->pid(), "VmRSS") << " kB resident after the streams closed";
}

}  // namespace hostile_client_test
}  // namespace
}  // namespace korvel::testing
