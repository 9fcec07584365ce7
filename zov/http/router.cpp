#include "zov/http/router.h"

#include <stdexcept>
#include <utility>

namespace zov {

namespace {
constexpr std::string_view kParam = "{}";
}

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

std::string normalise_path(std::string_view path) {
    auto first = path.find_first_not_of('/');
    if (first == std::string_view::npos) return "/";
    auto last = path.find_last_not_of('/');
    return "/" + std::string(path.substr(first, last - first + 1));
}

void Router::add(std::string method, std::string_view pattern, Handler handler) {
    if (method != "GET" && method != "POST" && method != "DELETE") {
        throw std::logic_error("a route row for " + method + ": rows are GET, POST or DELETE");
    }
    Route route{std::move(method), {}, std::move(handler)};
    for (auto segment : split_segments(pattern)) {
        bool param = segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
        route.segments.emplace_back(param ? kParam : segment);
    }
    routes_.push_back(std::move(route));
}

void Router::add_prefix(std::string first_segment, Handler handler) {
    prefixes_.push_back({std::move(first_segment), std::move(handler)});
}

void Router::local_only(std::string first_segment, StatusText phone_refusal) {
    local_only_.push_back({std::move(first_segment), std::move(phone_refusal)});
}

const Router::Route* Router::match(const Call& call) const {
    const Route* best = nullptr;
    for (const auto& route : routes_) {
        if (route.method != call.method || route.segments.size() != call.segments.size()) continue;
        bool matches = true;
        for (std::size_t i = 0; i < route.segments.size() && matches; ++i) {
            matches = route.segments[i] == kParam || route.segments[i] == call.segments[i];
        }
        if (!matches) continue;
        if (best == nullptr) {
            best = &route;
            continue;
        }
        // Prefer the row with a fixed segment where the two first differ.
        for (std::size_t i = 0; i < route.segments.size(); ++i) {
            bool fixed = route.segments[i] != kParam, best_fixed = best->segments[i] != kParam;
            if (fixed == best_fixed) continue;
            if (fixed) best = &route;
            break;
        }
    }
    return best;
}

Routed Router::handle(std::string_view method, std::string_view path, std::string_view query,
                      std::string_view body) const {
    Call call{method, path, query, body, split_segments(path), {}};
    const Route* route = match(call);
    for (const auto& local : local_only_) {
        if (local.first != call.segments.front()) continue;
        if (FROM_PHONE) return local.phone_refusal;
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
        for (std::size_t i = 0; i < route->segments.size(); ++i) {
            if (route->segments[i] == kParam) call.params.push_back(call.segments[i]);
        }
        return route->handler(call);
    }
    for (const auto& prefix : prefixes_) {
        if (prefix.first == call.segments.front()) return prefix.handler(call);
    }
    return StatusText{404, "no route " + std::string(method) + " " + std::string(path)};
}

}  // namespace zov
