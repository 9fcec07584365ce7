#pragma once
// `StoreConnection`: how the store reaches the daemon: connecting, connected, or
// unreachable with the last failure's description.

#include <string>
#include <utility>

namespace korvel::app {

struct StoreConnection {
    enum class State { unreachable, connecting, connected };
    State state = State::connecting;
    std::string failure;  // with `unreachable`: the last failure's description
    bool operator==(const StoreConnection&) const = default;
    static StoreConnection unreachable(std::string why) { return {State::unreachable, std::move(why)}; }
    bool connected() const { return state == State::connected; }
};

}  // namespace korvel::app
