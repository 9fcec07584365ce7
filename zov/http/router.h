#pragma once
// The router of the daemon's interface: each route a row of method, path pattern, kind
// and handler (the rows themselves are in routes/table.cpp). A pattern is a path whose
// segments are fixed text, "{name}", which matches any one segment, an empty one
// included, or, as the last segment only, "{name...}", which matches the rest of the
// path: one segment or more, slashes included. Where several rows match, the one with
// a fixed segment at the first place they differ wins, so "/presets/draft" beats
// "/presets/{id}", and a one-segment parameter beats a rest. Segments are compared
// byte for byte, undecoded.
//
// Matching runs in this order:
// 1. A first segment kept for the local application (`local_only`): a phone's request
//    is refused whatever its method and rest; otherwise the rows under it answer, and
//    anything else there is 404 "no route METHOD /first/rest" (so POST /first alone
//    reads ".../first/" with a trailing slash).
// 2. The rows, which only GET, POST and DELETE have.
// 3. A prefix handler for the first segment (`add_prefix`), for any method and rest.
// 4. 404 "no route METHOD PATH".

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zov/http/reply.h"
#include "zov/http/request.h"

namespace zov {

// One request as a route sees it.
struct Call {
    std::string_view method;
    std::string_view path;   // normalised: "/" and the path without outer slashes
    std::string_view query;  // raw, after the first "?"
    std::string_view body;
    std::vector<std::string_view> segments;
    std::vector<std::string_view> params;  // the segments that matched "{...}", in order
};

using Handler = std::function<Routed(const Call&)>;

// A request that a stream row takes over, with the caller: the calling phone's id,
// none for the local application.
struct StreamCall {
    request::Request request;
    std::string path;   // normalised
    std::string query;  // raw
    std::optional<std::string> caller;
    std::vector<std::string> params;  // the segments that matched "{...}", in order
};
using StreamHandler = std::function<void(StreamCall)>;

// How a row answers.
enum class RowKind {
    reply,     // a JSON answer made on the request loop (a GET's on the read lane
               // beside it: see Daemon::serve_requests)
    download,  // a JSON answer that waits on the network: made on a thread of its own
    stream,    // the handler takes the request over: an event stream, a page, a reply
               // other than JSON
};

// What a row does: its kind and its handler (`reply` for the JSON kinds, `stream` for
// a stream).
struct RowAction {
    RowKind kind = RowKind::reply;
    Handler reply;
    StreamHandler stream;
};
RowAction reply(Handler handler);
RowAction download(Handler handler);
RowAction stream(StreamHandler handler);

class Router {
public:
    // Not copied: a copy's rows would share the table its matches are remembered by.
    Router() = default;
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    // `method` is GET, POST or DELETE; any other throws std::logic_error, as does a
    // "{name...}" anywhere but last (start-up only).
    void add(std::string method, std::string_view pattern, RowAction action);
    void add(std::string method, std::string_view pattern, Handler handler);
    void add_prefix(std::string first_segment, Handler handler);
    // Paths under `first_segment` are the local application's: a phone's request for
    // any of them is refused with `phone_refusal`.
    void local_only(std::string first_segment, StatusText phone_refusal);

    // The row a request reaches, with the segments its parameters matched (a rest
    // parameter's segments joined by "/"); none when no row matches.
    struct Found {
        const RowAction* action;
        std::vector<std::string> params;
    };
    std::optional<Found> find(std::string_view method, std::string_view path) const;

    // Answers a request with the JSON rows (stream rows are for `find`'s caller). Reads
    // `FROM_PHONE` for the local-only paths. The thread that serves the request.
    Routed handle(std::string_view method, std::string_view path, std::string_view query,
                  std::string_view body) const;

private:
    struct Route {
        std::string method;
        std::vector<std::string> segments;  // "{}" for a parameter, "{...}" for a rest
        RowAction action;
    };
    struct Prefix {
        std::string first;
        Handler handler;
    };
    struct LocalOnly {
        std::string first;
        StatusText phone_refusal;
    };
    const Route* match(std::string_view method, const std::vector<std::string_view>& segments) const;
    // `match` for `path`, whose segments are `segments`, remembered per thread for the
    // last path: a request's row is looked up three times on its way (whether it is a
    // read, its kind, its answer), and a kept-alive client asks for the same path again
    // and again.
    const Route* matched(std::string_view method, std::string_view path,
                         const std::vector<std::string_view>& segments) const;

    // Unique among every router's tables, renewed by each `add`: what a remembered
    // match was made on.
    std::uint64_t table_ = 0;
    std::vector<Route> routes_;
    std::vector<Prefix> prefixes_;
    std::vector<LocalOnly> local_only_;
};

// The path without its leading and trailing slashes, cut at every slash; empty
// segments stay ("a//b" gives a, "", b) and "/" gives one empty segment.
std::vector<std::string_view> split_segments(std::string_view path);

// "/" followed by the path without every leading and trailing slash.
std::string normalise_path(std::string_view path);

}  // namespace zov
