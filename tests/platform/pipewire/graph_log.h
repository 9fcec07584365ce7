#pragma once
// The graph's nodes and links as they come and go, each stamped with the monotonic time
// at which the registry told this connection of it: what a session manager did, and
// when, read from the graph itself rather than from any one client.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/platform/pipewire/test_streams.h"

namespace korvel::testing {

// The monotonic clock in nanoseconds: the clock of the graph's own times.
std::uint64_t monotonic_ns();

class GraphLog : public Connection {
public:
    GraphLog();
    ~GraphLog();

    struct Event {
        std::uint64_t ns = 0;
        bool added = true;
        bool link = false;
        std::uint32_t id = 0;
        std::string node;              // a node's name
        std::string from, to;          // a link's output and input nodes, by name
    };
    // The first event at or after `since_ns` for which `is` holds, once it has come
    // (waiting up to `deadline`); none when it never came.
    std::optional<Event> first(std::uint64_t since_ns, const std::function<bool(const Event&)>& is,
                               std::chrono::seconds deadline = std::chrono::seconds(10)) const;
    // A node named `name` added, or removed; a link from the node `from` into `to` made.
    static std::function<bool(const Event&)> node_added(const std::string& name);
    static std::function<bool(const Event&)> node_removed(const std::string& name);
    static std::function<bool(const Event&)> linked(const std::string& from, const std::string& to);
    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvel::testing
