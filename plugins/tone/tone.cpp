/*
 * Builds a chain of filter bands from tone settings and runs it on each channel. handle stores the
 * bands of a "configure" message, stage turns the stored bands into filter sections for a given
 * channel count and rate, and tick then processes one frame at a time. A stage copies what it
 * needs when it is built, so later settings take effect only in a newly made stage, which can take
 * over the old one's filter state through inherit.
 */
#include "plugins/tone/tone.h"

#include <algorithm>
#include <cmath>

#include "plugins/effects/request.h"

namespace korvel_tone {

namespace json = korvel::json;
using korvel::eq::Band;
using korvel::eq::BandType;
using korvel::eq::Biquad;
using korvel::eq::Section;

namespace {

// The negated comparison also refuses NaN.
double positive(const json::Value& settings, std::string_view key, double otherwise) {
    const double x = korvel_effects::number(settings, key).value_or(otherwise);
    if (!(x > 0)) throw json::Error("`" + std::string(key) + "` must be above 0");
    return x;
}

// A frequency member, within the audible band the tone's shapes are made for.
double audible_hz(const json::Value& settings, std::string_view key, double otherwise) {
    const double hz = korvel_effects::number(settings, key).value_or(otherwise);
    if (!(hz >= kLowestHz && hz <= kHighestHz))
        throw json::Error("`" + std::string(key) + "` must be from 20 to 20000 Hz");
    return hz;
}

// For bands shaped by Q; the 1.0 fills the bandwidth place, which the mid bands use instead of a
// Q.
Band band(BandType type, double hz, double gain_db, double q) {
    return Band{type, false, hz, gain_db, 1.0, q, std::nullopt};
}

}  // namespace

// Turns a slope into the Q of a shelf. 12 dB per octave gives s = 1 and Q = 1/sqrt(2), about 0.71,
// at any gain; 6 gives s = 0.5, and with 12 dB of gain Q is about 0.47. The clamp keeps s above 0
// and at most 1, so the root is taken of 2 or more. Gains of +6 and -6 dB give the same Q, since a
// and 1/a only swap places.
double shelf_q(double gain_db, double db_per_octave) noexcept {
    const double s = std::clamp(db_per_octave / 12.0, 1.0 / 12.0, 1.0);
    const double a = std::pow(10.0, gain_db / 40.0);
    return 1.0 / std::sqrt((a + 1.0 / a) * (1.0 / s - 1.0) + 2.0);
}

std::vector<Band> bands(const json::Value& settings) {
    const double tilt = korvel_effects::number(settings, "tilt").value_or(0.0);
    const double pivot = audible_hz(settings, "pivot_hz", 1000.0);
    std::vector<Band> out;
    if (tilt != 0.0) {
        // A tilt is a staircase of shelves one octave apart, each adding `tilt` dB, smoothed by
        // their low Q. They start half an octave from the pivot, so the steps lie evenly around
        // it. A pivot of 1000 Hz gives high shelves at about 1414, 2828, 5657 and 11314 Hz, and
        // six low shelves from 707 down to 22 Hz with the opposite gain.
        for (double f = pivot * std::sqrt(2.0); f < 20000.0; f *= 2) out.push_back(band(BandType::HighShelf, f, tilt, 0.5));
        for (double f = pivot / std::sqrt(2.0); f > 20.0; f /= 2) out.push_back(band(BandType::LowShelf, f, -tilt, 0.5));
    }
    struct Shelf {
        BandType type;
        const char *gain, *hz, *slope, *q;
        double default_hz;
    };
    for (const Shelf& s : {Shelf{BandType::LowShelf, "bass", "bass_hz", "bass_slope", "bass_q", 100.0},
                           Shelf{BandType::HighShelf, "treble", "treble_hz", "treble_slope", "treble_q", 8000.0}}) {
        // All members are read and checked even when the gain is 0, so a bad frequency or slope is
        // reported although no band would be made.
        const double gain = korvel_effects::number(settings, s.gain).value_or(0.0);
        const double hz = audible_hz(settings, s.hz, s.default_hz);
        const double slope = positive(settings, s.slope, 6.0);
        const auto q = korvel_effects::number(settings, s.q);
        if (q && !(*q > 0)) throw json::Error("`" + std::string(s.q) + "` must be above 0");
        // An explicit Q takes precedence over the slope.
        if (gain != 0.0) out.push_back(band(s.type, hz, gain, q ? *q : shelf_q(gain, slope)));
    }
    for (const char* prefix : {"mid", "mid2"}) {
        const std::string p = prefix;
        const double gain = korvel_effects::number(settings, p).value_or(0.0);
        const double hz = audible_hz(settings, p + "_hz", 1000.0);
        const double width = positive(settings, p + "_width", 1.5);
        if (gain != 0.0) out.push_back(Band{BandType::Peak, false, hz, gain, width, std::nullopt, std::nullopt});
    }
    return out;
}

Tone::Stage::Stage(const std::vector<Band>& bands, std::uint32_t channels, double rate_hz) : sections_(channels) {
    for (auto& channel : sections_) {
        for (std::size_t i = 0; i < bands.size(); ++i) {
            const Biquad design = Biquad::design(bands[i], false, rate_hz);
            // A band that changes nothing gets no section, so it costs nothing per frame; the
            // section keeps the band's index, which can then differ from its place in the chain.
            if (design == Biquad::identity()) continue;
            channel.push_back(Section{i, design, 0.0, 0.0});
            // The longest decay of any section counts, capped at 2^20 = 1048576 frames, about 22 s
            // at 48 kHz.
            history_ = std::max(history_, std::min<std::uint64_t>(design.decay_frames(), std::uint64_t(1) << 20));
        }
    }
}

void Tone::Stage::tick(double* frame, std::uint32_t channels) noexcept {
    // Channels beyond those the stage was built for pass through unchanged.
    const std::size_t n = std::min<std::size_t>(channels, sections_.size());
    for (std::size_t c = 0; c < n; ++c) {
        double x = frame[c];
        for (Section& s : sections_[c]) x = s.process(x);
        frame[c] = x;
    }
}

void Tone::Stage::inherit(Stage& old) noexcept {
    // Only over the same layout of bands (a change of gains or frequencies): the state
    // of one band's section would not suit another's.
    if (old.sections_.size() != sections_.size()) return;
    // Every channel is compared before anything is copied, so the old state is taken over
    // completely or not at all.
    for (std::size_t c = 0; c < sections_.size(); ++c)
        if (old.sections_[c].size() != sections_[c].size()) return;
    for (std::size_t c = 0; c < sections_.size(); ++c) {
        for (std::size_t i = 0; i < sections_[c].size(); ++i) {
            // Only the running state moves across; the coefficients stay those of the new design,
            // so the filters carry on without restarting from zero.
            sections_[c][i].s1 = old.sections_[c][i].s1;
            sections_[c][i].s2 = old.sections_[c][i].s2;
        }
    }
}

korvel_plugin::Answer Tone::handle(std::string_view text) {
    try {
        const korvel_effects::Request request = korvel_effects::Request::read(text);
        if (request.type != "configure") return korvel_plugin::Answer::reply("{}");
        const json::Value settings = request.settings();
        // The tone is off unless the message says otherwise: leaving "enabled" out of a later
        // message turns it off.
        const bool enabled = korvel_effects::flag(settings, "enabled").value_or(false);
        // Made before either member is assigned: if a setting throws, the previous switch and
        // bands both stay in force.
        std::vector<Band> made = bands(settings);
        enabled_ = enabled;
        bands_ = std::move(made);
    } catch (const json::Error& e) {
        return korvel_plugin::Answer::error(e.what());
    }
    return korvel_plugin::Answer::reply("{}");
}

std::unique_ptr<Tone::Stage> Tone::stage(std::uint32_t channels, double rate_hz) const {
    // No stage is made when there is nothing to do, which includes enabled settings whose gains
    // and tilt are all 0.
    if (!enabled_ || channels == 0 || bands_.empty()) return nullptr;
    return std::make_unique<Stage>(bands_, channels, rate_hz);
}

}  // namespace korvel_tone
