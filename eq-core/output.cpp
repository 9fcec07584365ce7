#include "eq-core/output.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>

#include "base/cycle_code.h"
#include "eq-core/limited_passes.h"

namespace korvel::eq {
namespace {

// Gain reduction beyond 0.1 dB counts as clipping averted.
constexpr double kClipRatio = 0.9885531;

double largest_magnitude(std::span<const double> frame) noexcept {
    double most = 0.0;
    for (double x : frame) {
        const double magnitude = std::fabs(x);
        most = magnitude > most ? magnitude : most;  // NaN never wins (as with fmax)
    }
    return most;
}

// out[i] = in[i] x gain for n samples, a product that is not finite as 0; returns how
// many were not. Built for AVX2 as well (plain multiplies, so the same bits).
KORVEL_CYCLE_CODE __attribute__((target_clones("avx2", "default")))
std::uint64_t scaled(const float* in, std::size_t n, double gain, double* out) noexcept {
    std::uint64_t bad = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(in[i]) * gain;
        const bool finite = (std::bit_cast<std::uint64_t>(x) & 0x7ff0'0000'0000'0000u) != 0x7ff0'0000'0000'0000u;
        bad += !finite;
        out[i] = finite ? x : 0.0;
    }
    return bad;
}

typedef double Doubles __attribute__((vector_size(32)));
typedef float Floats __attribute__((vector_size(16)));
typedef std::uint32_t Words __attribute__((vector_size(16)));

// Writes n samples as floats, one that is not finite as 0; returns how many were NaN or
// beyond +-1, and raises `loudest` to the bits of the largest magnitude written (finite
// magnitudes order as their bits do). Four at a time, in vectors the compiler keeps.
KORVEL_CYCLE_CODE __attribute__((target_clones("avx2", "default")))
std::uint64_t written(const double* samples, std::size_t n, float* out, std::uint32_t& loudest) noexcept {
    Words bad = {}, most = {};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Doubles x;
        std::memcpy(&x, samples + i, sizeof x);
        const Words bits = (Words)__builtin_convertvector(x, Floats);
        const Words magnitude = bits & 0x7fff'ffffu;
        bad -= (Words)(magnitude > 0x3f80'0000u);  // NaN, or beyond 1.0 (a true lane is -1)
        const Words finite = (Words)(magnitude < 0x7f80'0000u);
        const Words kept = bits & finite;
        std::memcpy(out + i, &kept, sizeof kept);
        const Words kept_magnitude = magnitude & finite;
        most = kept_magnitude > most ? kept_magnitude : most;
    }
    std::uint64_t count = 0;
    std::uint32_t largest = loudest;
    for (std::size_t l = 0; l < 4; ++l) {
        count += bad[l];
        largest = std::max(largest, most[l]);
    }
    for (; i < n; ++i) {
        const float y = static_cast<float>(samples[i]);
        const std::uint32_t magnitude = std::bit_cast<std::uint32_t>(y) & 0x7fff'ffffu;
        count += magnitude > 0x3f80'0000u;
        const bool finite = magnitude < 0x7f80'0000u;
        out[i] = finite ? y : 0.0f;
        largest = std::max(largest, finite ? magnitude : 0u);
    }
    loudest = largest;
    return count;
}

// `scaled` and then `written` at a gain of exactly 1 under the denormal guard, in place
// and in one pass over the floats: a finite sample comes back as it went in (a
// subnormal one as a zero of its sign, which is what the guard's conversion to double
// gives), one that is not finite as 0; returns how many were not finite or beyond
// +-1 (each was counted by one of the two), and raises `loudest` as `written` does;
// `heard` gets every bit written, OR-ed together.
KORVEL_CYCLE_CODE __attribute__((target_clones("avx2", "default")))
std::uint64_t kept_at_unity(float* samples, std::size_t n, std::uint32_t& loudest, std::uint32_t& heard) noexcept {
    std::uint32_t bad = 0, most = loudest, any = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(samples[i]);
        const std::uint32_t magnitude = bits & 0x7fff'ffffu;
        bad += magnitude > 0x3f80'0000u;
        const std::uint32_t normal = magnitude < 0x7f80'0000u && magnitude >= 0x0080'0000u ? 0xffff'ffffu : 0u;
        const std::uint32_t signed_zero = magnitude < 0x0080'0000u ? 0x8000'0000u : 0u;
        const std::uint32_t kept = bits & (normal | signed_zero);
        samples[i] = std::bit_cast<float>(kept);
        most = std::max(most, magnitude & normal);
        any |= kept;
    }
    loudest = most;
    heard = any;
    return bad;
}

}  // namespace

std::optional<double> Cut::cut(std::span<const double> before, std::span<const double> after,
                               std::uint64_t latency) noexcept {
    ring[position] = static_cast<float>(largest_magnitude(before));
    const std::size_t back = static_cast<std::size_t>(latency % kFrames);
    const float e = ring[(position + kFrames - back) % kFrames];
    position = (position + 1) % kFrames;
    if (latency > kFrames - 1 || !(e > 0.0f)) return std::nullopt;
    if (after.empty()) return 0.0;
    return largest_magnitude(after) / e;
}

namespace {

// largest_magnitude of each of `count` frames, with the channel count fixed when C > 0.
template <std::size_t C, class T>
void frame_peaks(const double* frames, std::size_t count, std::size_t channels, T* out) noexcept {
    const std::size_t n = C > 0 ? C : channels;
    for (std::size_t j = 0; j < count; ++j)
        out[j] = static_cast<T>(largest_magnitude({frames + j * n, n}));
}

// The same for stereo frames, each frame's two magnitudes taken in the order
// largest_magnitude takes them (so that a NaN never wins), in vectors of frames. Built
// for AVX2 as well (comparisons and choices only, so the same bits).
template <class T>
KORVEL_CYCLE_CODE __attribute__((target_clones("avx2", "default")))
void stereo_peaks(const double* __restrict frames, std::size_t count, T* __restrict out) noexcept {
    for (std::size_t j = 0; j < count; ++j) {
        const double left = std::fabs(frames[2 * j]), right = std::fabs(frames[2 * j + 1]);
        const double most = left > 0.0 ? left : 0.0;
        out[j] = static_cast<T>(right > most ? right : most);
    }
}

template <class T>
void frame_peaks(const double* frames, std::size_t count, std::size_t channels, T* out) noexcept {
    if (channels == 2)
        stereo_peaks(frames, count, out);
    else
        frame_peaks<0>(frames, count, channels, out);
}

}  // namespace

void Cut::enter_frames(const double* before, std::size_t count, std::size_t channels, std::uint64_t latency,
                       float* earlier) noexcept {
    // In batches: the frames' peaks, then the ring, each pass on its own.
    constexpr std::size_t kBatch = 64;
    float entering[kBatch];
    for (std::size_t first = 0; first < count; first += kBatch) {
        const std::size_t n = std::min(kBatch, count - first);
        frame_peaks(before + first * channels, n, channels, entering);
        enter_peaks(entering, n, latency, earlier + first);
    }
}

KORVEL_CYCLE_CODE
void Cut::enter_peaks(const float* entering, std::size_t count, std::uint64_t latency, float* earlier) noexcept {
    const std::size_t back = static_cast<std::size_t>(latency % kFrames);
    if (back + count <= kFrames) {
        // No frame reads a slot a later frame writes: all the writes, then all the
        // reads, each a run of the ring and, where the run passes its end, the rest
        // from its start.
        const std::size_t head = std::min(count, kFrames - position);
        std::copy_n(entering, head, ring.begin() + static_cast<std::ptrdiff_t>(position));
        std::copy_n(entering + head, count - head, ring.begin());
        const std::size_t from = (position + kFrames - back) % kFrames;
        const std::size_t part = std::min(count, kFrames - from);
        std::copy_n(ring.begin() + static_cast<std::ptrdiff_t>(from), part, earlier);
        std::copy_n(ring.begin(), count - part, earlier + part);
    } else {
        for (std::size_t j = 0; j < count; ++j) {
            ring[(position + j) % kFrames] = entering[j];
            earlier[j] = ring[(position + j + kFrames - back) % kFrames];
        }
    }
    position = (position + count) % kFrames;
}

void Cut::fold_frames(const double* after, const float* earlier, std::size_t count, std::size_t channels,
                      std::uint64_t latency, float& least, bool& clipped) noexcept {
    constexpr std::size_t kBatch = 64;
    if (latency > kFrames - 1 || channels == 0) return;
    double largest[kBatch];
    for (std::size_t first = 0; first < count; first += kBatch) {
        const std::size_t n = std::min(kBatch, count - first);
        frame_peaks(after + first * channels, n, channels, largest);
        cut_ratios(largest, earlier + first, n, kClipRatio, least, clipped);
    }
}

void Cut::cut_frames(const double* before, const double* after, std::size_t count, std::size_t channels,
                     std::uint64_t latency, float& least, bool& clipped) noexcept {
    constexpr std::size_t kBatch = 64;
    float earlier[kBatch];
    for (std::size_t first = 0; first < count; first += kBatch) {
        const std::size_t n = std::min(kBatch, count - first);
        enter_frames(before + first * channels, n, channels, latency, earlier);
        fold_frames(after + first * channels, earlier, n, channels, latency, least, clipped);
    }
}

void Cut::clear() noexcept {
    ring.fill(0.0f);
    position = 0;
}

Output::Output(double volume, double fs) : fs_(fs) {
    gain_ = std::isnan(volume) ? 0.0 : std::clamp(volume, 0.0, 1.0);
    speeds_ = {1.0 - std::exp(-1.0 / (0.01 * fs)), 1.0 - std::exp(-1.0 / (0.001 * fs))};
    fade_ = fade_frames(fs);
    limiter_fade_ = fade_;
}

void Output::refade(std::uint64_t latency) noexcept {
    const std::uint64_t length =
        latency <= (kUnbounded - 10) / 2 && 2 * latency > fade_ + 10 ? latency / 3 * 7 + (latency % 3) * 7 / 3 : fade_;
    limiter_pos_ = static_cast<std::uint64_t>(static_cast<unsigned __int128>(limiter_pos_) * length / limiter_fade_);
    limiter_fade_ = std::max<std::uint64_t>(length, 1);
}

std::unique_ptr<Stage> Output::set_limiter(std::unique_ptr<Stage> stage) noexcept {
    if (!stage) {
        if (limiter_) {
            refade(limiter_->latency());
            limiter_on_ = false;
        }
        return nullptr;
    }
    if (!limiter_ || (!limiter_on_ && limiter_pos_ == 0)) {
        cut_.clear();
        limiter_fed_ = 0;
    } else {
        stage->inherit_state(*limiter_);
    }
    limiter_min_ = 1.0f;
    limiter_quiet_ = 0;
    refade(stage->latency());
    limiter_on_ = true;
    std::swap(limiter_, stage);
    return stage;
}

KORVEL_CYCLE_CODE
std::uint64_t Output::latency() const noexcept { return limiter_ && limiter_on_ ? limiter_->latency() : 0; }

std::uint64_t Output::history_frames() const noexcept {
    if (!limiter_ || !limiter_on_) return 0;
    const std::uint64_t h = bounded_history(limiter_->history_frames(), limiter_->latency(), fs_);
    return add_frames(limiter_fade_, h);
}

namespace {

// Frames a chunk of the renderer's passes holds: enough that the limiter's and the cut
// meter's work per call (a ring's worth of history, the batch set-up) is spread thin.
constexpr std::size_t kChunk = 256;

// The gain of the volume `gain` and the trim `trim` together.
inline double combined_gain(double gain, double trim) noexcept {
    return gain == 0.0 || trim == 1.0 ? gain : gain / std::sqrt((1.0 - gain * gain) * trim * trim + gain * gain);
}

// Whether every sample is +0.
inline bool all_zero(const float* buffer, std::size_t n) noexcept {
    std::uint32_t heard = 0;
    for (std::size_t i = 0; i < n; ++i) heard |= std::bit_cast<std::uint32_t>(buffer[i]);
    return heard == 0;
}

}  // namespace

// The combined gain, worked out again only when the volume or the trim changed.
struct Output::GainMemo {
    double combined = 0.0;
    double gain = std::numeric_limits<double>::quiet_NaN();
    double trim = std::numeric_limits<double>::quiet_NaN();

    inline double at(double g, double c) noexcept {
        if (!(g == gain && c == trim)) {
            combined = combined_gain(g, c);
            gain = g;
            trim = c;
        }
        return combined;
    }
};

KORVEL_CYCLE_CODE void Output::finish(Equalizer& eq, const Positions& positions, float* buffer, std::size_t samples,
                    std::span<const float> test_signal, double target) noexcept {
    const std::size_t channels = eq.channels();
    const std::uint64_t limiter_latency = limiter_ ? limiter_->latency() : 0;
    const double T = std::isnan(target) || target < 0.0 ? 0.0 : std::min(target, 1.0);
    const std::size_t frames = samples / channels;
    const bool steady_trim = eq.trim_steady_from(positions);
    // Silence the limiter must have had before it may rest: its history, and the cut
    // meter's ring (which then holds only zeros).
    const std::uint64_t rest_after =
        limiter_ ? std::max<std::uint64_t>(bounded_history(limiter_->history_frames(), limiter_latency, fs_), Cut::kFrames)
                 : kUnbounded;
    const bool limiter_runs = limiter_ && (limiter_on_ || limiter_pos_ > 0);
    const bool steady = gain_ == T && steady_trim && test_signal.size() < channels;
    // At a steady unity gain with no test signal and no limiter running, each sample is
    // written back as it came (the common case: the output's volume at full, no trim).
    if (steady && !limiter_runs && frames > 0 && combined_gain(gain_, eq.trim()) == 1.0) {
        keep_at_unity(buffer, frames, channels);
        return;
    }
    // Silence at a steady gain with no test signal and the limiter absent or resting
    // stays silence: every frame would come out as it went in and change nothing but
    // the count of silent frames.
    if (steady && (!limiter_runs || (limiter_quiet_ > rest_after && limiter_on_ && limiter_pos_ == limiter_fade_)) &&
        all_zero(buffer, frames * channels)) {
        speed_ = 0;
        limiter_quiet_ = add_frames(limiter_quiet_, frames);
        return;
    }
    // Frames go in chunks through three passes: volume, trim and test signal; the
    // limiter; the samples written back.
    double pre[kChunk * kMaxChannels];
    bool resting[kChunk];
    GainMemo gain;
    std::uint64_t problems = 0;
    std::uint64_t quiet = limiter_quiet_;
    float peaks[kChunk];
    for (std::size_t first = 0; first < frames; first += kChunk) {
        const std::size_t m = std::min(kChunk, frames - first);
        const float* in = buffer + first * channels;
        // A stereo chunk the limiter, fully on, may take whole: the cut meter's peaks
        // before it are taken in the pass that scales the chunk.
        const bool whole = channels == 2 && limiter_ && limiter_on_ && limiter_pos_ == limiter_fade_;
        // Such a chunk none of whose frames can rest (its silence so far and its length
        // not beyond what a rest needs) goes through it whole for certain: its peaks may
        // go straight into the cut meter's ring before the limiter runs.
        const bool certain = whole && add_frames(quiet, m) <= rest_after && cut_.in_place(m, limiter_latency);
        bool peaked = false, entered = false;
        if (gain_ == T && steady_trim && test_signal.size() < (first + 1) * channels) {
            // One gain for the whole chunk and no test signal: a plain pass over it.
            speed_ = 0;
            const double g = gain.at(gain_, eq.trim());
            peaked = whole;
            entered = certain;
            if (certain) {
                const Cut::Run slots = cut_.ahead(m);
                const std::size_t h = slots.head;
                problems += scaled_peaks(in, h, g, pre, slots.at) +
                            scaled_peaks(in + 2 * h, m - h, g, pre + 2 * h, cut_.ring.data());
            } else {
                problems += whole ? scaled_peaks(in, m, g, pre, peaks) : scaled(in, m * channels, g, pre);
            }
        } else {
            problems += ramped(eq, positions, Chunk{in, first, m, channels}, test_signal, T, steady_trim, gain, pre);
        }
        const bool any_rest = mark_rest(pre, m, channels, rest_after, quiet, resting);
        std::uint32_t loudest = 0;
        if (whole && !any_rest) {
            problems += limit_stereo(pre, m, peaked ? peaks : nullptr, entered, limiter_latency,
                                     buffer + first * channels, loudest);
        } else {
            const double* done = limit_chunk(pre, m, channels, resting, any_rest, limiter_latency);
            problems += written(done, m * channels, buffer + first * channels, loudest);
        }
        peak_ = std::max(peak_, std::bit_cast<float>(loudest));
    }
    problems_ += problems;
    limiter_quiet_ = quiet;
}

inline void Output::keep_at_unity(float* buffer, std::size_t frames, std::size_t channels) noexcept {
    // One pass in place, and the silent frames counted from the last one heard. Silence
    // comes out of it as it went in, so it needs no look of its own first.
    speed_ = 0;
    std::uint32_t loudest = 0, heard = 0;
    problems_ += kept_at_unity(buffer, frames * channels, loudest, heard);
    peak_ = std::max(peak_, std::bit_cast<float>(loudest));
    std::size_t silent = heard == 0 ? frames : 0;
    while (silent < frames) {
        const float* frame = buffer + (frames - 1 - silent) * channels;
        std::uint32_t bits = 0;
        for (std::size_t c = 0; c < channels; ++c) bits |= std::bit_cast<std::uint32_t>(frame[c]);
        if (bits != 0) break;
        ++silent;
    }
    limiter_quiet_ = silent == frames ? add_frames(limiter_quiet_, frames) : silent;
}

inline std::uint64_t Output::ramped(Equalizer& eq, const Positions& positions, Chunk chunk,
                                    std::span<const float> test_signal, double target, bool steady_trim,
                                    GainMemo& gain, double* pre) noexcept {
    const std::size_t channels = chunk.channels;
    std::uint64_t problems = 0;
    for (std::size_t j = 0; j < chunk.frames; ++j) {
        const std::size_t k = chunk.first + j;
        if (gain_ != target) {
            gain_ += (target - gain_) * speeds_[speed_];
            if (std::fabs(target - gain_) < 1e-6) gain_ = target;
        }
        if (gain_ == target) speed_ = 0;
        const double G = gain.at(gain_, steady_trim ? eq.trim() : eq.trim_at(positions, k));
        const bool tested = (k + 1) * channels <= test_signal.size();
        for (std::size_t c = 0; c < channels; ++c) {
            double x = static_cast<double>(chunk.in[j * channels + c]) * G;
            if (tested) x += static_cast<double>(test_signal[k * channels + c]) * gain_;
            if (!std::isfinite(x)) {
                x = 0.0;
                ++problems;
            }
            pre[j * channels + c] = x;
        }
    }
    return problems;
}

inline bool Output::mark_rest(const double* pre, std::size_t frames, std::size_t channels, std::uint64_t rest_after,
                              std::uint64_t& quiet, bool* resting) noexcept {
    // Frames of exact silence (+0 on every channel) count towards the limiter's rest.
    const auto heard = [&](std::size_t j) noexcept {
        std::uint64_t bits = 0;
        for (std::size_t c = 0; c < channels; ++c) bits |= std::bit_cast<std::uint64_t>(pre[j * channels + c]);
        return bits != 0;
    };
    // A run of silence that begins after a heard frame of the chunk is at most the chunk
    // long. When that is too short to rest, only the silence the chunk starts with (which
    // goes on from the chunks before) may rest, and the count it leaves is the silence
    // it ends with: sound, which is seldom silent at either end, is looked at twice.
    if (rest_after < frames) {
        bool any_rest = false;
        for (std::size_t j = 0; j < frames; ++j) {
            quiet = heard(j) ? 0 : add_frames(quiet, 1);
            // Whether the frame may rest, the limiter's fade aside.
            resting[j] = quiet > rest_after;
            any_rest = any_rest || resting[j];
        }
        return any_rest;
    }
    std::size_t first = 0;
    while (first < frames && !heard(first)) ++first;
    std::size_t last = frames;  // one past the last frame heard
    while (last > first && !heard(last - 1)) --last;
    bool any_rest = false;
    for (std::size_t j = 0; j < first; ++j) {
        resting[j] = add_frames(quiet, j + 1) > rest_after;
        any_rest = any_rest || resting[j];
    }
    if (first == frames) {
        quiet = add_frames(quiet, frames);
        return any_rest;
    }
    std::fill(resting + first, resting + frames, false);
    quiet = frames - last;
    return any_rest;
}

inline const double* Output::limit_chunk(double* pre, std::size_t frames, std::size_t channels, const bool* resting,
                                         bool any_rest, std::uint64_t latency) noexcept {
    if (!limiter_ || !(limiter_on_ || limiter_pos_ > 0)) return pre;
    // While the limiter is fully on and no frame of the chunk may rest, it takes the
    // whole chunk in one call, in place: the cut meter takes the frames' peaks before
    // and the ratios after, so the chunk is not copied for it.
    if (limiter_on_ && limiter_pos_ == limiter_fade_ && !any_rest) {
        float earlier[kChunk];
        cut_.enter_frames(pre, frames, channels, latency, earlier);
        limiter_->tick_frames(pre, frames, channels);
        cut_.fold_frames(pre, earlier, frames, channels, latency, limiter_min_, clipped_);
        return pre;
    }
    for (std::size_t j = 0; j < frames; ++j) limit_frame(pre + j * channels, channels, resting[j], latency);
    return pre;
}

inline std::uint64_t Output::limit_stereo(double* pre, std::size_t frames, const float* peaks, bool entered,
                                          std::uint64_t latency, float* out, std::uint32_t& loudest) noexcept {
    if (entered) {
        // What the frames are compared with is read where it lies in the ring, in two
        // runs where it passes the ring's end.
        limiter_->tick_frames(pre, frames, 2);
        const Cut::Run earlier = cut_.behind(frames, latency);
        cut_.pass(frames);
        const std::size_t h = earlier.head;
        const std::uint64_t bad =
            written_cut(pre, earlier.at, h, kClipRatio, out, loudest, limiter_min_, clipped_);
        return bad + written_cut(pre + 2 * h, cut_.ring.data(), frames - h, kClipRatio, out + 2 * h, loudest,
                                 limiter_min_, clipped_);
    }
    float earlier[kChunk];
    if (peaks)
        cut_.enter_peaks(peaks, frames, latency, earlier);
    else
        cut_.enter_frames(pre, frames, 2, latency, earlier);
    limiter_->tick_frames(pre, frames, 2);
    // Beyond the ring the meter has nothing to compare the frames with.
    if (latency > Cut::kFrames - 1) return written(pre, 2 * frames, out, loudest);
    return written_cut(pre, earlier, frames, kClipRatio, out, loudest, limiter_min_, clipped_);
}

void Output::limit_frame(double* frame, std::size_t channels, bool resting, std::uint64_t latency) noexcept {
    if (resting && limiter_on_ && limiter_pos_ == limiter_fade_) return;
    if (!(limiter_on_ || limiter_pos_ > 0)) return;
    double before[kMaxChannels] = {};
    double limited[kMaxChannels] = {};
    for (std::size_t c = 0; c < channels; ++c) before[c] = limited[c] = frame[c];
    limiter_->tick(limited, channels);
    const auto r = cut_.cut(std::span<const double>(before, channels), std::span<const double>(limited, channels), latency);
    if (r) {
        if (*r < kClipRatio) clipped_ = true;
        limiter_min_ = std::min(limiter_min_, static_cast<float>(*r));
    }
    if (limiter_on_) {
        // A fresh limiter's first `latency` frames out are the silence its delay line
        // started with: fading towards them would dip the sound and end the dip with a
        // step when the delayed audio arrives.
        if (limiter_fed_ <= latency) ++limiter_fed_;
        if (limiter_fed_ > latency && limiter_pos_ < limiter_fade_) ++limiter_pos_;
    } else if (limiter_pos_ > 0) {
        if (--limiter_pos_ == 0) limiter_min_ = 1.0f;
    }
    if (limiter_pos_ == limiter_fade_) {
        for (std::size_t c = 0; c < channels; ++c) frame[c] = limited[c];
    } else {
        const double w = 0.5 - 0.5 * std::cos(static_cast<double>(limiter_pos_) * std::numbers::pi /
                                              static_cast<double>(limiter_fade_));
        for (std::size_t c = 0; c < channels; ++c) frame[c] = before[c] + (limited[c] - before[c]) * w;
    }
}

}  // namespace korvel::eq
