/*
 * Holds a gate that mixes a live pair with a candidate pair and hands over from one to the other.
 * At the start of a cycle `take` moves pairs between the live, candidate and retired slots;
 * `apply` then runs per chunk, counts down the warm-up, advances the crossfade and writes the mix
 * over the live samples. A finished crossfade becomes a swap only in a later `take`, so position,
 * warm-up and fade-in counts carry over between calls.
 */
#include "eq-macos/io/output_handoff.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "eq-macos/io/envelope.h"
#include "eq-macos/io/ramps.h"
#include "eq-macos/io/stimulus.h"

namespace korvel::engine::output_handoff {

namespace {

std::uint64_t pair_latency(const Pair& pair) noexcept {
    return eq::add_frames(pair.equalizer->latency(), pair.renderer->latency());
}

}  // namespace

std::uint64_t warm_frames(const Pair& pair, double rate_hz) noexcept {
    // A limiter fades in once its delay line gives out audio.
    const eq::Output& r = *pair.renderer;
    const std::uint64_t limiter_fade = r.limiter() && r.limiter_on() ? r.limiter_fade() : 0;
    const std::uint64_t filled = eq::add_frames(eq::add_frames(pair_latency(pair), 1), limiter_fade);
    // Filling and settling run over the same frames, so the longer one counts, not their sum: 581
    // frames to fill and 4000 to settle give 4000, before the cap.
    const std::uint64_t settled = std::max(filled, pair.equalizer->settle_frames());
    return std::min(settled, envelope::frames_for(rate_hz, ramps::kLongestWarmSeconds));
}

std::uint64_t fade_frames(double rate_hz) noexcept { return envelope::frames_for(rate_hz, ramps::kFadeSeconds); }

std::uint64_t quarter_frames(double rate_hz) noexcept {
    double q = std::ceil(rate_hz * ramps::kGuardSeconds);
    return q < 1 ? 1 : static_cast<std::uint64_t>(q);
}

// `frames` seeds the running count that is compared with `quarter_`, so frames counted beforehand
// shorten the guard.
Gate::Gate(std::uint64_t token_, std::uint64_t started_ns, double rate_hz, std::uint64_t frames, bool released_)
    : token(token_),
      released(released_),
      started_(started_ns),
      rate_(rate_hz),
      fade_(fade_frames(rate_hz)),
      quarter_(quarter_frames(rate_hz)),
      frames_(frames) {}

void Gate::take(bool next_pending, std::optional<Pair>& retired_pair, std::optional<Candidate>& handed, Pair& live,
                std::atomic<std::uint64_t>& playing_id, stimulus::Stimulus& stimulus) noexcept {
    using State = Candidate::State;
    // An in-place change wins over a candidate that is still warming.
    if (next_pending && !retired_pair && candidate_.state == State::warming) {
        // The pair moves out first, so resetting the candidate destroys no equaliser or renderer
        // here. The filled retired slot also keeps a handed candidate waiting for a later call.
        retired_pair.emplace(std::move(candidate_.pair));
        candidate_ = Candidate{};
    }
    const std::uint64_t length =
        candidate_.latency_differs && candidate_.old_heard ? 2 * fade_ : fade_;
    // With the retired slot still full the swap waits. `apply` holds the position at its end,
    // where the candidate has full weight and the live pair none, so the wait is inaudible.
    if (candidate_.state == State::crossfading && candidate_.position >= length && !retired_pair) {
        Pair old;
        old.equalizer = std::exchange(live.equalizer, std::move(candidate_.pair.equalizer));
        old.renderer = std::exchange(live.renderer, std::move(candidate_.pair.renderer));
        // Must come before `old` is moved away, which would leave its renderer pointer null.
        live.renderer->take_ramp(*old.renderer);
        retired_pair.emplace(std::move(old));
        playing_id.store(candidate_.id);
        candidate_ = Candidate{};
        swapped.store(true);
        if (stimulus.wants_fresh.exchange(false)) stimulus.fresh_arrived.store(true);
    }
    // A running crossfade is never replaced, while a warming candidate gives way to the newer one.
    // The latency is compared with the live pair as it stands after any swap above.
    if (candidate_.state != State::crossfading && !retired_pair && handed) {
        Candidate next = std::move(*handed);
        handed.reset();
        next.latency_differs = pair_latency(next.pair) != pair_latency(live);
        stimulus.chain_changed();
        if (candidate_.state != State::none) retired_pair.emplace(std::move(candidate_.pair));
        candidate_ = std::move(next);
    }
}

void Gate::apply(float* x, const float* y, std::size_t frames, std::uint64_t now_ns) noexcept {
    using State = Candidate::State;
    const bool has_candidate = candidate_.state != State::none;
    if (!released.load(std::memory_order_acquire)) {
        frames_ = eq::add_frames(frames_, frames);
        // The minimum keeps the unsigned count from wrapping: 100 frames left and a chunk of 512
        // leave 0.
        if (has_candidate) candidate_.warm_left -= std::min<std::uint64_t>(candidate_.warm_left, frames);
        std::fill(x, x + 2 * frames, 0.0f);
        return;
    }
    const bool was_swapped = swapped.load(std::memory_order_relaxed);
    bool halves = false;
    std::uint64_t length = fade_;
    // A candidate warmed up starts its crossfade at the frame it is ready, not at the
    // next cycle: on a graph of 2048 frames a cycle is 43 ms of silence more.
    const auto ready = [&] {
        if (candidate_.state != State::warming || candidate_.warm_left != 0) return;
        candidate_.state = State::crossfading;
        candidate_.position = 0;
        candidate_.old_heard = was_swapped || fade_in_ > 0;
    };
    const auto lengths = [&] {
        halves = candidate_.latency_differs && candidate_.old_heard;
        length = halves ? 2 * fade_ : fade_;
    };
    ready();
    lengths();
    // The first comparison keeps the unsigned difference from wrapping when the clock reads
    // earlier than the start.
    const bool quarter_passed = now_ns >= started_ && now_ns - started_ >= 250'000'000u;
    bool unsounded = sounded_ns.load(std::memory_order_relaxed) == 0;
    for (std::size_t f = 0; f < frames; ++f) {
        if (candidate_.state == State::warming) {
            ready();
            // `ready` has just set `old_heard`, on which the length depends.
            if (candidate_.state == State::crossfading) lengths();
        }
        double w = 1.0;
        if (!was_swapped) {
            if (quarter_passed || frames_ >= quarter_) fade_in_ = std::min(fade_, fade_in_ + 1);
            w = fade_in_ == fade_ ? 1.0 : ramps::raised_cosine(fade_in_, fade_);
        }
        double a = 1.0, b = 0.0;
        if (candidate_.state == State::crossfading) {
            // Advanced before use, so the first frame has position 1 and the last reaches `length`
            // exactly.
            candidate_.position = std::min(length, candidate_.position + 1);
            const std::uint64_t p = candidate_.position;
            double g;
            if (halves) {
                // With differing latencies the two pairs are not overlapped: the old one fades
                // out, then the new one fades in. For a `fade_` of 480, position 480 gives `a` = 0
                // and position 960 gives `b` = 1.
                g = p < fade_ ? ramps::raised_cosine(p, fade_) : 1.0;
                std::uint64_t e = p < fade_ ? 0 : p - fade_;
                b = e == fade_ ? 1.0 : ramps::raised_cosine(e, fade_);
            } else {
                g = b = p == fade_ ? 1.0 : ramps::raised_cosine(p, fade_);
            }
            a = 1.0 - g;
            // A live pair not heard so far stays silent, and the candidate fades in alone.
            if (!candidate_.old_heard) w = 0.0;
        }
        if (!was_swapped && w > 0 && a > 0) heard.store(true, std::memory_order_relaxed);
        if (unsounded && (a * w > 0.0 || b != 0.0)) {
            // At least 1, because 0 means nothing has sounded yet.
            sounded_ns.store(std::max<std::uint64_t>(now_ns, 1), std::memory_order_relaxed);
            unsounded = false;
        }
        for (std::size_t c = 0; c < 2; ++c) {
            // A weight of 0 takes nothing, not even a NaN of an unrendered buffer.
            double out = a * w == 0.0 ? 0.0 : a * w * static_cast<double>(x[2 * f + c]);
            if (b != 0.0) out += b * static_cast<double>(y[2 * f + c]);
            x[2 * f + c] = static_cast<float>(out);
        }
        frames_ = eq::add_frames(frames_, 1);
        // Counted per frame so that warming can end inside a chunk: with 100 left at its start,
        // frames 0 to 99 use them up and the crossfade starts at frame 100.
        if (has_candidate && candidate_.warm_left > 0) --candidate_.warm_left;
    }
    (void)rate_;
}

}  // namespace korvel::engine::output_handoff
