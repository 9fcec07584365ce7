#pragma once
// One request of the daemon's HTTP/JSON interface, whichever listener it came through.
// A request moves between threads but is owned by one at a time; it ends answered once
// (`respond`), taken over by a long-lived stream (`take_over`), or dropped, which
// closes its connection without an answer.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zov/http/frame.h"

namespace zov::request {

struct Header {
    std::string name;
    std::string value;
};

struct Reply {
    std::uint16_t status = 200;
    std::vector<Header> headers;
    std::optional<std::string> body;  // none: no body at all
};

// The body as read: the bytes, or the text of the error that ended the read.
struct BodyRead {
    std::string bytes;
    std::optional<std::string> error;
};

// What became of bytes offered to a stream.
enum class Offer {
    taken,    // all of them are on their way
    dropped,  // none: the client is still behind on what it was handed before
    gone,     // the client has left, or took nothing for as long as a write waits
};

// A connection taken over by a stream: the stream writes the response head and its
// frames itself. Dropping it closes the connection.
class Stream {
public:
    virtual ~Stream() = default;
    // Writes all of `bytes`; false when the client has gone.
    virtual bool write(std::string_view bytes) = 0;
    // Writes every piece of `frame` in order; false when the client has gone.
    virtual bool write(const Frame& frame);
    // Hands over all of `bytes` or none of them, without waiting: one thread can feed
    // many streams, and a client that reads slowly loses frames rather than hold up the
    // others. What the client has not read yet stays bounded: at most one offer's worth
    // beyond what the connection buffers. An empty offer only moves on what waits.
    virtual Offer offer(std::string_view bytes) = 0;
    // Whether the client is known to have gone, found without writing. A stream that
    // waits between frames asks this now and then, so that a client that left gives
    // back its connection and memory at once rather than at the next write.
    virtual bool gone() { return false; }
    // Whether bytes an offer took still wait for room in the connection (an empty offer
    // moves them on).
    virtual bool behind() const { return false; }
    // The connection's descriptor, which polls POLLRDHUP or POLLHUP once the client has
    // gone, for a writer that sleeps between frames; -1 when the stream has none.
    virtual int hangup_fd() { return -1; }
};

// What a listener provides behind a request.
class Channel {
public:
    virtual ~Channel() = default;
    // Reads at most `max_bytes` of the body; called at most once.
    virtual BodyRead read_body(std::size_t max_bytes) = 0;
    // Sends the answer; false when it could not be sent.
    virtual bool respond(Reply reply) = 0;
    // Takes the connection over for a stream; none when it has gone.
    virtual std::unique_ptr<Stream> take_over() = 0;
    // Whether the connection is encrypted (a phone's HTTPS connection).
    virtual bool secure() const { return false; }
};

class Request {
public:
    Request(std::string method, std::string target, std::vector<Header> headers, unsigned version,
            std::unique_ptr<Channel> channel);
    Request(Request&&) noexcept = default;
    Request& operator=(Request&&) noexcept = default;

    // GET, POST, ... as sent (the standard names in upper case).
    const std::string& method() const { return method_; }
    // Path and query as sent.
    const std::string& target() const { return target_; }
    const std::vector<Header>& headers() const { return headers_; }
    // HTTP version times ten: 11 for HTTP/1.1.
    unsigned version() const { return version_; }
    bool secure() const { return channel_ && channel_->secure(); }

    // The value of the first header of that name (compared ignoring ASCII case).
    const std::string* header(std::string_view name) const;

    // Reads at most `max_bytes` of the body. A client waiting for a go-ahead gets its
    // interim 100 answer first. A second read yields nothing more.
    BodyRead read_body(std::size_t max_bytes);

    // Answers the request; false when the answer could not be handed to the client.
    bool respond(Reply reply) &&;

    // Takes the connection over for a stream.
    std::unique_ptr<Stream> take_over() &&;

private:
    std::string method_;
    std::string target_;
    std::vector<Header> headers_;
    unsigned version_ = 11;
    std::unique_ptr<Channel> channel_;
    bool body_read_ = false;
};

// ASCII case-insensitive equality of header names.
bool same_name(std::string_view a, std::string_view b);

}  // namespace zov::request
