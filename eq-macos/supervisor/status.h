#pragma once
// The engine's report to the daemon.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json/keys.h"
#include "eq-macos/volume/volume.h"

namespace korvel::engine {

// Copied and compared whole; floating-point fields compare numerically (a NaN is
// never equal).
struct Status {
    bool running = false;
    std::uint64_t reading_seq = 0;
    bool dac = false;
    std::uint64_t clipped = 0;
    std::optional<std::uint64_t> handoff;
    std::optional<std::string> output_device;
    std::optional<std::string> output_name;
    std::optional<double> sample_rate;
    std::optional<std::string> reading_uid;
    std::optional<Volume> volume;
    VolumeRead volume_read = VolumeRead::fresh;
    std::uint8_t transport = 5;    // other
    std::vector<double> available_rates;
    std::optional<std::string> error;
    std::optional<std::string> switch_notice;
    // Why the output stays at its rate for the track that asked for another, in one
    // sentence; none while the rate follows. Dropped when the output changes.
    std::optional<std::string> rate_note;
    // Which program holds the output for itself, in one sentence that names it; none
    // while no program does.
    std::optional<std::string> output_held;
    friend bool operator==(const Status&, const Status&) = default;
};

// "fresh", "stale", "unread"
const char* volume_read_text(VolumeRead volume_read);

}  // namespace korvel::engine

template <>
struct korvel::json::EnumNames<korvel::engine::VolumeRead> {
    using E = korvel::engine::VolumeRead;
    static constexpr std::array names = {std::pair{E::fresh, "fresh"}, std::pair{E::stale, "stale"},
                                         std::pair{E::unread, "unread"}};
};
