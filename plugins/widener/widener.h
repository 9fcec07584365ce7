#pragma once
// The "widener" plugin: speakers set close together sound wider when the difference of
// the two channels (the side) is raised against their sum (the mid). Only the side
// above 120 Hz is raised, so bass stays centred, and what both channels share passes
// unchanged: mono content is never touched.
//
// Settings: {"enabled", "setup": "laptop" | "desktop" | "hifi", "strength": "light" |
// "medium" | "strong"}; absent choices are "desktop" and "medium". The closer the
// speakers, the more the side is raised: `side_gain` is the table.

#include <cstdint>
#include <memory>
#include <string_view>

#include "eq-core/biquad.h"
#include "korvel-plugin/adapter.h"

namespace korvel_widener {

// The gain of the side above the bass for a setup and strength (both as on the wire).
double side_gain(std::string_view setup, std::string_view strength) noexcept;

// Where the raised side starts: a second-order high-pass of the side, in Hz.
inline constexpr double kSideFromHz = 120.0;

class Widener {
public:
    static constexpr const char* id = "widener";

    // Audio thread for every call but the constructor.
    class Stage {
    public:
        Stage(double side_gain, double rate_hz);
        void tick(double* frame, std::uint32_t channels) noexcept;
        void inherit(Stage& old) noexcept;
        std::uint32_t latency() const noexcept { return 0; }
        std::uint64_t history() const noexcept { return history_; }

    private:
        double extra_;  // side gain - 1
        korvel::eq::Section high_;
        std::uint64_t history_;
    };

    korvel_plugin::Answer handle(std::string_view request);
    std::unique_ptr<Stage> stage(std::uint32_t channels, double rate_hz) const;

private:
    bool enabled_ = false;
    double side_gain_ = 1.0;
};

}  // namespace korvel_widener
