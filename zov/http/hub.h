#pragma once
// The event hub: fans each event frame out to every open event stream. Producers on any
// thread format a frame once and hand it to `send`; each stream's own thread takes the
// frames out of its subscription and writes them to its client.
//
// A subscriber's backlog is bounded by bytes, not frames: one that would fall more than
// `kBacklogLimitBytes` behind is cut off, so a client that stops reading never makes the
// daemon hold more than that for it, and `send` never blocks on a stream.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.h"
#include "zov/http/frame.h"
#include "zov/http/request.h"

namespace zov {

inline constexpr std::size_t kFrameLimitBytes = 4u << 20;
inline constexpr std::size_t kBacklogLimitBytes = 4u << 20;
// The comment a stream writes when nothing came for a while; readers ignore it.
inline constexpr std::string_view kKeepAlive = ": keep-alive\n\n";
// How often a stream waiting for frames looks whether its client has gone.
inline constexpr std::chrono::milliseconds kHangUpCheck{1000};

// "event: NAME\ndata: JSON\n\n", the JSON compact with its keys sorted.
std::string event_frame(std::string_view name, korvel::json::Value data);
// "event: NAME\nid: REVISION\ndata: JSON\n\n", for events that carry a store revision.
std::string event_frame(std::string_view name, std::uint64_t revision, korvel::json::Value data);
// The same with the data written already: compact JSON, keys sorted.
std::string event_frame_text(std::string_view name, std::uint64_t revision, std::string_view data);
// A frame's lines before its data ("event: NAME\nid: REVISION\ndata: ") and after it,
// for a caller that writes a large frame's data in place between them.
std::string event_frame_head(std::string_view name, std::uint64_t revision);
inline constexpr std::string_view kFrameEnd = "\n\n";
// What a stream sends in place of a frame over kFrameLimitBytes: "refetch" naming the
// event the client should fetch again, {"event": EVENT}.
std::string refetch_frame(std::string_view event);
// The "refetch" for `frame`, naming the event of its "event: NAME" line (empty when the
// line names none); none for a frame without one.
std::optional<std::string> refetch_frame_for(std::string_view frame);

namespace hub_detail {
// The channel between one subscriber and its stream, with the byte count the hub
// charges against the backlog limit. Every member is guarded by `lock` except the two
// atomics, which the hub (under its own mutex) and the stream thread both touch.
struct Channel {
    std::mutex lock;
    std::condition_variable ready;
    // One copy of a frame serves every subscriber it was sent to.
    std::deque<std::shared_ptr<const Frame>> frames;  // guarded by lock
    bool sender_gone = false;        // guarded by lock
    bool receiver_gone = false;      // guarded by lock
    std::atomic<std::size_t> queued_bytes{0};
    std::atomic<bool> overflowed{false};
};
}  // namespace hub_detail

// The receiving end of one stream's channel; owned by one stream thread. Dropping it
// tells the hub to forget the subscriber at its next send.
class Subscription {
public:
    explicit Subscription(std::shared_ptr<hub_detail::Channel> channel) : channel_(std::move(channel)) {}
    ~Subscription();
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&&) = delete;

    // What a wait gave: a frame, nothing within the wait, or the end of the channel.
    // The frame is the one copy every subscriber was sent.
    struct Next {
        enum class Kind { Frame, Idle, Ended } kind = Kind::Ended;
        std::shared_ptr<const zov::Frame> frame;
        // The frame's bytes in one text; empty without a frame.
        std::string text() const { return frame ? frame->text() : std::string(); }
    };
    // Waits up to `wait` for the next frame; the frame's bytes leave the backlog.
    Next next(std::chrono::milliseconds wait);
    // The same, looking every `kHangUpCheck` whether the client of `stream` has gone,
    // which ends the channel for this stream.
    Next next(std::chrono::milliseconds wait, request::Stream& stream);
    // Set once the hub cut this subscriber off for falling too far behind.
    bool overflowed() const { return channel_->overflowed.load(); }

private:
    std::shared_ptr<hub_detail::Channel> channel_;
};

class Hub {
public:
    // The new subscriber receives every frame sent after this call.
    Subscription subscribe();
    // Delivers the frame to every subscriber. A frame over the frame limit becomes a
    // "refetch" naming its event, or is dropped when it names none. Any thread; may be
    // called with other locks held: the hub's mutex is taken last.
    void send(std::string frame);
    void send(Frame frame);
    // Formats a frame without an id and sends it.
    void publish(std::string_view name, korvel::json::Value data);
    // How many subscribers are on the list.
    std::size_t subscribers() const;
    // Whether a frame sent now would reach a stream: one that has ended, still on the
    // list until the next send, does not count.
    bool reaches_a_stream() const;

private:
    mutable std::mutex lock_;
    std::vector<std::shared_ptr<hub_detail::Channel>> subscribers_;  // guarded by lock_
};

}  // namespace zov
