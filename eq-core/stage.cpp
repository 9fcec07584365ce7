/*
 * Holds the default way to run a block of frames, the comparison of stage keys, and the rules that
 * turn a reported history into a usable count.
 */
#include "eq-core/stage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/cycle_code.h"
#include "base/saturate.h"

namespace korvel::eq {

bool operator==(const StageKey& a, const StageKey& b) noexcept {
    // The bitwise rate test also tells 0.0 from -0.0, which == would not.
    return a.revision == b.revision && a.channels == b.channels &&
           std::memcmp(&a.fs_hz, &b.fs_hz, sizeof(double)) == 0;
}

void Stage::tick_frames(double* frames, std::size_t count, std::size_t channels) noexcept {
    // Each frame goes through a full-size frame, so a stage may touch all of it.
    double frame[kMaxChannels] = {};
    for (std::size_t f = 0; f < count; ++f) {
        double* at = frames + f * channels;
        std::copy(at, at + channels, frame);
        tick(frame, channels);
        std::copy(frame, frame + channels, at);
    }
}

std::uint64_t two_seconds(double fs) noexcept {
    if (!std::isfinite(fs)) return kUnbounded;
    return saturate<std::uint64_t>(std::ceil(2.0 * fs));
}

KORVEL_CYCLE_CODE std::uint64_t bounded_history(std::uint64_t history, std::uint64_t latency, double fs) noexcept {
    // Tested before the unknown mark: a latency of 10 with a history of 5 gives unbounded.
    if (history < latency) return kUnbounded;
    if (history == kUnknownHistory) return two_seconds(fs);
    return history;
}

}  // namespace korvel::eq
