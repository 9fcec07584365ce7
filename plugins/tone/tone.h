#pragma once
// The "tone" plugin: broad strokes on the whole response, as filter bands of the DSP
// core's designs (cookbook sections), the same on every channel:
// - "tilt" dB per octave away from "pivot_hz": a high shelf of that gain at every
//   octave above the pivot (from half an octave up) and a low shelf of its opposite at
//   every octave below it, each half an octave wide (Q 0.5), from 20 Hz to 20 kHz;
// - a low shelf ("bass" dB at "bass_hz") and a high shelf ("treble", "treble_hz"), as
//   steep as "bass_slope" / "treble_slope" dB per octave: 12 is the steepest shelf
//   that does not overshoot (shelf slope 1, Q 0.7071 at any gain), 6 half of it, and so
//   on down to 1; "bass_q" / "treble_q" give the Q directly instead;
// - two bells ("mid" dB at "mid_hz", "mid_width" octaves wide; "mid2" likewise).
// A member that is absent takes the application's default (tilt 0 about 1000 Hz, bass
// 0 at 100 Hz with 6 dB per octave, mid 0 at 1000 Hz 1.5 octaves wide, treble 0 at
// 8000 Hz with 6 dB per octave, the second bell as the first); a gain of 0 adds no band.
// The stage plays while "enabled" is true.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/json_fwd.h"
#include "eq-core/biquad.h"
#include "korvel-plugin/adapter.h"

namespace korvel_tone {

// The range of every frequency member ("pivot_hz", "bass_hz", "mid_hz" and the others).
inline constexpr double kLowestHz = 20.0;
inline constexpr double kHighestHz = 20000.0;

// The bands of a settings object. Throws korvel::json::Error for a member of the wrong
// kind, a frequency outside 20 Hz to 20 kHz, or a width, slope or Q that is not above 0.
std::vector<korvel::eq::Band> bands(const korvel::json::Value& settings);

// The cookbook Q of a shelf of `gain_db` with a slope of `db_per_octave` (shelf slope
// S = slope / 12, at most 1).
double shelf_q(double gain_db, double db_per_octave) noexcept;

class Tone {
public:
    static constexpr const char* id = "tone";

    // Audio thread for every call but the constructor.
    class Stage {
    public:
        Stage(const std::vector<korvel::eq::Band>& bands, std::uint32_t channels, double rate_hz);
        void tick(double* frame, std::uint32_t channels) noexcept;
        void inherit(Stage& old) noexcept;
        std::uint32_t latency() const noexcept { return 0; }
        std::uint64_t history() const noexcept { return history_; }

    private:
        std::vector<std::vector<korvel::eq::Section>> sections_;  // per channel
        std::uint64_t history_ = 0;
    };

    korvel_plugin::Answer handle(std::string_view request);
    std::unique_ptr<Stage> stage(std::uint32_t channels, double rate_hz) const;

private:
    bool enabled_ = false;
    std::vector<korvel::eq::Band> bands_;
};

}  // namespace korvel_tone
