#pragma once
// `HeldSelection`: a selection of the daemon's as the store's merge keeps it, with the state
// revision it came at (none when the state had none).

#include <cstdint>
#include <optional>
#include <string>

namespace korvel::app {

struct HeldSelection {
    std::string id;
    std::optional<std::int64_t> revision;
    bool operator==(const HeldSelection&) const = default;
};

}  // namespace korvel::app
