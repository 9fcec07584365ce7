#include "plugins/crossfeed/crossfeed.h"

#include <cmath>
#include <new>

#include "plugins/effects/request.h"

namespace korvel_crossfeed {

namespace json = korvel::json;

std::optional<std::uint32_t> bs2b_level(std::string_view level) noexcept {
    // libbs2b's "feed" is how far the fed signal lies below the direct one at low
    // frequencies: the more decibels, the less the channels blend.
    if (level == "light") return BS2B_JMEIER_CLEVEL;
    if (level == "medium") return BS2B_CMOY_CLEVEL;
    if (level == "strong") return BS2B_DEFAULT_CLEVEL;
    return std::nullopt;
}

Crossfeed::Stage::Stage(std::uint32_t level, std::uint32_t rate_hz) {
    t_bs2bdp made = bs2b_open();
    if (made == nullptr) throw std::bad_alloc();
    bs2b_set_srate(made, rate_hz);
    bs2b_set_level(made, level);
    filter_ = *made;  // plain data: the stage keeps its own copy
    bs2b_close(made);
    // The low-pass of the feed has the lowest corner: its memory falls by 1e30 (300 dB)
    // within 300 / (20 log10 e · 2π fc / fs) frames, give or take.
    const double fc = (level & 0xffff);
    history_ = static_cast<std::uint64_t>(std::ceil(300.0 / (8.686 * 2 * 3.14159265358979 * fc / rate_hz))) + 1;
}

// libbs2b clips its output to ±1, which would clip a chain that keeps its headroom
// for later. It runs 24 dB lower: scaling by a power of two changes no bit of a
// linear filter's result, and the clip then lies 24 dB above full scale.
constexpr double kHeadroom = 16.0;

void Crossfeed::Stage::tick(double* frame, std::uint32_t channels) noexcept {
    if (channels < 2) return;
    double pair[2] = {frame[0] / kHeadroom, frame[1] / kHeadroom};
    bs2b_cross_feed_d(&filter_, pair, 1);
    frame[0] = pair[0] * kHeadroom;
    frame[1] = pair[1] * kHeadroom;
}

void Crossfeed::Stage::inherit(Stage& old) noexcept {
    if (old.filter_.level == filter_.level && old.filter_.srate == filter_.srate) filter_.lfs = old.filter_.lfs;
}

korvel_plugin::Answer Crossfeed::handle(std::string_view text) {
    try {
        const korvel_effects::Request request = korvel_effects::Request::read(text);
        if (request.type != "configure") return korvel_plugin::Answer::reply("{}");
        const auto level = korvel_effects::choice(request.settings(), "level", {"off", "light", "medium", "strong"});
        level_ = level ? bs2b_level(*level) : std::nullopt;
    } catch (const json::Error& e) {
        return korvel_plugin::Answer::error(e.what());
    }
    return korvel_plugin::Answer::reply("{}");
}

std::unique_ptr<Crossfeed::Stage> Crossfeed::stage(std::uint32_t channels, double rate_hz) const {
    if (!level_ || channels < 2 || !(rate_hz >= BS2B_MINSRATE && rate_hz <= BS2B_MAXSRATE)) return nullptr;
    return std::make_unique<Stage>(*level_, static_cast<std::uint32_t>(std::lround(rate_hz)));
}

}  // namespace korvel_crossfeed
