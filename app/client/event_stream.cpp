/*
 * Carries bytes from an HTTP reply to one consumer: a LineSplitter cuts them into lines, the Feed
 * made in start turns lines into events, and push hands each event to the waiting next or queues
 * it. Queued events go out before next reports an end or an error, so what was read before the end
 * still arrives. The feeding thread and the consumer share their state under lock_, and the first
 * end recorded in ended_ and error_ stands. The stop function is called with lock_ released.
 */
#include "app/client/event_stream.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "app/client/http.h"
#include "app/client/network.h"
#include "app/client/signed_decimal.h"

namespace korvel::app {
namespace {

// An event's weight against the queue's bound: its bytes and a little for the record.
std::size_t weight(const Event& e) { return e.name.size() + e.data.size() + 64; }

}  // namespace

// The lines "event: state", "id: 7", "data: {}" give one event (state, {}, 7) at the third line; a
// "data: x" right after gives (message, x, no id), because the exchanges put the defaults back.
std::optional<Event> EventParser::line(std::string_view text) {
    if (text.starts_with("event: ")) {
        name_ = std::string(text.substr(7));
        return std::nullopt;
    }
    if (text.starts_with("id: ")) {
        id_ = signedDecimal(text.substr(4));
        return std::nullopt;
    }
    if (text.starts_with("data: ")) {
        Event event{std::exchange(name_, "message"), std::string(text.substr(6)), std::exchange(id_, std::nullopt), nullptr, std::nullopt};
        return event;
    }
    return std::nullopt;
}

// partial_ outlives the call, so a line may span chunks. After "a\r" afterCR_ is set, so a next
// chunk "\nb\n" skips its first byte and yields only "b"; without the flag an empty line would
// come between them. Bytes after the last line end wait in partial_ until a line end follows.
void LineSplitter::feed(std::string_view bytes, const std::function<void(std::string_view)>& out) {
    for (char c : bytes) {
        if (c == '\n' && afterCR_) {
            afterCR_ = false;
            continue;
        }
        afterCR_ = c == '\r';
        if (c == '\n' || c == '\r') {
            out(partial_);
            partial_.clear();
            continue;
        }
        // Tested before the append: a line of exactly max_ bytes passes, and one more byte throws.
        // The buffer's memory is given back first.
        if (partial_.size() >= max_) {
            partial_.clear();
            partial_.shrink_to_fit();
            throw StreamOverflow("zov sent an event line longer than its frame limit");
        }
        partial_.push_back(c);
    }
}

EventStream::~EventStream() { stopSource(); }

// The stream must already be owned by a shared_ptr: otherwise weak_from_this is empty and each
// event is dropped. The feed's pointer is weak so that a source holding the feed does not keep the
// stream alive.
void EventStream::start(const QUrl& url, const EventLines& source) {
    struct Feed final : LineFeed {
        std::weak_ptr<EventStream> stream;
        EventParser parser;
        void line(std::string_view text) override {
            if (auto event = parser.line(text))
                if (auto s = stream.lock()) s->push(std::move(*event));
        }
        void end() override {
            if (auto s = stream.lock()) s->finish();
        }
        void fail(std::exception_ptr error) override {
            if (auto s = stream.lock()) s->finish(std::move(error));
        }
    };
    auto feed = std::make_shared<Feed>();
    feed->stream = weak_from_this();
    auto stop = source(url, feed);
    bool stopNow = false;
    {
        // A cancel or an overflow can come before the source has returned its stop function.
        // stopSource then finds stop_ empty and leaves only stopped_ behind, so the function is
        // called here instead of being kept.
        std::lock_guard guard(lock_);
        if (stopped_)
            stopNow = true;
        else
            stop_ = stop;
    }
    if (stopNow && stop) stop();
}

void EventStream::push(Event event) {
    std::optional<Completion<std::optional<Event>>> waiter;
    {
        std::lock_guard guard(lock_);
        if (ended_) return;
        // A waiter is stored only while the queue is empty, so handing the event over directly
        // keeps the order; it does not count against the byte bound.
        if (waiter_) {
            waiter = std::exchange(waiter_, std::nullopt);
        } else if (queuedBytes_ + weight(event) > limits_.maxQueuedBytes) {
            // Dropped whole: the consumer reads everything again, so nothing is lost.
            queue_.clear();
            queue_.shrink_to_fit();
            queuedBytes_ = 0;
            ended_ = true;
            error_ = std::make_exception_ptr(StreamOverflow("zov's events came faster than korvel took them"));
        } else {
            queuedBytes_ += weight(event);
            highWater_ = std::max(highWater_, queuedBytes_);
            queue_.push_back(std::move(event));
        }
    }
    if (waiter) waiter->resolve(std::move(event));
    // After an overflow the source is told to stop, outside the block above because ended and
    // stopSource take lock_ themselves.
    if (ended()) stopSource();
}

bool EventStream::ended() const {
    std::lock_guard guard(lock_);
    return ended_;
}

void EventStream::finish(std::exception_ptr error) {
    std::optional<Completion<std::optional<Event>>> waiter;
    {
        std::lock_guard guard(lock_);
        if (ended_) return;
        ended_ = true;
        error_ = error;
        // With events still queued the end is only recorded; next reports it once they are taken.
        if (queue_.empty()) waiter = std::exchange(waiter_, std::nullopt);
    }
    if (waiter) {
        if (error)
            waiter->fail(error);
        else
            waiter->resolve(std::nullopt);
    }
}

Async<std::optional<Event>> EventStream::next() {
    auto self = shared_from_this();
    return Async<std::optional<Event>>([self](Completion<std::optional<Event>> done,
                                              Executor&) -> Async<std::optional<Event>>::Abort {
        // Runs only when the consumer's cancellation ended the wait, whichever way it went.
        auto stop = [self] { self->cancel(); };
        {
            std::lock_guard guard(self->lock_);
            if (!self->queue_.empty()) {
                Event event = std::move(self->queue_.front());
                self->queue_.pop_front();
                self->queuedBytes_ -= weight(event);
                done.resolve(std::move(event));
                return stop;
            }
            if (!self->ended_) {
                self->waiter_ = done;
                return stop;
            }
        }
        // Read without lock_: once ended_ is set, nothing writes error_ again.
        if (self->error_)
            done.fail(self->error_);
        else
            done.resolve(std::nullopt);
        return stop;
    });
}

// Events already queued stay for next, which reports Cancelled after them; a stream that had ended
// before keeps its own outcome.
void EventStream::cancel() {
    std::optional<Completion<std::optional<Event>>> waiter;
    {
        std::lock_guard guard(lock_);
        waiter = std::exchange(waiter_, std::nullopt);
        if (!ended_) {
            ended_ = true;
            error_ = std::make_exception_ptr(Cancelled());
        }
    }
    if (waiter) waiter->fail(std::make_exception_ptr(Cancelled()));
    stopSource();
}

// Taking stop_ out under the lock makes a stored function run once, even when cancel and the
// destructor both come here.
void EventStream::stopSource() {
    std::function<void()> stop;
    {
        std::lock_guard guard(lock_);
        stopped_ = true;
        stop = std::exchange(stop_, nullptr);
    }
    if (stop) stop();
}

std::size_t EventStream::queuedHighWater() const {
    std::lock_guard guard(lock_);
    return highWater_;
}

EventLines httpEventLines(StreamLimits limits) {
    return [limits](const QUrl& url, std::shared_ptr<LineFeed> feed) -> std::function<void()> {
        auto network = Network::streams();
        // Each stream has a manager of its own on the streams' thread: dropping it is what
        // surely closes the connection (an aborted reply's connection can stay open in a
        // shared manager's cache until the daemon next writes).
        struct Live {
            QNetworkAccessManager* manager = nullptr;
            QNetworkReply* reply = nullptr;
            bool stopped = false;
            void close() {
                if (reply) reply->abort();
                reply = nullptr;
                // Deferred, because close can run inside a handler of the reply, and the reply is
                // deleted together with its manager.
                if (manager) manager->deleteLater();
                manager = nullptr;
            }
        };
        auto live = std::make_shared<Live>();  // only touched on the streams' thread
        network->run([url, feed, live, limits](QNetworkAccessManager&) {
            if (live->stopped) return;
            live->manager = Network::streamManager();
            QNetworkRequest request(url);
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
            request.setTransferTimeout(0);  // a stream may stay quiet; the daemon sends keep-alives
            QNetworkReply* reply = live->manager->get(request);
            // Qt keeps no more than this unread; the handler below drains it at once.
            reply->setReadBufferSize(1 << 20);
            live->reply = reply;
            auto splitter = std::make_shared<LineSplitter>(limits.maxLineBytes);
            auto lines = [splitter, feed, live](const QByteArray& bytes) {
                try {
                    splitter->feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                                   [&](std::string_view line) { feed->line(line); });
                    return true;
                } catch (const StreamOverflow&) {
                    // Set before close, whose abort makes the reply emit finished: that handler
                    // must return early and not report a second end.
                    live->stopped = true;
                    feed->fail(std::current_exception());
                    live->close();
                    return false;
                }
            };
            QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, live, lines] {
                if (!live->stopped) lines(reply->readAll());
            });
            QObject::connect(reply, &QNetworkReply::finished, reply, [reply, feed, live, lines] {
                if (live->stopped) return;
                live->stopped = true;
                if (!lines(reply->readAll())) return;
                // A 404 with a body has a status and none of the errors below, so it ends the
                // stream normally; a refused connection has no status and fails it, as does a
                // connection the daemon drops midway.
                bool httpReply = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
                auto error = reply->error();
                // A reply whose status is an error still ends cleanly once its body is read.
                bool broken = !httpReply || error == QNetworkReply::RemoteHostClosedError ||
                              error == QNetworkReply::TimeoutError || error == QNetworkReply::OperationCanceledError ||
                              error == QNetworkReply::UnknownNetworkError;
                std::string why = reply->errorString().toStdString();
                // The reply has finished, so close must only drop the manager, not abort.
                live->reply = nullptr;
                live->close();
                if (broken)
                    feed->fail(std::make_exception_ptr(TransportError(why)));
                else
                    feed->end();
            });
        });
        // Runs on the caller's thread, so it only posts the closing to the thread that owns live.
        return [network, live] {
            network->run([live](QNetworkAccessManager&) {
                live->stopped = true;
                live->close();
            });
        };
    };
}

}  // namespace korvel::app
