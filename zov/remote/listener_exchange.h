#pragma once
// A phone request's side of the listener: the reply on its way from the worker thread
// to the listener thread, the event stream a feed writes to, and the exchange the
// remote router answers through.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zov/http/request.h"
#include "zov/remote/access.h"
#include "zov/remote/listener_state.h"

namespace zov::remote_http {

// What one phone stream holds on the listener's side: its slot, its count on the
// connection and its count for the phone. Released with the reply body.
struct StreamHold {
    StreamHold(std::shared_ptr<Shared> s, std::shared_ptr<Conn> conn, std::optional<std::string> p, bool g)
        : shared(std::move(s)), count(std::move(conn), &Conn::streams), phone(std::move(p)), guest(g) {}
    StreamHold(const StreamHold&) = delete;
    StreamHold& operator=(const StreamHold&) = delete;
    std::shared_ptr<Shared> shared;
    Count count;
    std::optional<std::string> phone;
    bool guest;
    ~StreamHold() {
        shared->stream_slots.give(1);
        std::lock_guard guard(shared->phone_lock);
        if (guest && shared->guest_streams > 0) --shared->guest_streams;
        if (phone) {
            auto it = shared->phone_streams.find(*phone);
            if (it != shared->phone_streams.end() && --it->second == 0) shared->phone_streams.erase(it);
        }
    }
};

// One event of a stream as it goes on the wire: the HTTP chunk around it, made once
// and shared by every stream the same text is offered to at once.
struct Piece {
    std::shared_ptr<const std::string> chunk;  // "<size in hex>\r\n<event>\r\n"
    std::size_t bytes = 0;                     // the event's own, as the backlog counts it
};

// The pieces of one event stream, between the feed's thread and the listener thread.
struct StreamQueue : std::enable_shared_from_this<StreamQueue> {
    std::mutex lock;
    std::vector<Piece> pieces;       // guarded by lock
    bool sender_done = false;        // guarded by lock
    bool receiver_gone = false;      // guarded by lock
    std::atomic<std::uint64_t> backlog{0};
    std::function<void()> wake;  // listener thread only
    std::weak_ptr<Shared> shared;
    bool readied = false;        // guarded by the listener's ready lock: on its ready list

    // Wakes the listener thread's writer of this stream; the wake-ups of many streams
    // fed at once share one turn of the listener's loop.
    void notify();
    // Moves the pieces waiting into `into`, which must be empty (its room is kept for
    // the pieces that come next, so that a stream fed frame after frame allocates
    // nothing); true when the sender has ended the stream, so that no piece comes after
    // these. Under no lock.
    bool take(std::vector<Piece>& into) {
        bool done = false;
        {
            std::lock_guard guard(lock);
            into.swap(pieces);
            done = sender_done;
        }
        for (const Piece& piece : into) backlog.fetch_sub(piece.bytes);
        return done;
    }
};

// The pieces of `text` (as `stream_pieces` cuts it) with their chunks; the same text
// offered again at once, as to each of many streams, shares the chunks made for it.
// Kept by the calling thread until its next call.
const std::vector<Piece>& chunked_pieces(std::string_view text, std::size_t limit);

// A reply on its way to the listener thread.
struct Out {
    std::uint16_t status = 500;
    std::vector<request::Header> headers;
    std::string body;
    std::shared_ptr<StreamQueue> stream;  // an event stream instead of a body
    std::shared_ptr<StreamHold> hold;
};

struct ReplySlot {
    std::optional<Out> out;      // listener thread only
    bool done = false;           // listener thread only
    bool failed = false;         // listener thread only: the handler threw
    std::atomic<bool> receiver_alive{true};
    std::function<void()> wake;  // listener thread only
};

// A JSON error reply: {"error": sentence}.
Out error_out(std::uint16_t status, std::string_view sentence);

// The phone's side of the local interface's request record.
class Exchange final : public request::Channel {
public:
    Exchange(std::shared_ptr<Shared> shared, std::shared_ptr<Conn> conn, std::shared_ptr<ReplySlot> slot, bool secure,
             std::vector<request::Header> headers)
        : shared_(std::move(shared)), conn_(std::move(conn)), slot_(std::move(slot)), secure_(secure), headers_(std::move(headers)) {}
    // Answers 500 when nothing answered before (the handler dropped the request or threw).
    ~Exchange() override;

    void set_body(std::string body, std::uint64_t permits) {
        body_ = std::move(body);
        body_permits_ = permits;
    }

    request::BodyRead read_body(std::size_t max_bytes) override {
        request::BodyRead read;
        read.bytes = body_.substr(std::min(read_pos_, body_.size()), max_bytes);
        read_pos_ += read.bytes.size();
        return read;
    }

    bool respond(request::Reply reply) override;

    // Answers with the head of an event stream and gives the stream the feed writes
    // to; none when no slot is free (503) or the phone has gone.
    std::unique_ptr<request::Stream> take_over() override;

    bool secure() const override { return secure_; }
    // The gate admitted a member phone: its streams may use the members' share.
    void admitted(remote::AccessClass access) { member_ = access == remote::AccessClass::Member; }

    void respond_error(std::uint16_t status, std::string_view sentence) { send(error_out(status, sentence)); }

private:
    bool send(Out out);

    std::shared_ptr<Shared> shared_;
    std::shared_ptr<Conn> conn_;
    std::shared_ptr<ReplySlot> slot_;
    const bool secure_;
    const std::vector<request::Header> headers_;
    std::string body_;
    std::size_t read_pos_ = 0;
    std::uint64_t body_permits_ = 0;
    bool answered_ = false;
    bool member_ = false;  // set by `admitted`, before the request is dispatched
};

}  // namespace zov::remote_http
