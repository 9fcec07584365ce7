#pragma once
// The writer of every GET /spectrum stream: one thread that, about every 33 ms, takes
// the spectrum service's newest frame and offers the same text to each stream without
// waiting on any of them; while the output rests (its silence was analysed already, or
// there is no audio engine) it looks four times a second. When besides nothing may
// sound and the frame of silence stands, it does not look at all: it sleeps until sound
// may start, a stream comes, a client leaves or a keep-alive is due. A client that
// reads slowly misses frames (what it has not read stays bounded by its stream) and
// never holds up the others; one that takes nothing for as long as a write waits, or
// that leaves, is let go. The thread runs only while a stream is open.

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
#include "zov/support/hangup_sleep.h"

namespace zov {

// How often the writer looks for a frame while the output rests and sound may come
// unannounced (an application plays digital silence, or the level meter still moves):
// what plays next shows within this, about as long as the engine that analyses it
// takes to start.
inline constexpr std::chrono::milliseconds kRestingCycle{250};

// How long after sound may have started a resting output is looked at every cycle:
// the engine that analyses it may have to start, and the sound to reach it.
inline constexpr std::chrono::milliseconds kSoundStarting{2000};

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

    // Whether sound may come to the output; while it says none and the frame of silence
    // stands, the writer looks again only when told `sound_may_start`. None: sound may
    // always come, and a resting output is looked at four times a second.
    using MaySound = std::function<bool()>;

    explicit SpectrumStreams(SpectrumService& spectrum, MaySound may_sound = nullptr)
        : spectrum_(spectrum), may_sound_(std::move(may_sound)) {}
    // Ends every stream and the thread.
    ~SpectrumStreams();
    SpectrumStreams(const SpectrumStreams&) = delete;
    SpectrumStreams& operator=(const SpectrumStreams&) = delete;

    // Adds a stream; its first frame goes out within a cycle. Starts the thread when it
    // does not run. Throws std::system_error when the system gives no thread. Any thread.
    void add(Reader reader);
    // The streams being fed, for tests and benchmarks.
    std::size_t open();
    // Sound may have started: a writer that rests without looking looks at once. Any
    // thread but the audio thread; takes the streams' lock.
    void sound_may_start();

private:
    struct Fed;
    void run();
    // Whether the writer may sleep without looking: nothing may sound, the frame of
    // silence stands, every stream took it and no keep-alive is due. Under `mutex_`.
    bool may_rest_unlooked(const std::vector<Fed>& streams, const std::optional<SpectrumService::Frame>& frame,
                           std::chrono::steady_clock::time_point now);
    // That sleep, with `hold` given up meanwhile: until a wake, a client that leaves or
    // the next keep-alive.
    void rest_unlooked(std::unique_lock<std::mutex>& hold, std::vector<Fed>& streams);
    // Wakes the writer wherever it waits. Under `mutex_`.
    void wake_locked();
    // Offers what is due to one stream; false when the stream ends.
    bool feed(Fed& fed, const std::optional<SpectrumService::Frame>& frame, std::chrono::steady_clock::time_point now);

    SpectrumService& spectrum_;
    const MaySound may_sound_;
    HangupSleep rest_;
    std::vector<int> rest_fds_;  // the writer's own
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Reader> arriving_;  // guarded by mutex_
    std::size_t open_ = 0;          // guarded by mutex_
    bool stopping_ = false;         // guarded by mutex_
    bool sound_news_ = false;       // guarded by mutex_: sound may have started since the last look
    bool resting_unlooked_ = false; // guarded by mutex_: the writer sleeps in `rest_`
    std::thread thread_;            // guarded by mutex_
};

}  // namespace zov
