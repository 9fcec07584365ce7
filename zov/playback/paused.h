#pragma once
// The player paused for a sample-rate switch, so that the track plays again from where it
// was once the output is steady. The pause sets the record; engine control watches it
// and plays the track again (or finishes the record when it no longer applies).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zov/now_playing/state.h"

namespace zov {

// What became of the seek to the start that went with the first press: it Took (the
// player reports a position near the start) or was Ignored, each with the position that
// decided it. Paused::observe answers none while no seek result is told.
struct SeekResult {
    struct Took {
        double position = 0.0;
    };
    struct Ignored {
        double position = 0.0;
    };
    std::variant<Took, Ignored> told;

    bool took() const { return std::holds_alternative<Took>(told); }
    double position() const {
        return std::visit([](const auto& result) { return result.position; }, told);
    }
    // "took" or "ignored", for the log.
    std::string_view name() const { return took() ? "took" : "ignored"; }
};

namespace pause {

// What to do next about a paused player.
struct Resume {
    enum class Kind { Wait, Play, Drop, GiveUp };
    Kind kind = Kind::Wait;
    bool seek = false;  // with Play: seek back to the start first
    // "Wait", "Play { seek: true }", "Drop", "GiveUp".
    std::string debug() const;
};

struct Paused {
    now_playing::State state;          // what played when it was paused
    std::optional<std::string> app;    // the paused application
    std::optional<std::string> output;  // the uid of the output being switched
    std::chrono::nanoseconds play_after{};  // play again this long after the switch is over
    std::chrono::steady_clock::time_point paused_at;
    std::optional<std::chrono::steady_clock::time_point> over_at;  // first seen steady
    std::optional<std::chrono::steady_clock::time_point> pressed_at;  // play last pressed
    double position = 0;  // seconds into the track when paused
    bool taken = false;     // the player was seen paused
    bool moved = false;     // another title showed since
    bool seeking = false;   // a seek went with the first press; its result is awaited
    bool released = false;  // the pause is no longer the daemon's
    std::uint8_t presses = 0;  // how often play was pressed

    // Takes a new now-playing state in; a seek's result when one is told.
    std::optional<SeekResult> observe(const now_playing::State& now);
    // What to do now; `steady`: the engine is steady, `device`: the current volume device.
    Resume next(std::chrono::steady_clock::time_point now, bool steady, const std::optional<std::string>& device);
    // One line for the log.
    std::string describe(std::chrono::steady_clock::time_point now) const;

    // None when the state does not play. (Named `make` as `new` is taken by the language.)
    static std::optional<Paused> make(const now_playing::State& state, std::optional<std::string> output,
                                      std::chrono::nanoseconds play_after, std::chrono::steady_clock::time_point paused_at,
                                      double position) {
        if (!state.playing) return std::nullopt;
        Paused record;
        record.state = state;
        record.app = state.app;
        record.output = std::move(output);
        record.play_after = play_after;
        record.paused_at = paused_at;
        record.position = position;
        return record;
    }
};

// What the engine passes when it is about to set a new sample rate.
struct Switch {
    std::optional<std::string> output;
    std::optional<std::chrono::nanoseconds> delay;  // the pause delay asked for, if any
};

// A pause less than this far into the track plays it again from its start.
inline constexpr double kFromStartBelow = 4.0;

}  // namespace pause
}  // namespace zov
