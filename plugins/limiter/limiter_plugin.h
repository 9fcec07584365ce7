#pragma once
// The built-in limiter plugin ("limiter"): it keeps the limiter's settings, which the
// daemon sends as a "configure" request, and builds one limiter stage with its
// dynamic-bass module for a channel count and rate. The daemon reaches it only through
// its plugin table, like a plugin library.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "korvel-plugin/adapter.h"
#include "plugins/limiter/limiter.h"
#include "plugins/limiter/settings.h"

namespace korvel_limiter {

class LimiterPlugin {
public:
    static constexpr const char* id = "limiter";

    // The stage the plugin hands out. Audio thread for every call.
    class Stage {
    public:
        explicit Stage(limiter::Limiter stage) : limiter_(std::move(stage)) {}
        void tick(double* frame, std::uint32_t channels) noexcept { limiter_.tick(frame, channels); }
        void tick_frames(double* frames, std::size_t count, std::size_t channels) noexcept {
            limiter_.tick_frames(frames, count, channels);
        }
        void inherit(Stage& old) noexcept { limiter_.inherit_state(old.limiter_); }
        std::uint32_t latency() const noexcept { return limiter_.latency(); }
        std::uint64_t history() const noexcept { return limiter_.history_frames(); }
        const limiter::Limiter& limiter() const noexcept { return limiter_; }

    private:
        limiter::Limiter limiter_;
    };

    // A new instance is disabled until a "configure" request is accepted.
    LimiterPlugin() = default;

    // Control thread (the host serialises calls on one instance). A refused request
    // leaves the settings as they were.
    korvel_plugin::Answer handle(std::string_view request);
    // Control thread. No stage while disabled, nor for zero channels. The stage copies
    // what it needs, so later settings never reach a stage already built.
    std::unique_ptr<Stage> stage(std::uint32_t channels, double rate_hz) const;

    const Settings& settings() const noexcept { return settings_; }

private:
    Settings settings_;
};

// The limiter's built-in plugin table (ABI 3).
const korvel_plugin::Api& table() noexcept;
// The in-process frames entry of the stages that table makes.
korvel_plugin::FramesEntry frames_entry() noexcept;

}  // namespace korvel_limiter
