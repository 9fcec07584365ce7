/*
 * Finds the row for a method and path and runs its handler. add turns each pattern into segments,
 * match picks the most specific row for a request's segments, and matched remembers the last
 * answer on each thread. find hands out the row's action with its parameters, while handle also
 * applies the local-only rules and falls back to the prefix handlers. Pointers to rows point into
 * routes_ and nothing here locks, so rows have to be added before threads start looking them up.
 */
#include "zov/http/router.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace zov {

namespace {

// Patterns are stored with these markers in place of the parameter names, so "/presets/{id}"
// becomes "presets", "{}". Parameters are therefore known by their position.
constexpr std::string_view kParam = "{}";
constexpr std::string_view kRest = "{...}";

// How strongly a pattern segment binds: a fixed one most, a rest least.
int strength(std::string_view segment) { return segment == kRest ? 0 : segment == kParam ? 1 : 2; }

}  // namespace

// Each kind fills one handler and leaves the other empty, so kind has to be checked before
// calling. Reply and download rows share the same handler member.
RowAction reply(Handler handler) { return {RowKind::reply, std::move(handler), {}}; }
RowAction download(Handler handler) { return {RowKind::download, std::move(handler), {}}; }
RowAction stream(StreamHandler handler) { return {RowKind::stream, {}, std::move(handler)}; }

// Outer slashes are dropped and inner empty segments kept: "/a//b/" gives "a", "", "b". The result
// has at least one segment, "" for "/", and the callers rely on this when they use front() and
// back().
std::vector<std::string_view> split_segments(std::string_view path) {
    auto first = path.find_first_not_of('/');
    if (first == std::string_view::npos) return {std::string_view()};
    auto last = path.find_last_not_of('/');
    std::string_view inner = path.substr(first, last - first + 1);
    std::vector<std::string_view> segments;
    for (;;) {
        auto slash = inner.find('/');
        segments.push_back(inner.substr(0, slash));
        if (slash == std::string_view::npos) break;
        inner.remove_prefix(slash + 1);
    }
    return segments;
}

// Trims the same outer slashes as split_segments: "//a/b/" becomes "/a/b", while doubled slashes
// inside stay.
std::string normalise_path(std::string_view path) {
    auto first = path.find_first_not_of('/');
    if (first == std::string_view::npos) return "/";
    auto last = path.find_last_not_of('/');
    return "/" + std::string(path.substr(first, last - first + 1));
}

void Router::add(std::string method, std::string_view pattern, RowAction action) {
    if (method != "GET" && method != "POST" && method != "DELETE") {
        throw std::logic_error("a route row for " + method + ": rows are GET, POST or DELETE");
    }
    Route route{std::move(method), {}, std::move(action)};
    for (auto segment : split_segments(pattern)) {
        // Tested before each further segment is added, so a rest passes only as the last one.
        // take_params relies on that when it runs a rest to the end of the path.
        if (!route.segments.empty() && route.segments.back() == kRest) {
            throw std::logic_error("a route row for " + std::string(pattern) + ": a rest parameter comes last");
        }
        bool param = segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
        // Five characters is the shortest rest, "{...}"; "{path...}" is one too, while "{id}" is a
        // plain parameter.
        bool rest = param && segment.size() >= 5 && segment.substr(segment.size() - 4) == "...}";
        route.segments.emplace_back(rest ? kRest : param ? kParam : segment);
    }
    routes_.push_back(std::move(route));
    static std::atomic<std::uint64_t> tables{0};
    // push_back may have moved the rows, so a new number makes the pointers cached by matched
    // stale. The counter is shared by all routers, so two tables do not get the same number.
    table_ = tables.fetch_add(1) + 1;
}

void Router::add(std::string method, std::string_view pattern, Handler handler) {
    add(std::move(method), pattern, reply(std::move(handler)));
}

void Router::add_prefix(std::string first_segment, Handler handler) {
    prefixes_.push_back({std::move(first_segment), std::move(handler)});
}

void Router::local_only(std::string first_segment, StatusText phone_refusal) {
    local_only_.push_back({std::move(first_segment), std::move(phone_refusal)});
}

const Router::Route* Router::match(std::string_view method, const std::vector<std::string_view>& segments) const {
    const Route* best = nullptr;
    for (const auto& route : routes_) {
        if (route.method != method) continue;
        const bool rest = route.segments.back() == kRest;
        // A rest takes one segment or more: "/files/{...}" matches "/files/a/b" but not "/files".
        // Without a rest the counts have to be equal.
        if (rest ? segments.size() < route.segments.size() : segments.size() != route.segments.size()) continue;
        bool matches = true;
        for (std::size_t i = 0; i < route.segments.size() && matches; ++i) {
            // Parameters and rests accept any text, even an empty segment; a fixed segment has to
            // be equal, case included.
            matches = strength(route.segments[i]) < 2 || route.segments[i] == segments[i];
        }
        if (!matches) continue;
        if (best == nullptr) {
            best = &route;
            continue;
        }
        // Prefer the row that binds more strongly where the two first differ.
        for (std::size_t i = 0; i < std::min(route.segments.size(), best->segments.size()); ++i) {
            // For "/a/b/c", the row "/a/b/{}" beats "/a/{}/c": they first differ at the second
            // segment, where fixed (2) outranks a parameter (1), and later segments no longer
            // count. Rows equal throughout leave the one added first.
            int mine = strength(route.segments[i]), theirs = strength(best->segments[i]);
            if (mine == theirs) continue;
            if (mine > theirs) best = &route;
            break;
        }
    }
    return best;
}

namespace {

// The segments that matched the route's parameters; a rest is the path from its first
// segment on.
template <class Out>
void take_params(const std::vector<std::string>& pattern, const std::vector<std::string_view>& segments, Out& params) {
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == kParam) params.emplace_back(segments[i]);
        if (pattern[i] == kRest) {
            // The segments are views into one path string, so the rest can be cut from the start
            // of its first segment to the end of the last, inner slashes included. Segments from
            // separate strings would break this pointer arithmetic.
            const char* end = segments.back().data() + segments.back().size();
            params.emplace_back(std::string_view(segments[i].data(), static_cast<std::size_t>(end - segments[i].data())));
        }
    }
}

}  // namespace

// segments must be the split of path, because the cache compares only the path. A find followed by
// a handle for the same request on one thread thus searches the table once.
const Router::Route* Router::matched(std::string_view method, std::string_view path,
                                     const std::vector<std::string_view>& segments) const {
    struct Last {
        std::uint64_t table = 0;
        // Owned copies, since the caller's views may be gone by the next lookup.
        std::string method, path;
        const Route* route = nullptr;
    };
    thread_local Last last;
    // 0 is the number of an empty cache entry, so a table numbered 0 must not hit it. A remembered
    // null is a valid answer too: no row matched.
    if (table_ != 0 && last.table == table_ && last.method == method && last.path == path) return last.route;
    const Route* route = match(method, segments);
    last = Last{table_, std::string(method), std::string(path), route};
    return route;
}

std::optional<Router::Found> Router::find(std::string_view method, std::string_view path) const {
    const std::vector<std::string_view> segments = split_segments(path);
    const Route* route = matched(method, path, segments);
    if (route == nullptr) return std::nullopt;
    // The action points into the table, so it must not be kept across a later add.
    Found found{&route->action, {}};
    take_params(route->segments, segments, found.params);
    return found;
}

Routed Router::handle(std::string_view method, std::string_view path, std::string_view query,
                      std::string_view body) const {
    Call call{method, path, query, body, split_segments(path), {}};
    const Route* route = matched(method, path, call.segments);
    // A stream row is answered by whoever found it, never here.
    if (route != nullptr && route->action.kind == RowKind::stream) route = nullptr;
    for (const auto& local : local_only_) {
        if (local.first != call.segments.front()) continue;
        // Comes before the route check, so a phone gets the same refusal whether or not the path
        // exists.
        if (FROM_PHONE) return local.phone_refusal;
        // Answering here keeps unknown local-only paths away from the prefix handlers.
        if (route == nullptr) {
            std::string rest;
            for (std::size_t i = 1; i < call.segments.size(); ++i) {
                if (i > 1) rest += '/';
                rest += call.segments[i];
            }
            return StatusText{404, "no route " + std::string(method) + " /" + local.first + "/" + rest};
        }
    }
    if (route != nullptr) {
        take_params(route->segments, call.segments, call.params);
        return route->action.reply(call);
    }
    for (const auto& prefix : prefixes_) {
        // Reached only when no row applies. The method is not compared, so the handler has to
        // judge call's method itself; among equal prefixes the one added first wins.
        if (prefix.first == call.segments.front()) return prefix.handler(call);
    }
    return StatusText{404, "no route " + std::string(method) + " " + std::string(path)};
}

}  // namespace zov
