#pragma once
// The route table of the JSON interface: each route a row of method, path pattern and
// handler. A pattern is a path whose segments are fixed text or "{name}", which matches
// any one segment; where several rows match, the one with a fixed segment at the first
// place they differ wins, so "/presets/draft" beats "/presets/{id}". A first segment
// can also be given to a prefix handler, tried for any method and any rest when no row
// matched. Everything else is refused 404 "no route METHOD PATH".

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "zov/reply.h"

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
    void add(std::string method, std::string_view pattern, Handler handler);
    void add_prefix(std::string first_segment, Handler handler);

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
    std::vector<Route> routes_;
    std::vector<Prefix> prefixes_;
};

// The path without its leading and trailing slashes, cut at every slash; empty
// segments stay ("a//b" gives a, "", b) and "/" gives one empty segment.
std::vector<std::string_view> split_segments(std::string_view path);

// "/" followed by the path without every leading and trailing slash.
std::string normalise_path(std::string_view path);

}  // namespace zov
