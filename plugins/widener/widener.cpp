/*
 * Turns a configure request into a gain for the stereo difference signal, then applies it frame by
 * frame. `handle` stores the switch and the looked-up gain, and `stage` builds a filter stage from
 * them for a given sample rate. A stage keeps the gain it was built with, so new settings take
 * effect only in a stage built later, which can take over the filter state of the old one through
 * `inherit`.
 */
#include "plugins/widener/widener.h"

#include <algorithm>

#include "plugins/effects/request.h"

namespace korvel_widener {

namespace json = korvel::json;
using korvel::eq::Band;
using korvel::eq::BandType;
using korvel::eq::Biquad;

// Any strength other than light or strong reads the middle column, and any setup other than laptop
// or hifi reads the desktop row, so the index stays within 0 to 2.
double side_gain(std::string_view setup, std::string_view strength) noexcept {
    const int s = strength == "light" ? 0 : strength == "strong" ? 2 : 1;
    static constexpr double kLaptop[] = {1.5, 2.0, 2.5}, kDesktop[] = {1.3, 1.6, 2.0}, kHifi[] = {1.15, 1.3, 1.5};
    if (setup == "laptop") return kLaptop[s];
    if (setup == "hifi") return kHifi[s];
    return kDesktop[s];
}

Widener::Stage::Stage(double side_gain, double rate_hz) : extra_(side_gain - 1.0) {
    const Band band{BandType::HighPass, false, kSideFromHz, 0.0, 1.0, 0.7071067811865476, std::nullopt};
    high_.biquad = Biquad::design(band, false, rate_hz);
    history_ = std::min<std::uint64_t>(high_.biquad.decay_frames(), std::uint64_t(1) << 20);
}

void Widener::Stage::tick(double* frame, std::uint32_t channels) noexcept {
    if (channels < 2) return;
    const double mid = 0.5 * (frame[0] + frame[1]);
    // With frame (1.0, 0.5) the mid is 0.75 and the side 0.25; mid plus side and mid minus side
    // give the input back, so only the extra term changes the sound.
    const double side = 0.5 * (frame[0] - frame[1]);
    const double wide = side + extra_ * high_.process(side);
    frame[0] = mid + wide;
    frame[1] = mid - wide;
}

// Only the two state values move over; the coefficients stay those designed for this stage's own
// rate.
void Widener::Stage::inherit(Stage& old) noexcept {
    high_.s1 = old.high_.s1;
    high_.s2 = old.high_.s2;
}

korvel_plugin::Answer Widener::handle(std::string_view text) {
    try {
        const korvel_effects::Request request = korvel_effects::Request::read(text);
        if (request.type != "configure") return korvel_plugin::Answer::reply("{}");
        const json::Value settings = request.settings();
        const bool enabled = korvel_effects::flag(settings, "enabled").value_or(false);
        const auto setup = korvel_effects::choice(settings, "setup", {"laptop", "desktop", "hifi"});
        const auto strength = korvel_effects::choice(settings, "strength", {"light", "medium", "strong"});
        // Members are assigned only after every setting has been read, so a request that throws
        // leaves the earlier configuration whole.
        enabled_ = enabled;
        side_gain_ = side_gain(setup.value_or("desktop"), strength.value_or("medium"));
    } catch (const json::Error& e) {
        return korvel_plugin::Answer::error(e.what());
    }
    return korvel_plugin::Answer::reply("{}");
}

std::unique_ptr<Widener::Stage> Widener::stage(std::uint32_t channels, double rate_hz) const {
    if (!enabled_ || channels < 2) return nullptr;
    return std::make_unique<Stage>(side_gain_, rate_hz);
}

}  // namespace korvel_widener
