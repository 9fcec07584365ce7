#pragma once
// The one road from the application to the daemon's local interface.
//
// `revisioned` sends one request and answers the decoded reply with the daemon's state
// revision (the "Korvel-Revision" header). Writes (every method but "GET") pass the
// engine hold; any reply but status 200 is a `ZovError`; there is no retry. Every read
// reply's revision is also taken by `seen`.
// `events` and `stream` follow the daemon's server-sent event streams.
//
// A client is a value: copies share the transport, the hold and the stream source.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <QUrl>

#include "app/client/engine_hold.h"
#include "app/client/event_batches.h"
#include "app/client/event_stream.h"
#include "app/client/http.h"
#include "app/client/seen_revision.h"
#include "app/client/zov_error.h"
#include "app/json/coding.h"

namespace korvel::app {

// The body type of a request without a body: sent with no body and no Content-Type.
struct NoBody {};

// A reply that reads nothing; still one JSON value in the body.
struct EmptyReply {};

template <class Reply>
struct Revisioned {
    Reply reply;
    std::optional<std::int64_t> revision;
};

// "Korvel-Revision" read by `signedDecimal`; none when the header is missing.
std::optional<std::int64_t> parseRevision(const std::optional<std::string>& value);

class ZovClient {
public:
    // The daemon's origin: plain HTTP on the IPv4 loopback, port 7531.
    static QUrl defaultBase();

    ZovClient();

    // Where the daemon listens (tests start one on a port of its own).
    QUrl base;
    Transport transport;
    std::optional<std::chrono::milliseconds> timeout;
    // Replaces the network as the source of every stream's lines (tests).
    EventLines eventLines;
    std::shared_ptr<EngineHold> hold;
    // The highest revision any reply carried; shared by every copy, like the hold.
    std::shared_ptr<SeenRevision> seen;

    // The path resolved against `base`; none when it does not form a URL or the result
    // leaves the daemon's origin (scheme, host and port).
    std::optional<QUrl> url(const std::string& path) const;

    template <class Reply, class Body = NoBody>
    Task<Revisioned<Reply>> revisioned(std::string method, std::string path, std::optional<Body> body = std::nullopt) const;
    // A GET whose reply is decoded on `decoder`, a thread of its own, while the caller's
    // is free (a reply of megabytes takes longer to read than a frame lasts).
    template <class Reply>
    Task<Revisioned<Reply>> readOn(Executor& decoder, std::string path) const {
        return readOn<Reply>(decoder, std::move(path), [](const std::string& text) { return json::decode<Reply>(text); });
    }
    // The same, with `read` turning the reply's text into the value on `decoder`.
    template <class Reply>
    Task<Revisioned<Reply>> readOn(Executor& decoder, std::string path,
                                   std::function<Reply(const std::string&)> read) const;

    // Opens the event stream of a daemon path; reading starts at once. A path off the
    // daemon's origin logs "korvel: an event stream off zov's origin was not opened" and
    // gives a stream that has already ended.
    std::shared_ptr<EventStream> events(const std::string& path, StreamLimits limits = {}) const;
    // The same, for consumers that take no id (the id is dropped by them).
    std::shared_ptr<EventStream> stream(const std::string& path, StreamLimits limits = {}) const {
        return events(path, limits);
    }

private:
    // Counts a write from the gate to the end of its exchange.
    struct WriteSlot {
        std::shared_ptr<EngineHold> hold;
        bool counted = false;
        ~WriteSlot() {
            if (counted) hold->endWrite();
        }
    };
    HttpRequest build(const std::string& method, const QUrl& url, std::optional<std::string> body) const;
};

template <class Reply, class Body>
Task<Revisioned<Reply>> ZovClient::revisioned(std::string method, std::string path, std::optional<Body> body) const {
    auto target = url(path);
    if (!target) throw UnsupportedUrl();
    std::optional<std::string> text;
    if constexpr (!std::is_same_v<Body, NoBody>) {
        if (body) text = json::encode(*body);  // a writer's error is thrown before anything is counted
    }
    HttpRequest request = build(method, *target, std::move(text));
    // Copies: the client may be gone when the exchange ends.
    Transport send = transport;
    WriteSlot slot{hold};
    if (method != "GET") {
        hold->beginWrite();
        slot.counted = true;
    }
    HttpExchange exchange = co_await send(std::move(request));
    if (!exchange.response.isHttp || exchange.response.status != 200)
        throw ZovError::reply(exchange.response.isHttp ? exchange.response.status : 0, exchange.body);
    auto revision = parseRevision(headerValue(exchange.response.headers, "Korvel-Revision"));
    Reply reply = json::decode<Reply>(exchange.body);
    if (revision && seen) seen->take(*revision);
    co_return Revisioned<Reply>{std::move(reply), revision};
}

template <class Reply>
Task<Revisioned<Reply>> ZovClient::readOn(Executor& decoder, std::string path,
                                          std::function<Reply(const std::string&)> read) const {
    auto target = url(path);
    if (!target) throw UnsupportedUrl();
    HttpRequest request = build("GET", *target, std::nullopt);
    Transport send = transport;
    HttpExchange exchange = co_await send(std::move(request));
    if (!exchange.response.isHttp || exchange.response.status != 200)
        throw ZovError::reply(exchange.response.isHttp ? exchange.response.status : 0, exchange.body);
    auto revision = parseRevision(headerValue(exchange.response.headers, "Korvel-Revision"));
    auto body = std::make_shared<std::string>(std::move(exchange.body));
    Async<Reply> decoding([&decoder, body, read](Completion<Reply> done, Executor&) -> typename Async<Reply>::Abort {
        decoder.door()->post([body, done, read] {
            if (done.finished()) return;
            try {
                done.resolve(read(*body));
            } catch (...) {
                done.fail(std::current_exception());
            }
        });
        return {};
    });
    Reply reply = co_await decoding;
    co_return Revisioned<Reply>{std::move(reply), revision};
}

}  // namespace korvel::app

template <>
struct korvel::app::json::Coding<korvel::app::EmptyReply> {
    static EmptyReply read(const Value&, const Path&) { return {}; }
    static Value write(const EmptyReply&, const Path&) { return Value::object(); }
};
template <>
struct korvel::app::json::Coding<korvel::app::NoBody> {
    static NoBody read(const Value&, const Path&) { return {}; }
    static Value write(const NoBody&, const Path&) { return Value::object(); }
};
