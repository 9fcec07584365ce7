/*
 * Formats events as text and queues one shared copy of each frame for every live subscriber.
 * `send` adds to the queues under the hub's lock and then the channel's, while each stream's
 * thread takes from the front of its own queue under the channel's lock alone. Either side ends a
 * channel by a flag: a destroyed subscription is removed at the next send, and a subscriber cut
 * off by the hub is woken to finish what it has queued.
 */
#include "zov/http/hub.h"

#include <algorithm>
#include <utility>

#include "base/json.h"
#include "zov/support/memory.h"

namespace zov {

namespace json = korvel::json;

namespace {
std::string compact(json::Value data) {
    json::sort_keys(data);
    return json::write(data);
}
}  // namespace

std::string event_frame(std::string_view name, json::Value data) {
    return "event: " + std::string(name) + "\ndata: " + compact(std::move(data)) + "\n\n";
}

std::string event_frame(std::string_view name, std::uint64_t revision, json::Value data) {
    return "event: " + std::string(name) + "\nid: " + std::to_string(revision) + "\ndata: " +
           compact(std::move(data)) + "\n\n";
}

std::string event_frame_head(std::string_view name, std::uint64_t revision) {
    std::string head;
    head.append("event: ").append(name).append("\nid: ").append(std::to_string(revision)).append("\ndata: ");
    return head;
}

// `data` must hold no line break, since it all goes on one "data: " line.
std::string event_frame_text(std::string_view name, std::uint64_t revision, std::string_view data) {
    const std::string head = event_frame_head(name, revision);
    std::string frame;
    frame.reserve(head.size() + data.size() + kFrameEnd.size());
    frame.append(head).append(data).append(kFrameEnd);
    return frame;
}

std::string refetch_frame(std::string_view event) {
    return event_frame("refetch", json::Value{{"event", std::string(event)}});
}

std::optional<std::string> refetch_frame_for(std::string_view frame) {
    constexpr std::string_view kEvent = "event: ";
    if (frame.substr(0, kEvent.size()) != kEvent) return std::nullopt;
    std::string_view rest = frame.substr(kEvent.size());
    // Without a line break, all that follows the prefix counts as the name.
    std::string_view name = rest.substr(0, rest.find('\n'));
    if (!name.empty() && name.back() == '\r') name.remove_suffix(1);
    return refetch_frame(name);
}

Subscription::~Subscription() {
    // A subscription that was moved from has no channel left to close.
    if (!channel_) return;
    {
        std::lock_guard guard(channel_->lock);
        channel_->receiver_gone = true;
        // The hub may hold the channel until its next send, so the frames are released now.
        channel_->frames.clear();
    }
    memory::give_back();
}

Subscription::Next Subscription::next(std::chrono::milliseconds wait) {
    std::unique_lock guard(channel_->lock);
    channel_->ready.wait_for(guard, wait, [&] { return !channel_->frames.empty() || channel_->sender_gone; });
    // Queued frames come out before the end is reported, so a subscriber that was cut off still
    // receives its backlog.
    if (!channel_->frames.empty()) {
        Next next{Next::Kind::Frame, std::move(channel_->frames.front())};
        channel_->frames.pop_front();
        channel_->queued_bytes.fetch_sub(next.frame->size());
        return next;
    }
    return Next{channel_->sender_gone ? Next::Kind::Ended : Next::Kind::Idle, {}};
}

Subscription::Next Subscription::next(std::chrono::milliseconds wait, request::Stream& stream) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // Rounded up, so that a remainder under a millisecond is still waited for. A wait of 2500
        // ms runs as slices of about 1000, 1000 and 500.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        Next got = next(std::clamp(left, std::chrono::milliseconds(0), kHangUpCheck));
        if (got.kind != Next::Kind::Idle) return got;
        if (stream.gone()) return Next{Next::Kind::Ended, {}};
        // `left` was measured before the slice, so a value within one check means the slice just
        // waited covered all the remaining time.
        if (left <= kHangUpCheck) return got;
    }
}

Subscription Hub::subscribe() {
    auto channel = std::make_shared<hub_detail::Channel>();
    std::lock_guard guard(lock_);
    subscribers_.push_back(channel);
    return Subscription(std::move(channel));
}

void Hub::send(std::string frame) { send(Frame(std::move(frame))); }

void Hub::send(Frame frame) {
    if (frame.size() > kFrameLimitBytes) {
        // The frame's first line, which names its event.
        std::string first;
        bool ended = false;
        // The first line may span pieces: "event: pre" followed by "sets\nid: 4" is gathered as
        // "event: presets\n".
        frame.each_piece([&](std::string_view bytes) {
            if (ended) return;
            const std::size_t end = bytes.find('\n');
            ended = end != std::string_view::npos;
            first.append(bytes.substr(0, ended ? end + 1 : bytes.size()));
        });
        auto refetch = refetch_frame_for(first);
        if (!refetch) return;
        frame = Frame(std::move(*refetch));
    }
    // Allocated before the lock is taken, to keep the time under it short.
    const auto shared = std::make_shared<const Frame>(std::move(frame));
    const std::size_t size = shared->size();
    std::lock_guard guard(lock_);
    std::erase_if(subscribers_, [&](const std::shared_ptr<hub_detail::Channel>& channel) {
        std::lock_guard channel_guard(channel->lock);
        bool drop = channel->receiver_gone;
        // The limit is 4194304 bytes: with 4000000 queued, a frame of 200000 cuts the subscriber
        // off, while landing exactly on the limit is allowed. A frame within the frame limit thus
        // fits an empty queue.
        if (!drop && channel->queued_bytes.load() + size > kBacklogLimitBytes) {
            channel->overflowed.store(true);
            drop = true;
        }
        if (drop) {
            // Set before the channel leaves the list, as no later send would reach it to wake its
            // stream.
            channel->sender_gone = true;
            channel->ready.notify_all();
            return true;
        }
        channel->queued_bytes.fetch_add(size);
        channel->frames.push_back(shared);
        channel->ready.notify_all();
        return false;
    });
}

void Hub::publish(std::string_view name, json::Value data) { send(event_frame(name, std::move(data))); }

std::size_t Hub::subscribers() const {
    std::lock_guard guard(lock_);
    return subscribers_.size();
}

bool Hub::reaches_a_stream() const {
    std::lock_guard guard(lock_);
    return std::any_of(subscribers_.begin(), subscribers_.end(), [](const std::shared_ptr<hub_detail::Channel>& channel) {
        // Locks in the same order as `send`, hub first and then channel, so the two cannot
        // deadlock.
        std::lock_guard channel_guard(channel->lock);
        return !channel->receiver_gone;
    });
}

}  // namespace zov
