#pragma once
// The route table of the JSON interface: each route a row of method, path pattern and
// handler. A pattern is a path whose segments are fixed text or "{name}", which matches
// any one segment, an empty one included; where several rows match, the one with a
// fixed segment at the first place they differ wins, so "/presets/draft" beats
// "/presets/{id}". Segments are compared byte for byte, undecoded.
//
// Matching runs in this order:
// 1. A first segment kept for the local application (`local_only`): a phone's request
//    is refused whatever its method and rest; otherwise the rows under it answer, and
//    anything else there is 404 "no route METHOD /first/rest" (so POST /first alone
//    reads ".../first/" with a trailing slash).
// 2. The rows, which only GET, POST and DELETE have.
// 3. A prefix handler for the first segment (`add_prefix`), for any method and rest.
// 4. 404 "no route METHOD PATH".

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "zov/http/reply.h"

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

class Router {
public:
    // `method` is GET, POST or DELETE; any other throws std::logic_error (start-up only).
    void add(std::string method, std::string_view pattern, Handler handler);
    void add_prefix(std::string first_segment, Handler handler);
    // Paths under `first_segment` are the local application's: a phone's request for
    // any of them is refused with `phone_refusal`.
    void local_only(std::string first_segment, StatusText phone_refusal);

    // Reads `FROM_PHONE` for the local-only paths. The thread that serves the request.
    Routed handle(std::string_view method, std::string_view path, std::string_view query,
                  std::string_view body) const;

private:
    struct Route {
        std::string method;
        std::vector<std::string> segments;  // "{}" for a parameter
        Handler handler;
    };
    struct Prefix {
        std::string first;
        Handler handler;
    };
    struct LocalOnly {
        std::string first;
        StatusText phone_refusal;
    };
    const Route* match(const Call& call) const;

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
