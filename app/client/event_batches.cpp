#include "app/client/event_batches.h"

#include <algorithm>

namespace korvel::app {

struct EventBatches::Inbox {
    std::set<std::string> latest;  // fixed at creation
    std::size_t maxWaitingBytes = 0;
    std::mutex lock;
    Batch waiting;                                 // guarded by lock
    std::size_t waitingBytes = 0;                  // guarded by lock
    bool ended = false;                            // guarded by lock
    std::exception_ptr error;                      // guarded by lock
    std::optional<std::int64_t> lastID;            // guarded by lock: of the newest event with one
    std::optional<Completion<void>> waiter;        // guarded by lock: the consumer's wake-up

    static std::size_t weight(const Event& e) { return e.name.size() + e.data.size() + 64; }

    // Pump side: one event in. False once the inbox has ended.
    bool put(Event event) {
        std::optional<Completion<void>> wake;
        {
            std::lock_guard guard(lock);
            if (ended) return false;
            event.idBefore = lastID;
            if (event.id) lastID = event.id;
            if (latest.count(event.name) != 0) {
                auto kept = std::stable_partition(waiting.begin(), waiting.end(), [&](const Event& e) {
                    if (e.name != event.name) return true;
                    waitingBytes -= weight(e);
                    return false;
                });
                waiting.erase(kept, waiting.end());
            }
            if (waitingBytes + weight(event) > maxWaitingBytes) {
                // Dropped whole: the consumer reads the daemon again, so nothing is lost.
                waiting.clear();
                waiting.shrink_to_fit();
                waitingBytes = 0;
                ended = true;
                error = std::make_exception_ptr(StreamOverflow("zov's events came faster than korvel took them"));
            } else {
                waitingBytes += weight(event);
                waiting.push_back(std::move(event));
            }
            wake = std::exchange(waiter, std::nullopt);
        }
        if (wake) wake->resolve();
        return true;
    }

    // Consumer side, under no lock: everything waiting, or none.
    std::optional<Batch> take() {
        std::lock_guard guard(lock);
        if (waiting.empty()) return std::nullopt;
        Batch batch = std::move(waiting);
        waiting = Batch();
        waitingBytes = 0;
        return batch;
    }

    // Pump side: the source ended (with an error: failed).
    void end(std::exception_ptr failure) {
        std::optional<Completion<void>> wake;
        {
            std::lock_guard guard(lock);
            if (ended) return;
            ended = true;
            error = failure;
            wake = std::exchange(waiter, std::nullopt);
        }
        if (wake) wake->resolve();
    }
};

namespace {

Task<void> pump(std::shared_ptr<EventStream> source, std::shared_ptr<EventBatches::Inbox> inbox) {
    try {
        while (auto event = co_await source->next()) {
            if (!inbox->put(std::move(*event))) break;
        }
        inbox->end(nullptr);
    } catch (const Cancelled&) {
        inbox->end(std::make_exception_ptr(Cancelled()));
    } catch (...) {
        inbox->end(std::current_exception());
    }
    source->cancel();  // after an overflow, or when the source is done: nothing more is read
}

// Resolves once there is a batch to take or the inbox has ended.
Async<void> signal(std::shared_ptr<EventBatches::Inbox> inbox, std::function<void()> stop) {
    return Async<void>([inbox, stop](Completion<void> done, Executor&) -> Async<void>::Abort {
        {
            std::lock_guard guard(inbox->lock);
            if (inbox->waiting.empty() && !inbox->ended) {
                inbox->waiter = done;
                return stop;
            }
        }
        done.resolve();
        return stop;  // called only when the consumer's cancellation ended the wait
    });
}

// Takes the waiting batch on `decoder` and decodes the events that have a decoder there;
// resolves with the batch (empty when another take came first). A failed decoding stays
// with its event, so the consumer meets it where the event stands.
Async<Batch> takeDecoded(std::shared_ptr<EventBatches::Inbox> inbox, Executor& decoder,
                         std::shared_ptr<const EventDecoders> decoders, std::function<bool(const Event&)> unread) {
    return Async<Batch>([inbox, &decoder, decoders, unread](Completion<Batch> done, Executor&) -> Async<Batch>::Abort {
        decoder.door()->post([inbox, decoders, unread, done] {
            if (done.finished()) return;  // the consumer stopped waiting
            Batch batch = inbox->take().value_or(Batch());
            for (Event& event : batch) {
                auto row = decoders->find(event.name);
                if (row == decoders->end() || (unread && unread(event))) continue;
                try {
                    event.decoded = std::make_shared<std::any>(row->second(event.data));
                } catch (...) {
                    event.decoded = std::make_shared<std::any>(std::current_exception());
                }
            }
            done.resolve(std::move(batch));
        });
        return {};
    });
}

}  // namespace

void EventBatches::decodeOn(Executor& decoder, EventDecoders decoders, LeftUnread unread) {
    decoder_ = &decoder;
    unread_ = std::move(unread);
    decoders_ = std::make_shared<const EventDecoders>(std::move(decoders));
}

EventBatches::EventBatches(std::shared_ptr<EventStream> source, std::set<std::string> latest, Executor& pumpExecutor,
                           std::size_t maxWaitingBytes)
    : inbox_(std::make_shared<Inbox>()), source_(std::move(source)) {
    inbox_->latest = std::move(latest);
    inbox_->maxWaitingBytes = maxWaitingBytes;
    pump_ = spawn(pumpExecutor, pump(source_, inbox_));
}

EventBatches::~EventBatches() { cancel(); }

void EventBatches::cancel() {
    pump_.cancel();
    source_->cancel();
}

Task<std::optional<Batch>> EventBatches::next() {
    auto inbox = inbox_;
    auto source = source_;
    auto pumpJob = pump_;
    for (;;) {
        bool ready = false;
        {
            std::lock_guard guard(inbox->lock);
            ready = !inbox->waiting.empty();
        }
        if (ready && decoder_) {
            Async<Batch> taking =
                takeDecoded(inbox, *decoder_, decoders_, unread_ ? unread_() : std::function<bool(const Event&)>());
            Batch batch = co_await taking;
            if (!batch.empty()) co_return batch;
            continue;
        }
        if (ready) {
            if (auto batch = inbox->take()) co_return std::move(*batch);
        }
        {
            std::lock_guard guard(inbox->lock);
            if (!inbox->waiting.empty()) continue;
            if (inbox->ended) {
                if (inbox->error) std::rethrow_exception(inbox->error);
                co_return std::nullopt;
            }
        }
        // Built before the await: g++ 12 destroys an argument of a call inside a
        // `co_await` expression twice, which released the pump's job once too often.
        Async<void> waiting = signal(inbox, [pumpJob, source] {
            pumpJob.cancel();
            source->cancel();
        });
        co_await waiting;
    }
}

Batch EventBatches::waiting() const {
    std::lock_guard guard(inbox_->lock);
    return inbox_->waiting;
}

}  // namespace korvel::app
