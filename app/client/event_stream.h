#pragma once
// The daemon's server-sent event streams, read as events of name, data and id.
//
// Lines become events by the daemon's framing: "event: " sets the name, "id: " the id
// (a signed 64-bit decimal, else none), and each "data: " line hands on one event and
// resets both; every other line is skipped. The reader is bounded: a line longer than
// the daemon's frame limit, or more queued bytes than the limit, ends the stream with
// `StreamOverflow`, and the consumer starts over with a full read, which loses nothing.
// A stream that is cancelled, or whose last owner lets go of it, closes its connection.

#include <any>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <QUrl>

#include "app/runtime/task.h"

namespace korvel::app {

struct Event {
    std::string name;
    std::string data;  // the bytes after "data: ", not decoded
    std::optional<std::int64_t> id;
    // What a decoder made of `data` off the consumer's thread (see `EventBatches`): the
    // decoded value, or the `std::exception_ptr` of a decoding that failed. None when the
    // event's name has no decoder.
    std::shared_ptr<std::any> decoded;
    // The id of the newest event with one that came before it on its stream (set as
    // `EventBatches` takes it in, before older snapshots are dropped): the daemon sends a
    // write's "refetch" right after that write's "state", which carries its revision.
    std::optional<std::int64_t> idBefore;
    // The event as it was sent (what was made of it aside).
    bool operator==(const Event& other) const {
        return name == other.name && data == other.data && id == other.id && decoded == other.decoded;
    }
};

struct StreamLimits {
    // The daemon sends no frame over 4 MiB (it sends "refetch" instead); a longer line is
    // not the daemon's.
    std::size_t maxLineBytes = (4u << 20) + 64;
    // Events read but not yet taken, counted by their bytes.
    std::size_t maxQueuedBytes = 16u << 20;
};

// The stream ended because a bound was reached; the consumer resynchronises.
struct StreamOverflow : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Turns lines into events; one per stream.
class EventParser {
public:
    std::optional<Event> line(std::string_view text);

private:
    std::string name_ = "message";
    std::optional<std::int64_t> id_;
};

// Splits bytes into lines at "\n", "\r" or "\r\n"; a line end split across two chunks
// counts once. Refuses a line over the limit.
class LineSplitter {
public:
    explicit LineSplitter(std::size_t maxLineBytes) : max_(maxLineBytes) {}
    // Calls `out` with each complete line; throws StreamOverflow for an overlong line.
    void feed(std::string_view bytes, const std::function<void(std::string_view)>& out);

private:
    std::size_t max_;
    std::string partial_;
    bool afterCR_ = false;
};

// The producing end of a stream, handed to a line source. Any thread, one at a time.
class LineFeed {
public:
    virtual ~LineFeed() = default;
    virtual void line(std::string_view text) = 0;
    virtual void end() = 0;
    virtual void fail(std::exception_ptr error) = 0;
};

// A source of a stream's lines: starts feeding for the URL and answers the function
// that stops it (any thread).
using EventLines = std::function<std::function<void()>(const QUrl&, std::shared_ptr<LineFeed>)>;

class EventStream : public std::enable_shared_from_this<EventStream> {
public:
    explicit EventStream(StreamLimits limits = {}) : limits_(limits) {}
    ~EventStream();
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    // The next event, or none once the stream has ended; the stream's error after the
    // events before it. One consumer. Cancelling the waiting task closes the stream.
    Async<std::optional<Event>> next();
    // Closes the stream: no more events are read, the connection is closed.
    void cancel();

    // Feeding (the line source): starts reading with `source` and keeps its stop function.
    void start(const QUrl& url, const EventLines& source);
    void push(Event event);
    void finish(std::exception_ptr error = nullptr);

    // The most bytes that were queued at once (for tests of the bounds).
    std::size_t queuedHighWater() const;
    bool ended() const;

private:
    void stopSource();

    StreamLimits limits_;
    mutable std::mutex lock_;
    std::deque<Event> queue_;                          // guarded by lock_
    std::size_t queuedBytes_ = 0;                      // guarded by lock_
    std::size_t highWater_ = 0;                        // guarded by lock_
    bool ended_ = false;                               // guarded by lock_
    std::exception_ptr error_;                         // guarded by lock_
    std::optional<Completion<std::optional<Event>>> waiter_;  // guarded by lock_
    std::function<void()> stop_;                       // guarded by lock_
    bool stopped_ = false;                             // guarded by lock_
};

// Reads a stream's lines from the daemon over HTTP (a plain GET on the streams' network
// thread; the status is not looked at, and no time limit is set).
EventLines httpEventLines(StreamLimits limits);

}  // namespace korvel::app
