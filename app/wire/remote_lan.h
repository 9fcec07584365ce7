#pragma once
// The network interface of the phone remote's listener: the daemon's saved choice and
// the interfaces it could use now, and the rows of the network picker made from them.

#include <optional>
#include <string>
#include <vector>

#include "app/json/keys.h"

namespace korvel::app {

struct RemoteLan {
    struct Interface {
        std::string name;  // the system's name
        std::string address;
        bool operator==(const Interface&) const = default;
    };
    // One row of the picker; a none name is the automatic choice.
    struct Choice {
        std::optional<std::string> name;
        std::string label;
        bool operator==(const Choice&) const = default;
    };

    std::optional<std::string> interface;  // none: the daemon chooses by itself
    std::vector<Interface> interfaces;     // in the daemon's order
    bool operator==(const RemoteLan&) const = default;

    // "Automatic", one row per interface ("en0 (192.168.1.20)"), and last the saved
    // interface that is not listed now ("en2 (not connected)").
    std::vector<Choice> choices() const;
};

}  // namespace korvel::app

namespace korvel::app::json {

KORVEL_APP_KEYS(RemoteLan::Interface, key("name", &T::name), key("address", &T::address));
KORVEL_APP_KEYS(RemoteLan, key("interface", &T::interface), key("interfaces", &T::interfaces));

// Their readers and writers are compiled once, in remote_lan.cpp.
extern template struct RecordCoding<RemoteLan::Interface>;
extern template struct RecordCoding<RemoteLan>;

}  // namespace korvel::app::json
