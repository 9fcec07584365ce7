/*
 * Scales stereo samples in place by a raised-cosine gain. The position that `apply` keeps between
 * calls climbs while opening and falls while closing, so a change of direction midway goes on from
 * the gain already reached.
 */
#include "eq-macos/io/envelope.h"

#include <cmath>
#include <numbers>

#include "base/cycle_code.h"
#include "base/saturate.h"
#include "eq-macos/io/ramps.h"

namespace korvel::engine::envelope {

std::uint64_t frames_for(double rate_hz, double seconds) noexcept {
    double frames = std::round(rate_hz * seconds);  // std::round rounds half away from zero
    std::uint64_t n = korvel::saturate<std::uint64_t>(frames);
    // At least 1, because `apply` divides by `len` when it rescales.
    return n < 1 ? 1 : n;
}

Envelope Envelope::open_at(double rate_hz) noexcept {
    std::uint64_t n = frames_for(rate_hz, ramps::kFadeSeconds);
    return Envelope{n, n, n};
}

Envelope Envelope::retuned_at(double rate_hz) noexcept {
    return Envelope{0, frames_for(rate_hz, ramps::kRetuneOpenSeconds), frames_for(rate_hz, ramps::kFadeSeconds)};
}

double Envelope::gain(std::uint64_t p) const noexcept {
    return ramps::raised_cosine(p, len);
}

KORVEL_CYCLE_CODE void Envelope::apply(float* buffer, std::size_t samples, bool opening, bool snap) noexcept {
    std::size_t frames = samples / 2;
    if (opening) {
        // Once `pos` reaches `len`, the remaining frames pass unchanged.
        for (std::size_t f = 0; f < frames && pos < len; ++f) {
            ++pos;
            double g = gain(pos);
            buffer[2 * f] = static_cast<float>(buffer[2 * f] * g);
            buffer[2 * f + 1] = static_cast<float>(buffer[2 * f + 1] * g);
        }
        return;
    }
    if (len != next_len) {
        // Keeps the fraction already open, so the gain does not jump when the length changes: 50
        // of 100 becomes 200 of 400.
        double scaled = std::round(static_cast<double>(next_len) * (static_cast<double>(pos) / static_cast<double>(len)));
        pos = korvel::saturate<std::uint64_t>(scaled);
        len = next_len;
        if (pos > len) pos = len;
    }
    if (snap) pos = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        // Stays at 0 once closed, so further frames are silent until a call opens it again.
        if (pos > 0) --pos;
        double g = pos == 0 ? 0.0 : gain(pos);
        buffer[2 * f] = static_cast<float>(buffer[2 * f] * g);
        buffer[2 * f + 1] = static_cast<float>(buffer[2 * f + 1] * g);
    }
}

}  // namespace korvel::engine::envelope
