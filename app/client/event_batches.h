#pragma once
// Event batches: a pump reads a stream as fast as it comes and parks the events in an
// inbox; the consumer takes everything that piled up as one batch whenever it is ready.
// For the names in `latest` only the newest pending event survives, at its own place in
// arrival order, so a consumer that falls behind handles one snapshot instead of a
// backlog. Other events are never dropped; the inbox is bounded by bytes, and a backlog
// over the bound ends the batches with `StreamOverflow` (the consumer reads everything
// again). Reading and coalescing run on the streams' network thread, never on the
// consumer's. With decoders set, a batch is taken and its events of those names decoded
// on a thread of their own, while the consumer's thread is free: events that come during
// the decoding wait for the next batch, so a consumer that falls behind decodes nothing
// but the newest snapshot of each name.

#include <any>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/client/event_stream.h"
#include "app/runtime/task.h"

namespace korvel::app {

using Batch = std::vector<Event>;

// Decoders by event name: each reads an event's data into the value its consumer takes.
using EventDecoders = std::map<std::string, std::function<std::any(const std::string& data)>, std::less<>>;

class EventBatches {
public:
    // Starts the pump on `pumpExecutor` at once; events that arrive before the first
    // `next` wait in the inbox. Dropping the batches, or cancelling a waiting `next`,
    // stops the pump and closes the source.
    EventBatches(std::shared_ptr<EventStream> source, std::set<std::string> latest, Executor& pumpExecutor,
                 std::size_t maxWaitingBytes = 16u << 20);
    ~EventBatches();
    EventBatches(const EventBatches&) = delete;
    EventBatches& operator=(const EventBatches&) = delete;

    // The next batch (never empty), none once the source has ended, or the source's
    // error after the last batch. One consumer.
    Task<std::optional<Batch>> next();
    void cancel();
    // Which events of a batch are left undecoded: asked on the consumer's thread as each
    // batch is taken, it answers with a test that may run on any thread.
    using LeftUnread = std::function<std::function<bool(const Event&)>()>;
    // From now on each batch is taken, and its events named in `decoders` decoded, on
    // `decoder` (a thread that is neither the pump's nor the consumer's), but for those
    // `unread` leaves to the consumer (one it can take without reading it). Call before
    // the first `next`.
    void decodeOn(Executor& decoder, EventDecoders decoders, LeftUnread unread = {});

    // The events waiting now, in order (for tests).
    Batch waiting() const;

    struct Inbox;

private:
    std::shared_ptr<Inbox> inbox_;
    std::shared_ptr<EventStream> source_;
    Job pump_;
    Executor* decoder_ = nullptr;
    std::shared_ptr<const EventDecoders> decoders_;
    LeftUnread unread_;
};

}  // namespace korvel::app
