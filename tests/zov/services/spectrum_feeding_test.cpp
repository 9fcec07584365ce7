// The spectrum writer: one thread offers each frame to every stream; a stream with no
// room loses frames and never holds up the others; a stream that left, or is no longer
// wanted, ends and gives back what it holds; while nothing may sound it rests without
// looking at the output until a stream comes or goes or sound may start.

#include "zov/services/spectrum_streams.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace zov {
namespace {
namespace spectrum_streams_test {

using namespace std::chrono_literals;

// What one stream was handed; shared with the test, which outlives the stream.
struct Log {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> frames;  // every non-empty offer it took
    std::size_t offers = 0;           // non-empty offers, taken or not
    bool closed = false;

    // Waits, with a bound, until `done` holds.
    template <class Done>
    bool wait(Done done, std::chrono::seconds bound = 60s) {
        std::unique_lock<std::mutex> hold(mutex);
        return changed.wait_for(hold, bound, [&] { return done(*this); });
    }
};

// A stream whose client reads at once (`Offer::taken`), never reads (`Offer::dropped`)
// or has left (`Offer::gone`); with a connection, it has gone once the connection's far
// end closed.
class FakeStream : public request::Stream {
public:
    FakeStream(std::shared_ptr<Log> log, request::Offer answer, int connection = -1)
        : log_(std::move(log)), answer_(answer), connection_(connection) {}
    ~FakeStream() override {
        std::lock_guard<std::mutex> hold(log_->mutex);
        log_->closed = true;
        log_->changed.notify_all();
    }
    using request::Stream::write;
    bool write(std::string_view) override {
        ADD_FAILURE() << "the writer waited on a stream";
        return false;
    }
    request::Offer offer(std::string_view bytes) override {
        if (bytes.empty()) return answer_ == request::Offer::gone ? answer_ : request::Offer::taken;
        std::lock_guard<std::mutex> hold(log_->mutex);
        ++log_->offers;
        if (answer_ == request::Offer::taken) log_->frames.emplace_back(bytes);
        log_->changed.notify_all();
        return answer_;
    }
    bool gone() override {
        pollfd entry{connection_, POLLRDHUP, 0};
        return connection_ >= 0 && ::poll(&entry, 1, 0) > 0;
    }
    int hangup_fd() override { return connection_; }

private:
    std::shared_ptr<Log> log_;
    const request::Offer answer_;
    const int connection_;
};

// A 1 kHz sine whose level steps up with each analysis, so that no two frames are alike.
struct Fixture {
    std::atomic<int> calls{0};
    SpectrumService spectrum{[this](std::span<float> out) -> std::optional<double> {
                                 const double amplitude = 1e-3 * (1 + calls.fetch_add(1) % 500);
                                 for (std::size_t i = 0; i < out.size(); ++i)
                                     out[i] = static_cast<float>(
                                         amplitude * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 48000.0));
                                 return 48000.0;
                             },
                             [] { return std::nullopt; }};
    SpectrumStreams streams{spectrum};

    std::shared_ptr<Log> add(request::Offer answer, std::shared_ptr<void> hold = nullptr,
                             std::function<bool()> wanted = nullptr) {
        auto log = std::make_shared<Log>();
        streams.add({std::make_unique<FakeStream>(log, answer), std::move(wanted), std::move(hold)});
        return log;
    }
};

TEST(SpectrumStreams, AStreamWithNoRoomLosesFramesAndTheOthersTakeTheSameFrames) {
    Fixture f;
    auto stuck = f.add(request::Offer::dropped);
    auto first = f.add(request::Offer::taken);
    auto second = f.add(request::Offer::taken);
    ASSERT_TRUE(second->wait([](const Log& l) { return l.frames.size() >= 12; }));
    ASSERT_TRUE(first->wait([](const Log& l) { return l.frames.size() >= 12; }));
    ASSERT_TRUE(stuck->wait([](const Log& l) { return l.offers >= 12; }));
    EXPECT_EQ(f.streams.open(), 3u);
    std::scoped_lock hold(first->mutex, second->mutex);
    // Each frame is handed to every stream in one pass: the later stream's frames are a
    // run of the earlier one's, from its first on, and every frame is a new one.
    const std::vector<std::string>& a = first->frames;
    const std::vector<std::string>& b = second->frames;
    auto from = std::find(a.begin(), a.end(), b.front());
    ASSERT_NE(from, a.end());
    const std::size_t shared = std::min<std::size_t>(a.end() - from, b.size());
    EXPECT_GE(shared, 10u);
    EXPECT_TRUE(std::equal(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(shared), from));
    for (std::size_t i = 1; i < a.size(); ++i) EXPECT_NE(a[i], a[i - 1]) << "frame " << i;
    EXPECT_EQ(a.front().rfind("event: spectrum\ndata: {\"db\":[", 0), 0u) << a.front();
}

TEST(SpectrumStreams, AStreamThatLeftOrIsNotWantedEndsAndGivesBackWhatItHolds) {
    Fixture f;
    auto held_gone = std::make_shared<int>(0);
    auto held_unwanted = std::make_shared<int>(0);
    std::weak_ptr<int> gone_hold = held_gone, unwanted_hold = held_unwanted;
    std::atomic<bool> wanted{true};
    auto gone = f.add(request::Offer::gone, std::move(held_gone));
    auto unwanted = f.add(request::Offer::taken, std::move(held_unwanted), [&wanted] { return wanted.load(); });
    auto staying = f.add(request::Offer::taken);
    ASSERT_TRUE(gone->wait([](const Log& l) { return l.closed; }));
    ASSERT_TRUE(unwanted->wait([](const Log& l) { return !l.frames.empty(); }));
    wanted = false;
    ASSERT_TRUE(unwanted->wait([](const Log& l) { return l.closed; }));
    // What a stream held goes with it, right after the stream itself.
    auto given_back = [](const std::weak_ptr<int>& hold) {
        for (int look = 0; look < 60'000 && !hold.expired(); ++look) std::this_thread::sleep_for(1ms);
        return hold.expired();
    };
    EXPECT_TRUE(given_back(gone_hold));
    EXPECT_TRUE(given_back(unwanted_hold));
    // The one left goes on.
    const std::size_t before = [&] {
        std::lock_guard<std::mutex> hold(staying->mutex);
        return staying->frames.size();
    }();
    ASSERT_TRUE(staying->wait([&](const Log& l) { return l.frames.size() >= before + 3; }));
    EXPECT_EQ(f.streams.open(), 1u);
    EXPECT_FALSE(staying->closed);
}

// An output that is silent until `sounds`, which is also what the writer is told of
// sound that may come; `looks` counts the writer's looks at the output.
struct Resting {
    std::atomic<bool> sounds{false};
    std::atomic<int> looks{0};
    SpectrumService spectrum{[this](std::span<float> out) -> std::optional<double> {
                                 looks.fetch_add(1);
                                 const double amplitude = sounds.load() ? 0.1 : 0.0;
                                 for (std::size_t i = 0; i < out.size(); ++i)
                                     out[i] = static_cast<float>(
                                         amplitude * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 48000.0));
                                 return 48000.0;
                             },
                             [] { return std::nullopt; }};
    SpectrumStreams streams{spectrum, [this] { return sounds.load(); }};

    // Waits, with a bound, until the writer has not looked for `quiet`: it rests.
    bool rests(std::chrono::milliseconds quiet = 500ms) {
        for (int tries = 0; tries < 120; ++tries) {
            const int before = looks.load();
            std::this_thread::sleep_for(quiet);
            if (looks.load() == before) return true;
        }
        return false;
    }
};

// While nothing may sound and the frame of silence was sent, the writer does not look
// at the output: it looks again for a stream that comes, a client that hangs up and
// sound that may have started, each at once.
TEST(SpectrumStreams, WhileNothingMaySoundTheWriterLooksOnlyWhenAStreamComesOrGoesOrSoundMayStart) {
    Resting r;
    auto first = std::make_shared<Log>();
    r.streams.add({std::make_unique<FakeStream>(first, request::Offer::taken), nullptr, nullptr});
    ASSERT_TRUE(first->wait([](const Log& l) { return l.frames.size() == 1; }));
    ASSERT_TRUE(r.rests());
    int looks = r.looks.load();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(r.looks.load(), looks) << "the writer looked at a silent output that nothing may sound";

    // A stream that comes has the frame of silence at once, and the writer rests again.
    int sockets[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    auto second = std::make_shared<Log>();
    r.streams.add({std::make_unique<FakeStream>(second, request::Offer::taken, sockets[0]), nullptr, nullptr});
    ASSERT_TRUE(second->wait([&](const Log& l) { return l.frames.size() == 1; }));
    ASSERT_TRUE(r.rests());
    EXPECT_EQ(r.streams.open(), 2u);
    {
        std::scoped_lock hold(first->mutex, second->mutex);
        EXPECT_EQ(second->frames, first->frames);
    }
    // Its client hangs up: the stream ends well before a keep-alive (15 s) would find it.
    ::close(sockets[1]);
    EXPECT_TRUE(second->wait([](const Log& l) { return l.closed; }, 5s));
    EXPECT_TRUE(r.rests());
    ::close(sockets[0]);
    EXPECT_EQ(r.streams.open(), 1u);

    // Sound may start: the writer looks and sends what sounds.
    looks = r.looks.load();
    r.sounds = true;
    r.streams.sound_may_start();
    ASSERT_TRUE(first->wait([](const Log& l) { return l.frames.size() >= 2; }, 5s));
    EXPECT_GT(r.looks.load(), looks);
    std::lock_guard<std::mutex> hold(first->mutex);
    EXPECT_NE(first->frames[1], first->frames[0]);
}

}  // namespace spectrum_streams_test
}  // namespace
}  // namespace zov
