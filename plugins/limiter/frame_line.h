#pragma once
// A read-only view of a delay line of interleaved frames kept as a ring, read oldest
// frame first without copying it out of the ring.

#include <cstddef>
#include <span>

namespace korvel_limiter {

struct FrameLine {
    std::span<const double> ring;  // frames of `channels` samples, one after the other
    std::size_t channels = 1;
    std::size_t oldest = 0;  // ring slot of the oldest frame

    std::size_t frames() const noexcept { return channels == 0 ? 0 : ring.size() / channels; }

    // Sample `channel` of the frame `age_rank` places after the oldest (0 = oldest).
    double sample(std::size_t age_rank, std::size_t channel) const noexcept {
        std::size_t slot = oldest + age_rank;
        if (slot >= frames()) slot -= frames();
        return ring[slot * channels + channel];
    }
};

}  // namespace korvel_limiter
