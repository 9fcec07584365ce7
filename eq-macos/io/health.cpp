#include "eq-macos/io/health.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/cycle_code.h"
#include "base/saturate.h"
#include "eq-macos/io/passes.h"

namespace korvel::engine::health {

namespace {
constexpr float kInfinity = std::numeric_limits<float>::infinity();
}  // namespace

std::atomic<std::uint64_t> OVERLOADS{0};
std::atomic<std::uint64_t> METERS{0};

audio::Status overloaded(audio::ObjectId, std::uint32_t, const audio::Address*, void*) {
    OVERLOADS.fetch_add(1, std::memory_order_relaxed);
    return audio::status::ok;
}

KORVEL_CYCLE_CODE std::size_t bucket(std::uint32_t micros) noexcept {
    // ceil(2 log2(micros + 1)) is ceil(log2((micros + 1)^2)), in integers: the IO cycle
    // takes two a cycle. Beyond 2^17 the answer is the last bucket anyway.
    const std::uint64_t x = std::min<std::uint64_t>(static_cast<std::uint64_t>(micros) + 1, 1u << 18);
    const std::uint64_t square = x * x;
    const std::size_t b = square <= 1 ? 0 : static_cast<std::size_t>(64 - std::countl_zero(square - 1));
    return std::min<std::size_t>(b, 35);
}

KORVEL_CYCLE_CODE void raise_to(std::atomic<std::uint32_t>& target, std::uint32_t value) noexcept {
    std::uint32_t seen = target.load(std::memory_order_relaxed);
    while (seen < value && !target.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

namespace {

void lower_i64(std::atomic<std::int64_t>& target, std::int64_t value) noexcept {
    std::int64_t seen = target.load(std::memory_order_relaxed);
    while (value < seen && !target.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

void raise_i64(std::atomic<std::int64_t>& target, std::int64_t value) noexcept {
    std::int64_t seen = target.load(std::memory_order_relaxed);
    while (value > seen && !target.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

std::int64_t ppb(double deviation) noexcept { return korvel::saturate<std::int64_t>(std::round(deviation * 1e9)); }

}  // namespace

bool GlitchDetector::scan(const float* buffer, std::size_t frames) noexcept {
    if (frames == 0) return false;
    if (passes::all_zero(buffer, 2 * frames)) {
        // Silence into a channel whose two previous samples are zero gives a second
        // difference of 0 on every frame: no glitch, and an envelope that only decays.
        // Once the decay leaves it where it is (0, or a value the rounding holds), the
        // whole chunk changes nothing but the previous samples.
        bool rest = true;
        for (std::size_t c = 0; c < 2; ++c) {
            const float decayed = decay * envelope[c];
            rest = rest && p1[c] == 0.0f && p2[c] == 0.0f && !std::isnan(envelope[c]) &&
                   std::bit_cast<std::uint32_t>(decayed) == std::bit_cast<std::uint32_t>(envelope[c]);
        }
        if (rest) {
            for (std::size_t c = 0; c < 2; ++c) {
                p2[c] = frames >= 2 ? 0.0f : p1[c];
                p1[c] = 0.0f;
            }
            return false;
        }
    }
    // Both channels in locals, side by side: each frame's envelope waits on the one
    // before, so the two chains overlap.
    Chain a{p1[0], p2[0], envelope[0]}, b{p1[1], p2[1], envelope[1]};
    bool glitched = false;
    for (std::size_t f = 0; f < frames; ++f)
        glitched |= a.step(buffer[2 * f], decay) | b.step(buffer[2 * f + 1], decay);
    store(a, b);
    return glitched;
}

// Built for AVX2 as well, chosen at load on processors that have it: the same plain
// float operations (no fused multiply-add), so the same bits, with fewer moves.
__attribute__((target_clones("avx2", "default")))
KORVEL_CYCLE_CODE std::pair<bool, bool> scan_both(GlitchDetector& a, const float* x, GlitchDetector& b, const float* y,
                                std::size_t frames) noexcept {
    // Silence may take scan's shortcut: then each on its own.
    if (frames == 0 || passes::all_zero(x, 2 * frames) || passes::all_zero(y, 2 * frames))
        return {a.scan(x, frames), b.scan(y, frames)};
    // The four channels side by side in one vector, lane by lane the operations of
    // Chain::step.
    typedef float V __attribute__((vector_size(16)));
    typedef float Pair __attribute__((vector_size(8)));
    typedef int Mask __attribute__((vector_size(16)));
    // A frame of each buffer side by side, from two 8-byte loads.
    const auto frame = [x, y](std::size_t f) noexcept {
        Pair left, right;
        std::memcpy(&left, x + 2 * f, sizeof left);
        std::memcpy(&right, y + 2 * f, sizeof right);
        return V(__builtin_shufflevector(left, right, 0, 1, 2, 3));
    };
    V p1 = {a.p1[0], a.p1[1], b.p1[0], b.p1[1]};
    V p2 = {a.p2[0], a.p2[1], b.p2[0], b.p2[1]};
    V e = {a.envelope[0], a.envelope[1], b.envelope[0], b.envelope[1]};
    const V decay = {a.decay, a.decay, b.decay, b.decay};
    const Mask magnitude = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
    Mask glitched = {};
    // The envelope's chain sets the pace: a multiply and a choice per frame. With a
    // finite positive decay an envelope that is not NaN never turns NaN (infinity stays
    // infinity, and a NaN difference is never taken), so from such a start the choice
    // is a plain maximum.
    const Mask unordered = e != e;
    const bool positive = a.decay > 0.0f && a.decay < kInfinity && b.decay > 0.0f && b.decay < kInfinity;
    if (positive && (unordered[0] | unordered[1] | unordered[2] | unordered[3]) == 0) {
        std::size_t f = 0;
        if (frames >= 2) {
            // Two frames at a time in vectors of eight, the earlier frame in the lower
            // half: the differences and the glitch tests of both at once, the envelope's
            // chain one frame after the other.
            typedef float W __attribute__((vector_size(32)));
            typedef int WMask __attribute__((vector_size(32)));
            W earlier = __builtin_shufflevector(p2, p1, 0, 1, 2, 3, 4, 5, 6, 7);
            const WMask magnitudes = __builtin_shufflevector(magnitude, magnitude, 0, 1, 2, 3, 4, 5, 6, 7);
            WMask both = {};
            for (; f + 2 <= frames; f += 2) {
                V left, right;
                std::memcpy(&left, x + 2 * f, sizeof left);
                std::memcpy(&right, y + 2 * f, sizeof right);
                const W v = __builtin_shufflevector(left, right, 0, 1, 4, 5, 2, 3, 6, 7);
                const W before = __builtin_shufflevector(earlier, v, 4, 5, 6, 7, 8, 9, 10, 11);
                const W d = (W)((WMask)(v - 2.0f * before + earlier) & magnitudes);
                const V first = __builtin_shufflevector(d, d, 0, 1, 2, 3);
                const V second = __builtin_shufflevector(d, d, 4, 5, 6, 7);
                const V decayed = decay * e;
                const V next = first > decayed ? first : decayed;
                const V decayed_next = decay * next;
                const W envelopes = __builtin_shufflevector(e, next, 0, 1, 2, 3, 4, 5, 6, 7);
                both |= (d > 6.0f * envelopes) & (d > 0.05f);
                e = second > decayed_next ? second : decayed_next;
                earlier = v;
            }
            glitched |= __builtin_shufflevector(both, both, 0, 1, 2, 3) | __builtin_shufflevector(both, both, 4, 5, 6, 7);
            p2 = __builtin_shufflevector(earlier, earlier, 0, 1, 2, 3);
            p1 = __builtin_shufflevector(earlier, earlier, 4, 5, 6, 7);
        }
        for (; f < frames; ++f) {
            const V v = frame(f);
            const V d = (V)((Mask)(v - 2.0f * p1 + p2) & magnitude);
            glitched |= (d > 6.0f * e) & (d > 0.05f);
            const V decayed = decay * e;
            e = d > decayed ? d : decayed;
            p2 = p1;
            p1 = v;
        }
    } else {
        for (std::size_t f = 0; f < frames; ++f) {
            const V v = frame(f);
            const V d = (V)((Mask)(v - 2.0f * p1 + p2) & magnitude);
            glitched |= (d > 6.0f * e) & (d > 0.05f);
            const V decayed = decay * e;
            const Mask take = (decayed != decayed) | (d > decayed);  // NaN, or the larger
            e = (V)(((Mask)d & take) | ((Mask)decayed & ~take));
            p2 = p1;
            p1 = v;
        }
    }
    a.p1 = {p1[0], p1[1]};
    a.p2 = {p2[0], p2[1]};
    a.envelope = {e[0], e[1]};
    b.p1 = {p1[2], p1[3]};
    b.p2 = {p2[2], p2[3]};
    b.envelope = {e[2], e[3]};
    return {(glitched[0] | glitched[1]) != 0, (glitched[2] | glitched[3]) != 0};
}

KORVEL_CYCLE_CODE
void Meter::stamp(bool host_valid, std::uint64_t host, bool sample_valid, double sample, bool scalar_valid,
                  double scalar, std::uint64_t frames, double rate_hz) noexcept {
    std::uint32_t seq = switch_seq.load(std::memory_order_acquire);
    if (quiet_run.load(std::memory_order_relaxed) != 0 || (seq & 1) != 0) {
        window.open = false;
        previous.valid = false;
        return;
    }
    if (scalar_valid && std::isfinite(scalar) && scalar >= 0.5 && scalar <= 2.0) {
        std::int64_t d = ppb(1.0 / scalar - 1.0);
        rate_ppb.store(d, std::memory_order_relaxed);
        lower_i64(rate_min_ppb, d);
        raise_i64(rate_max_ppb, d);
    }
    if (!(sample_valid && host_valid && std::isfinite(sample))) return;
    Previous old = previous;
    previous = Previous{true, host, sample, frames};
    if (old.valid) {
        double elapsed = static_cast<double>(host - old.host) * ns_per_tick / 1e9;
        double expected = static_cast<double>(old.frames) / rate_hz;
        bool continuous = host > old.host && std::fabs(sample - (old.sample + static_cast<double>(old.frames))) < 1.0 &&
                          std::fabs(elapsed / expected - 1.0) <= 0.001;
        if (!continuous) {
            measured_ppb.store(kBrokenOff, std::memory_order_relaxed);
            window = Window{true, host, sample, seq};
            return;
        }
    }
    if (window.open && window.seq == seq) {
        double w = static_cast<double>(host - window.host) * ns_per_tick / 1e9;
        if (w < 4.0) return;
        double ratio = (sample - window.sample) / w / rate_hz;
        if (std::isfinite(ratio) && ratio >= 0.5 && ratio <= 2.0) measured_ppb.store(ppb(ratio - 1.0), std::memory_order_relaxed);
    }
    window = Window{true, host, sample, seq};
}

std::uint64_t Meter::quiet_for(double rate_hz, std::uint64_t host_now) const noexcept {
    const double frames = static_cast<double>(quiet_run.load(std::memory_order_relaxed));
    const double quiet_ns = frames / std::max(rate_hz, 1.0) * 1e9;
    const std::uint64_t since = std::max(started_at, last_cycle.load(std::memory_order_relaxed));
    const double idle_ns = host_now > since ? static_cast<double>(host_now - since) * ns_per_tick : 0.0;
    return korvel::saturate<std::uint64_t>(quiet_ns + idle_ns);
}

}  // namespace korvel::engine::health
