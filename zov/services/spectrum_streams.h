#pragma once
// The writer of every GET /spectrum stream: one thread that, about every 33 ms, takes
// the spectrum service's newest frame and offers the same text to each stream without
// waiting on any of them; while the output rests (its silence was analysed already, or
// there is no audio engine) it looks four times a second. A client that reads slowly misses frames (what it has not read
// stays bounded by its stream) and never holds up the others; one that takes nothing
// for as long as a write waits, or that leaves, is let go. The thread runs only while a
// stream is open.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zov/http/request.h"
#include "zov/services/spectrum_service.h"

namespace zov {

// How often the writer looks for a frame while the output rests: what plays next shows
// within this, about as long as the engine that analyses it takes to start.
inline constexpr std::chrono::milliseconds kRestingCycle{250};

class SpectrumStreams {
public:
    // One stream and what it keeps alive.
    struct Reader {
        std::unique_ptr<request::Stream> stream;  // its response head already offered
        // Asked every cycle when set; false ends the stream (a phone that was unpaired).
        std::function<bool()> wanted;
        // Released when the stream ends (what keeps the engine's analysis on).
        std::shared_ptr<void> hold;
    };

    explicit SpectrumStreams(SpectrumService& spectrum) : spectrum_(spectrum) {}
    // Ends every stream and the thread.
    ~SpectrumStreams();
    SpectrumStreams(const SpectrumStreams&) = delete;
    SpectrumStreams& operator=(const SpectrumStreams&) = delete;

    // Adds a stream; its first frame goes out within a cycle. Starts the thread when it
    // does not run. Throws std::system_error when the system gives no thread. Any thread.
    void add(Reader reader);
    // The streams being fed, for tests and benchmarks.
    std::size_t open();

private:
    struct Fed;
    void run();
    // Offers what is due to one stream; false when the stream ends.
    bool feed(Fed& fed, const std::optional<SpectrumService::Frame>& frame, std::chrono::steady_clock::time_point now);

    SpectrumService& spectrum_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Reader> arriving_;  // guarded by mutex_
    std::size_t open_ = 0;          // guarded by mutex_
    bool stopping_ = false;         // guarded by mutex_
    std::thread thread_;            // guarded by mutex_
};

}  // namespace zov
