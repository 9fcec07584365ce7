/*
 * Carries replies and event streams from worker and feed threads to the listener thread. A reply
 * is posted to the loop, which alone fills the request's slot and wakes its writer; an exchange
 * destroyed unanswered posts an empty slot instead. Taking over a stream reserves its places
 * first, then sends a head tied to a queue. Text is cut into HTTP chunks and queued under the
 * queue's lock while a byte backlog bounds it, and notifications from many queues are gathered
 * into one posted wake-up.
 */
#include "zov/remote/listener_exchange.h"

#include <cstring>
#include <exception>
#include <thread>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/chunk_encode.hpp>

#include "base/json.h"

namespace zov::remote_http {
namespace {

std::string json_error(std::string_view sentence) {
    return korvel::json::write(korvel::json::Value{{"error", std::string(sentence)}});
}

// Control characters, space, non-ASCII bytes and separators are refused, so "X-A:b" fails on its
// colon. The range test must come first: `strchr` would also match a NUL, at the end of its list.
bool valid_field_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f || std::strchr("\"(),/:;<=>?@[\\]{}", c)) return false;
    }
    return true;
}

// CR and LF are refused, so a value cannot begin another header line. Tab, bytes from 0x80 up and
// an empty value pass.
bool valid_field_value(std::string_view value) {
    for (char c : value) {
        unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7f) return false;
    }
    return true;
}

// The sending side of a phone's event stream; the feed's thread writes to it.
class Stream final : public request::Stream {
public:
    Stream(std::shared_ptr<StreamQueue> queue, std::shared_ptr<Conn> conn, std::uint64_t limit, std::chrono::nanoseconds wait)
        : queue_(std::move(queue)), conn_(std::move(conn)), limit_(limit), wait_(wait) {}
    ~Stream() override {
        {
            // The end is marked under the same lock that `take` holds while it swaps the pieces
            // out, so the writer never sees the end without the pieces queued before it.
            std::lock_guard guard(queue_->lock);
            queue_->sender_done = true;
        }
        queue_->notify();
    }

    using request::Stream::write;
    bool write(std::string_view bytes) override {
        bytes = past_head(bytes);
        if (bytes.empty()) return !failed_;
        return send(bytes);
    }

    // Never waits for room: a frame is queued with all its pieces or not at all, so a dropped
    // offer leaves no half frame behind.
    request::Offer offer(std::string_view bytes) override {
        bytes = past_head(bytes);
        if (failed_) return request::Offer::gone;
        static const std::vector<Piece> none;
        // Both branches are const lvalues, so this binds to the thread's kept list without copying
        // it.
        const std::vector<Piece>& pieces = bytes.empty() ? none : chunked_pieces(bytes, limit_);
        std::uint64_t size = 0;
        for (const Piece& piece : pieces) size += piece.bytes;
        {
            std::lock_guard guard(queue_->lock);
            if (queue_->receiver_gone) {
                fail();
                return request::Offer::gone;
            }
            if (pieces.empty()) return request::Offer::taken;
            const std::uint64_t backlog = queue_->backlog.load();
            // An empty backlog takes a frame of any size, or one cut into pieces that together
            // exceed the limit could never go out. With a limit of 262144, a 70000-byte frame is
            // dropped at a backlog of 200000, while a 300000-byte one is taken at 0.
            if (backlog + size > limit_ && backlog > 0) {
                // Behind for as long as a write would wait: the phone is let go.
                const auto now = Clock::now();
                // Only the first refused offer starts the clock, and one that fits clears it. With
                // a wait of 10s, offers refused up to then are dropped; the next one refused ends
                // the stream.
                if (!behind_since_) behind_since_ = now;
                if (now - *behind_since_ < wait_) return request::Offer::dropped;
            } else {
                behind_since_.reset();
                queue_->backlog.fetch_add(size);
                queue_->pieces.insert(queue_->pieces.end(), pieces.begin(), pieces.end());
            }
        }
        // Still set here only when the wait has run out. The connection is closed after the
        // queue's lock is released.
        if (behind_since_) {
            conn_->close();
            fail();
            return request::Offer::gone;
        }
        queue_->notify();
        return request::Offer::taken;
    }

    // Blocks the calling thread until every piece is queued. One deadline covers the whole text,
    // and pieces queued before a failure stay queued.
    bool send(std::string_view text) {
        if (failed_) return false;
        const auto deadline = Clock::now() + wait_;
        const std::vector<Piece> pieces = chunked_pieces(text, limit_);
        for (const Piece& piece : pieces) {
            while (true) {
                {
                    std::lock_guard guard(queue_->lock);
                    if (queue_->receiver_gone) return fail();
                    if (queue_->backlog.load() + piece.bytes <= limit_) {
                        queue_->backlog.fetch_add(piece.bytes);
                        queue_->pieces.push_back(piece);
                        break;
                    }
                }
                if (Clock::now() >= deadline) {
                    conn_->close();
                    return fail();
                }
                // `take` lowers the backlog without signalling writers, so room is polled for,
                // with the lock released so that the listener can drain the queue.
                std::this_thread::sleep_for(5ms);
            }
            // Notifying after each piece lets the listener drain while the next piece waits; a
            // text larger than the limit depends on it.
            queue_->notify();
        }
        return true;
    }

private:
    // The daemon's streams write a raw response head first, for the local server's
    // connections; the exchange has sent the phone's head already.
    std::string_view past_head(std::string_view bytes) {
        // Only the first call is examined, so the head must arrive whole in it. "HTTP/1.1 200 OK",
        // a blank line and "data: x" leave "data: x".
        if (head_seen_) return bytes;
        head_seen_ = true;
        if (bytes.substr(0, 9) != "HTTP/1.1 ") return bytes;
        const std::size_t end = bytes.find("\r\n\r\n");
        return end == std::string_view::npos ? std::string_view() : bytes.substr(end + 4);
    }
    bool fail() {
        failed_ = true;
        return false;
    }
    std::shared_ptr<StreamQueue> queue_;
    std::shared_ptr<Conn> conn_;
    const std::uint64_t limit_;
    const std::chrono::nanoseconds wait_;
    bool head_seen_ = false;
    bool failed_ = false;
    std::optional<Clock::time_point> behind_since_;  // since when offers find no room
};

// Wakes the writers of the streams on the listener's ready list. The listener thread.
void wake_ready(Shared& shared) {
    std::vector<std::shared_ptr<StreamQueue>> woken;
    {
        std::lock_guard guard(shared.ready_lock);
        woken.swap(shared.ready);
        shared.ready_posted = false;
        // Cleared under the lock and before the wake-ups, so a notification arriving meanwhile
        // lists its queue again and posts a new turn.
        for (const auto& queue : woken) queue->readied = false;
    }
    for (const auto& queue : woken)
        if (queue->wake) queue->wake();
}

}  // namespace

void StreamQueue::notify() {
    auto s = shared.lock();
    if (!s) return;
    bool post = false;
    {
        std::lock_guard guard(s->ready_lock);
        if (!readied) {
            readied = true;
            s->ready.push_back(shared_from_this());
        }
        // Only the first notification since the last turn posts: thirty streams fed together make
        // thirty list entries and one task.
        post = !std::exchange(s->ready_posted, true);
    }
    if (post && !s->post([weak = shared] {
            if (auto alive = weak.lock()) wake_ready(*alive);
        })) {
        // The post was refused, so the list and flags are undone; left set, they would keep later
        // notifications from posting.
        std::lock_guard guard(s->ready_lock);
        for (const auto& queue : s->ready) queue->readied = false;
        s->ready.clear();
        s->ready_posted = false;
    }
}

const std::vector<Piece>& chunked_pieces(std::string_view text, std::size_t limit) {
    // The text last cut on this thread and its pieces, kept while small: a feed offers
    // one frame to each of its streams in turn.
    constexpr std::size_t kKeptBytes = 64 * 1024;
    thread_local std::string last_text;
    thread_local std::size_t last_limit = 0;
    thread_local bool kept = false;  // whether `last` are the pieces of `last_text`
    thread_local std::vector<Piece> last;
    if (kept && limit == last_limit && text == last_text) return last;
    last.clear();
    for (const std::string& piece : stream_pieces(text, limit)) {
        if (piece.empty()) continue;  // an empty chunk would end the stream
        const auto framed = boost::beast::http::make_chunk(boost::asio::buffer(piece));
        // `make_chunk` only refers to the piece, which dies with the loop, so the framed bytes are
        // copied. Ten bytes become "a", CRLF, the ten bytes and CRLF: 15 on the wire, 10 in the
        // backlog.
        auto chunk = std::make_shared<std::string>(boost::asio::buffer_size(framed), '\0');
        boost::asio::buffer_copy(boost::asio::buffer(*chunk), framed);
        last.push_back(Piece{std::move(chunk), piece.size()});
    }
    // A large text is not kept for the next call: it is not looked for again.
    kept = text.size() <= kKeptBytes;
    if (kept) {
        last_text.assign(text);
        last_limit = limit;
    }
    return last;
}

Out error_out(std::uint16_t status, std::string_view sentence) {
    return Out{status, {{"Content-Type", "application/json"}}, json_error(sentence), nullptr, nullptr};
}

Exchange::~Exchange() {
    // The body's budget is given back whether or not the request was answered.
    if (body_permits_) shared_->body_budget.give(body_permits_);
    if (!answered_) {
        answered_ = true;
        // The task holds the slot, not this object, which is gone when it runs. An exception still
        // unwinding here tells a handler that threw from one that dropped the request.
        shared_->post([slot = slot_, failed = std::uncaught_exceptions() > 0] {
            if (slot->done) return;
            slot->done = true;
            slot->failed = failed;
            if (slot->wake) slot->wake();
        });
    }
}

bool Exchange::respond(request::Reply reply) {
    Out out;
    // A status that is not three digits becomes 500; an invalid header is left out while the rest
    // are sent.
    out.status = reply.status >= 100 && reply.status <= 999 ? reply.status : 500;
    for (request::Header& header : reply.headers)
        if (valid_field_name(header.name) && valid_field_value(header.value)) out.headers.push_back(std::move(header));
    if (reply.body) out.body = std::move(*reply.body);
    return send(std::move(out));
}

std::unique_ptr<request::Stream> Exchange::take_over() {
    // Every phone (every cookie) may hold only a few of the listener's streams, and
    // guests never the members' share of them.
    std::optional<std::string> phone = remote::cookie_hash(headers_, secure_);
    const bool guest = !member_;
    bool taken = false;
    {
        std::lock_guard guard(shared_->phone_lock);
        // Without a cookie hash the per-phone limit does not apply, only the guest share and the
        // total.
        auto it = phone ? shared_->phone_streams.find(*phone) : shared_->phone_streams.end();
        const bool phone_full = it != shared_->phone_streams.end() && it->second >= shared_->limits.streams_per_phone;
        // With 32 slots, 8 are kept for members and guests stop at 24.
        const std::uint64_t guest_cap = shared_->limits.stream_slots - shared_->limits.member_streams();
        const bool guests_full = guest && shared_->guest_streams >= guest_cap;
        // The slot is taken last, so a refusal by either limit has nothing to give back.
        if (!phone_full && !guests_full && shared_->stream_slots.take(1)) {
            taken = true;
            if (phone) ++shared_->phone_streams[*phone];
            if (guest) ++shared_->guest_streams;
        }
    }
    if (!taken) {
        respond_error(503, "too many phone streams open");
        return nullptr;
    }
    auto queue = std::make_shared<StreamQueue>();
    queue->shared = shared_;
    Out out;
    out.status = 200;
    out.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}, {"Connection", "close"}};
    out.stream = queue;
    // From here the hold owns the slot and the counts: if the send fails, destroying `out`
    // releases them.
    out.hold = std::make_shared<StreamHold>(shared_, conn_, phone, guest);
    if (!send(std::move(out))) return nullptr;
    return std::make_unique<Stream>(queue, conn_, shared_->limits.stream_backlog, shared_->limits.stream_send_timeout);
}

bool Exchange::send(Out out) {
    if (answered_) return false;
    // Set before the phone is checked, so an exchange gets one attempt and its destructor posts
    // nothing afterwards.
    answered_ = true;
    if (!slot_->receiver_alive.load()) return false;
    auto carried = std::make_shared<Out>(std::move(out));
    return shared_->post([slot = slot_, carried] {
        if (slot->done) return;
        slot->out = std::move(*carried);
        slot->done = true;
        if (slot->wake) slot->wake();
    });
}

}  // namespace zov::remote_http
