#pragma once
// The "crossfeed" plugin: for headphones, each ear hears a little of the other channel,
// low-passed and delayed as from a loudspeaker, by libbs2b. Its settings are
// {"level": "off" | "light" | "medium" | "strong"}; the levels are libbs2b's own three
// presets, from the mildest: 650 Hz cut with the fed signal 9.5 dB below the direct
// one, 700 Hz with 6 dB, and 700 Hz with 4.5 dB (the most blended). A stereo-or-wider stage filters channels 0 and 1; off, or for
// mono, there is no stage.

#include <bs2b.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "korvel-plugin/adapter.h"

namespace korvel_crossfeed {

// libbs2b's level word (cut frequency | feed << 16) of a level, or none for "off".
std::optional<std::uint32_t> bs2b_level(std::string_view level) noexcept;

class Crossfeed {
public:
    static constexpr const char* id = "crossfeed";

    // Audio thread for every call.
    class Stage {
    public:
        // Control thread: libbs2b's filter at `level` and `rate_hz`.
        Stage(std::uint32_t level, std::uint32_t rate_hz);
        void tick(double* frame, std::uint32_t channels) noexcept;
        // The filters' memory of an older stage at the same level and rate.
        void inherit(Stage& old) noexcept;
        std::uint32_t latency() const noexcept { return 0; }
        std::uint64_t history() const noexcept { return history_; }

    private:
        t_bs2bd filter_{};  // libbs2b's whole state: coefficients and filter memory
        std::uint64_t history_ = 0;
    };

    // Control thread. "configure" takes the settings; other requests answer {}.
    korvel_plugin::Answer handle(std::string_view request);
    std::unique_ptr<Stage> stage(std::uint32_t channels, double rate_hz) const;

private:
    std::optional<std::uint32_t> level_;
};

}  // namespace korvel_crossfeed
