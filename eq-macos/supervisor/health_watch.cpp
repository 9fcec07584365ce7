#include "eq-macos/supervisor/health_watch.h"

#include <algorithm>

namespace korvel::engine::health {

namespace {

// How much a counter grew; its whole value when it went backwards (a new count).
std::uint64_t growth(std::uint32_t before, std::uint32_t after) { return after >= before ? after - before : after; }

}  // namespace

bool Watch::stalled(const Progress& progress, audio::Instant now) {
    const std::optional<Progress> old = std::exchange(last_seen_, progress);
    bool made = true;
    if (old && old->engine == progress.engine) {
        cycles += growth(old->cycles, progress.cycles);
        if (!old->switching && !progress.switching) restarts += growth(old->jumps, progress.jumps);
        made = progress.cycles != old->cycles;
        if (made || progress.switching || !progress.playing) progress_at_ = now;
    } else {
        progress_at_ = now;
    }
    switched_ |= progress.switching;

    if (next_stall_ && made && now >= *next_stall_ + kLongestBackoff) {
        next_stall_.reset();
        backoff_ = kFirstBackoff;
    }
    if (next_stall_ && now < *next_stall_) return false;
    if (now - progress_at_ < kStallAfter) return false;
    next_stall_ = now + backoff_;
    backoff_ = std::min<audio::Nanos>(2 * backoff_, kLongestBackoff);
    progress_at_ = now;
    ++stalls;
    return true;
}

void Watch::forget(audio::Instant now) {
    last_seen_.reset();
    progress_at_ = now;
}

}  // namespace korvel::engine::health
