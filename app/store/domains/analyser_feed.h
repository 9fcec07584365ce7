#pragma once
// `SpectrumFeed`: the application's one reader of the daemon's live spectrum ("/spectrum").
// The stream is read and its frames decoded off the main thread, on the streams' network
// thread; the reader and the main thread share one `SpectrumMailbox`, which keeps only the
// newest frame, so however fast the daemon sends and however long the main thread is busy,
// at most one frame waits and at most one delivery is on its way. The main thread takes a
// frame at most once per 16.667 ms, hands its output level to the level readouts and, while
// the spectrum is shown, publishes its band levels for drawing. A stream that ends or fails
// is opened again 2 s later while something still wants it.
//
// Two kinds of watcher keep the feed running: the panel, whatever the user's choice to
// show the spectrum ("showSpectrum" in the defaults), and the editor, only while it is shown.

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/client/zov_client.h"
#include "app/runtime/executor.h"
#include "app/runtime/observed.h"
#include "app/store/main_work.h"
#include "app/wire/volume.h"

namespace korvel::app {

class Defaults;

// One frame of the stream: a level per analyser band (dB), and the output's level.
struct SpectrumFrame {
    std::vector<double> db;
    std::optional<OutputLevel> level;
    std::uint64_t sequence = 0;  // the reader's count of frames put, this one included
    bool operator==(const SpectrumFrame&) const = default;

    // The frame in an event's data: "db" an array of numbers (required), "level" with
    // "limiting" (required) and "peakDb", "holdDb", "reductionDb"; none for anything else.
    // At most `maxBands` bands are taken: a longer frame is not the daemon's.
    static constexpr std::size_t maxBands = 4096;
    static std::optional<SpectrumFrame> decode(const std::string& data);
};

// The one place the reader and the main thread meet. Any thread; every member is guarded
// by `lock_`.
class SpectrumMailbox {
public:
    using Clock = std::chrono::steady_clock;

    // Reader: the frame replaces any waiting one (counted as dropped); true when no
    // delivery was scheduled yet, and the caller must schedule one.
    bool put(SpectrumFrame frame);
    // Main thread: the waiting frame and how many were replaced before it; none when no
    // frame waits. Ends the scheduled delivery either way.
    std::optional<std::pair<SpectrumFrame, std::int64_t>> take(Clock::time_point now);
    // How long a delivery must wait so that takes are at least `spacing` apart.
    Clock::duration wait(Clock::time_point now) const;
    // Frames put so far (for tests and the drop count).
    std::uint64_t puts() const;

    static constexpr Clock::duration spacing = std::chrono::microseconds(16667);

private:
    mutable std::mutex lock_;
    std::optional<SpectrumFrame> frame_;          // guarded by lock_
    std::int64_t dropped_ = 0;                    // guarded by lock_
    bool scheduled_ = false;                      // guarded by lock_
    std::optional<Clock::time_point> takenAt_;    // guarded by lock_
    std::uint64_t puts_ = 0;                      // guarded by lock_
};

// When the drawing stalls: a gap of more than 0.15 s between two drawings, told at most once
// a second, with the frames dropped and the main thread's work meanwhile.
struct SpectrumGaps {
    struct Last {
        double at = 0;
        MainWork::Counts work;
    };
    std::optional<Last> last;
    double loggedAt = -std::numeric_limits<double>::infinity();
    // `at`: seconds of uptime; the line to log, if any.
    std::optional<std::string> shown(double at, std::int64_t dropped, const MainWork::Counts& work);
};

class SpectrumFeed {
public:
    enum class Watcher { panel, editor };
    struct Hold {
        Watcher watcher;
        std::optional<std::uint64_t> token;  // a panel watch's own; none for the editor
        auto operator<=>(const Hold&) const = default;
    };
    // What the feed tells the store: each delivered frame's level, and the end of a stream
    // (with whether it delivered any frame).
    struct Levels {
        std::function<void(const std::optional<OutputLevel>&)> live;
        std::function<void(bool framed)> stopped;
    };

    // Main thread. Reads "showSpectrum" (true when absent or not a boolean); starts nothing.
    SpectrumFeed(ZovClient client, Executor& main, std::shared_ptr<Defaults> defaults, Levels levels);
    // Stops the reader; deliveries on their way find the feed gone.
    ~SpectrumFeed();
    SpectrumFeed(const SpectrumFeed&) = delete;
    SpectrumFeed& operator=(const SpectrumFeed&) = delete;

    // The band levels to draw; empty when nothing is to be drawn.
    const Observed<std::vector<double>>& bins() const { return bins_; }
    // The user's "Show live spectrum".
    const Observed<bool>& shown() const { return shown_; }
    void setShown(bool on);

    // A panel watch: holds the feed until the returned release runs (or is dropped
    // unrun, which releases it too).
    std::shared_ptr<void> watchPanel();
    // The editor's hold: on while its window is visible.
    void holdEditor(bool on);

    // A view drew these bins at `at` (seconds of uptime); a stall is logged through `log`.
    void drew(const std::vector<double>& drawn, double at);
    void viewShown(bool on);
    std::function<void(const std::string&)> log;

    // For tests and diagnostics: whether a reader runs, and the current mailbox.
    bool reading() const { return static_cast<bool>(stop_); }
    std::shared_ptr<SpectrumMailbox> mailbox() const { return mailbox_; }
    // The newest frame delivered, and the frames dropped since the last drawing.
    const std::optional<SpectrumFrame>& lastDelivered() const { return lastDelivered_; }
    std::int64_t dropped() const { return dropped_; }
    Executor::Duration reconnectAfter = std::chrono::seconds(2);

private:
    bool wanted() const;
    void update();
    void clear();
    void start();
    void stopReader();
    // The reader's mailbox ended its stream: the level falls back, a new stream follows.
    void ended(const std::shared_ptr<SpectrumMailbox>& box);
    void schedule(const std::shared_ptr<SpectrumMailbox>& box);
    void deliver(const std::shared_ptr<SpectrumMailbox>& box);

    ZovClient client_;
    Executor& main_;
    Observed<std::vector<double>> bins_;
    Observed<bool> shown_{true};
    std::shared_ptr<Defaults> defaults_;
    Levels levels_;
    std::set<Hold> holds_;
    std::uint64_t tokens_ = 0;
    std::shared_ptr<SpectrumMailbox> mailbox_;  // identifies the current reader
    std::function<void()> stop_;                // the current stream's
    std::optional<std::uint64_t> reconnect_;    // the timer of the next stream
    bool framed_ = false;
    SpectrumGaps gaps_;
    int views_ = 0;
    std::vector<double> drawn_;
    std::int64_t dropped_ = 0;
    std::optional<SpectrumFrame> lastDelivered_;
    // False once the feed is gone: jobs posted to the main thread check it there.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvel::app
