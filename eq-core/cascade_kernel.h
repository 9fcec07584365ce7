#pragma once
// The cascade kernels, written once for both arithmetics. Included only by the two
// files that compile them (cascade_plain.cpp, cascade_fused.cpp), each with its own
// instruction set; everything here has internal linkage so that the two copies never
// merge at link time.
//
// `Ops` supplies: the vector type `V` (4 or 8 doubles) and its mask type `Bits`,
// `kFused`, and, when fused, `madd` (a x b + c, one rounding) for vectors and doubles.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "eq-core/biquad.h"
#include "eq-core/cascade.h"

namespace korvel::eq::cascade {
namespace {

// Vectors one wavefront runs at most, few enough for their states to stay in registers;
// a longer cascade runs in pieces, one after the other.
constexpr std::size_t kMaxVectors = 6;
constexpr double kTiny = 1e-30;
// Steps a held run checks at once for small states; a chunk that met one is run again.
constexpr std::size_t kChunk = 256;

template <class V>
inline V flushed(V v) noexcept {
    typedef long long Bits __attribute__((vector_size(sizeof(V))));
    const Bits bits = (Bits)v;
    const V magnitude = (V)(bits & 0x7fffffffffffffffLL);
    const Bits tiny = magnitude < kTiny;  // NaN is never tiny
    return (V)(bits & ~tiny);
}

inline double flushed(double v) noexcept { return std::fabs(v) < kTiny ? 0.0 : v; }

template <class V, class Bits>
inline V chosen(Bits mask, V yes, V no) noexcept {
    return (V)(((Bits)yes & mask) | ((Bits)no & ~mask));
}

// One section step on x with state (s1, s2): returns y and leaves the new state. The
// same operations for a lane of a vector and for a double, so that block and frame
// kernels agree to the bit.
// Without `Flush`, the step leaves small states as they are (for a run that checks
// them itself).
template <class Ops, class T, bool Flush = true>
inline T step(T b0, T b1, T b2, T na1, T na2, T x, T& s1, T& s2) noexcept {
    auto kept = [](T v) { return Flush ? flushed(v) : v; };
    if constexpr (Ops::kFused) {
        const T y = Ops::madd(b0, x, s1);
        s1 = kept(Ops::madd(na1, y, Ops::madd(b1, x, s2)));
        s2 = kept(Ops::madd(na2, y, b2 * x));
        return y;
    } else {
        // Section::process: b0 x + s1; b1 x - a1 y + s2; b2 x - a2 y.
        const T y = b0 * x + s1;
        s1 = kept((b1 * x + na1 * y) + s2);
        s2 = kept(b2 * x + na2 * y);
        return y;
    }
}

template <class Ops>
inline double section_step(Section& s, double x) noexcept {
    const Biquad& c = s.biquad;
    return step<Ops, double>(c.b0, c.b1, c.b2, -c.a1, -c.a2, x, s.s1, s.s2);
}

template <class Ops>
double mono_frame(Section* sections, std::size_t count, double x) noexcept {
    for (std::size_t i = 0; i < count; ++i) x = section_step<Ops>(sections[i], x);
    return x;
}

template <class Ops>
void stereo_frame(Section* left, Section* right, std::size_t count, double* frame) noexcept {
    double l = frame[0], r = frame[1];
    for (std::size_t i = 0; i < count; ++i) {
        const Biquad& c = left[i].biquad;
        l = step<Ops, double>(c.b0, c.b1, c.b2, -c.a1, -c.a2, l, left[i].s1, left[i].s2);
        r = step<Ops, double>(c.b0, c.b1, c.b2, -c.a1, -c.a2, r, right[i].s1, right[i].s2);
    }
    frame[0] = l;
    frame[1] = r;
}

// A wavefront over up to kMaxVectors vectors. Lanes hold K channels of kLanes / K
// sections each: lane l of vector v is section v * kLanes / K + l / K, channel l % K.
// At step t section j filters frame t - j; a vector's input is the previous step's
// output shifted up by one section (K lanes), the first section taking the new frame.
template <class Ops, std::size_t K>
class Wavefront {
    using V = typename Ops::V;
    using Bits = typename Ops::Bits;
    static constexpr std::size_t kLanes = sizeof(V) / sizeof(double);
    static constexpr std::size_t kPerVector = kLanes / K;
    // Lane i of a vector's input is lane kLanes - K + i of the concatenation (below,
    // previous): the top K lanes of `below`, then `previous` shifted up by K.
    static V shifted(V below, V previous) noexcept {
        if constexpr (kLanes == 4 && K == 2) return __builtin_shuffle(below, previous, Bits{2, 3, 4, 5});
        if constexpr (kLanes == 4 && K == 1) return __builtin_shuffle(below, previous, Bits{3, 4, 5, 6});
        if constexpr (kLanes == 8 && K == 2) return __builtin_shuffle(below, previous, Bits{6, 7, 8, 9, 10, 11, 12, 13});
        if constexpr (kLanes == 8 && K == 1) return __builtin_shuffle(below, previous, Bits{7, 8, 9, 10, 11, 12, 13, 14});
    }

public:
    // `lanes[c]` are channel c's sections (their coefficients are taken from lanes[0]).
    Wavefront(Section* const* lanes, std::size_t count) noexcept : lanes_(lanes), count_(count) {
        vectors_ = (count + kPerVector - 1) / kPerVector;
        for (std::size_t v = 0; v < vectors_; ++v) {
            for (std::size_t l = 0; l < kLanes; ++l) {
                const std::size_t j = v * kPerVector + l / K;
                const bool real = j < count;
                // Padding lanes hold the identity; their output is replaced by their input.
                const Biquad* c = real ? &lanes[0][j].biquad : nullptr;
                b0_[v][l] = c ? c->b0 : 1.0;
                b1_[v][l] = c ? c->b1 : 0.0;
                b2_[v][l] = c ? c->b2 : 0.0;
                na1_[v][l] = c ? -c->a1 : 0.0;
                na2_[v][l] = c ? -c->a2 : 0.0;
                s1_[v][l] = real ? lanes[l % K][j].s1 : 0.0;
                s2_[v][l] = real ? lanes[l % K][j].s2 : 0.0;
                pad_[l] = real ? 0 : -1;
                section_[v][l] = real ? static_cast<long long>(j) : std::numeric_limits<long long>::max() / 2;
            }
        }
        padded_ = count % kPerVector != 0;
    }

    ~Wavefront() {
        for (std::size_t j = 0; j < count_; ++j)
            for (std::size_t k = 0; k < K; ++k) {
                const std::size_t v = j / kPerVector, l = (j % kPerVector) * K + k;
                lanes_[k][j].s1 = s1_[v][l];
                lanes_[k][j].s2 = s2_[v][l];
            }
    }

    // `n` frames, K samples each, `stride` doubles apart, in place.
    void run(double* io, std::size_t stride, std::size_t n) noexcept {
        const std::size_t m = vectors_;
        const std::size_t depth = m * kPerVector;  // sections, the padding included
        V y[kMaxVectors] = {};
        const std::size_t steps = n + depth - 1;
        for (std::size_t t = 0; t < steps; ++t) {
            if (t + 1 >= depth && t < n) {
                // Every section has its frame from here to the last frame.
                held_steps(io, stride, t, n, y);
                t = n - 1;
                continue;
            }
            V in = {};
            if (t < n)
                for (std::size_t k = 0; k < K; ++k) in[kLanes - K + k] = io[t * stride + k];
            for (std::size_t v = m; v-- > 0;) y[v] = advance(v, live(v, t, n), v == 0 ? in : y[v - 1], y[v]);
            if (t + 1 >= depth)
                for (std::size_t k = 0; k < K; ++k) io[(t + 1 - depth) * stride + k] = y[m - 1][kLanes - K + k];
        }
    }

private:
    // The steps from `from` to `n` - 1, where every section has its frame, in chunks of
    // at most kChunk steps with the states and outputs of M vectors held in registers.
    // A chunk first runs without the small-value flush, noting the smallest state
    // magnitude it met; only when some state came below the flush threshold (a decaying
    // tail, silence) is the chunk run again from its start with the flushing steps. The
    // flush changes nothing when no state is that small, so both give the same bits as
    // run()'s own steps.
    template <std::size_t M>
    void held(double* io, std::size_t stride, std::size_t from, std::size_t n, V* y) noexcept {
        return padded_ ? held<M, true>(io, stride, from, n, y) : held<M, false>(io, stride, from, n, y);
    }

    template <std::size_t M, bool Padded>
    void held(double* io, std::size_t stride, std::size_t from, std::size_t n, V* y) noexcept {
        double saved[kChunk * K];
        for (std::size_t at = from; at < n; at += kChunk) {
            const std::size_t end = n - at < kChunk ? n : at + kChunk;
            for (std::size_t t = at; t < end; ++t)
                for (std::size_t k = 0; k < K; ++k) saved[(t - at) * K + k] = io[t * stride + k];
            if (!chunk<M, false, Padded>(io, stride, at, end, y)) {
                for (std::size_t t = at; t < end; ++t)
                    for (std::size_t k = 0; k < K; ++k) io[t * stride + k] = saved[(t - at) * K + k];
                chunk<M, true, Padded>(io, stride, at, end, y);
            }
        }
    }

    // Steps `from` to `end` - 1, the states and outputs copied to locals for the span
    // so that they stay in registers, and stored back after. Unflushed, stores nothing
    // and returns false when some state of a section (padding aside) came below kTiny
    // in magnitude, zero included, and so may differ from the flushed steps'.
    template <std::size_t M, bool Flush, bool Padded>
    bool chunk(double* io, std::size_t stride, std::size_t from, std::size_t end, V* y) noexcept {
        constexpr std::size_t depth = M * kPerVector;
        V s1[M], s2[M], out[M], b0[M], b1[M], b2[M], na1[M], na2[M];
        for (std::size_t v = 0; v < M; ++v) {
            s1[v] = s1_[v], s2[v] = s2_[v], out[v] = y[v];
            b0[v] = b0_[v], b1[v] = b1_[v], b2[v] = b2_[v], na1[v] = na1_[v], na2[v] = na2_[v];
        }
        const Bits pad = pad_, keep = ~pad_;
        Bits magnitude;
        V least;
        for (std::size_t l = 0; l < kLanes; ++l) magnitude[l] = 0x7fffffffffffffffLL, least[l] = 1.0;
        for (std::size_t t = from; t < end; ++t) {
            V in = {};
            for (std::size_t k = 0; k < K; ++k) in[kLanes - K + k] = io[t * stride + k];
#pragma GCC unroll 8
            for (std::size_t i = 0; i < M; ++i) {
                const std::size_t v = M - 1 - i;
                const V x = shifted(v == 0 ? in : out[v - 1], out[v]);
                V a = s1[v], b = s2[v];
                const V r = step<Ops, V, Flush>(b0[v], b1[v], b2[v], na1[v], na2[v], x, a, b);
                if constexpr (!Flush) {
                    const V m1 = (V)((Bits)a & magnitude), m2 = (V)((Bits)b & magnitude);
                    V m = m1 < m2 ? m1 : m2;
                    if (Padded && v == M - 1) m = chosen(keep, m, least);  // padding states stay zero
                    least = m < least ? m : least;
                }
                if (Padded && v == M - 1) {
                    s1[v] = chosen(keep, a, s1[v]);
                    s2[v] = chosen(keep, b, s2[v]);
                    out[v] = chosen(pad, x, r);
                } else {
                    s1[v] = a;
                    s2[v] = b;
                    out[v] = r;
                }
            }
            for (std::size_t k = 0; k < K; ++k) io[(t + 1 - depth) * stride + k] = out[M - 1][kLanes - K + k];
        }
        if constexpr (!Flush) {
            bool small = false;
            for (std::size_t l = 0; l < kLanes; ++l) small |= !(least[l] >= kTiny);  // NaN never enters
            if (small) return false;
        }
        for (std::size_t v = 0; v < M; ++v) s1_[v] = s1[v], s2_[v] = s2[v], y[v] = out[v];
        return true;
    }

    void held_steps(double* io, std::size_t stride, std::size_t from, std::size_t n, V* y) noexcept {
        static_assert(kMaxVectors == 6, "every vector count has its case");
        switch (vectors_) {
            case 1: return held<1>(io, stride, from, n, y);
            case 2: return held<2>(io, stride, from, n, y);
            case 3: return held<3>(io, stride, from, n, y);
            case 4: return held<4>(io, stride, from, n, y);
            case 5: return held<5>(io, stride, from, n, y);
            case 6: return held<6>(io, stride, from, n, y);
            default: return;
        }
    }

    // Lanes whose section has a frame at step t (padding never does).
    Bits live(std::size_t v, std::size_t t, std::size_t n) const noexcept {
        const Bits at = Bits{} + static_cast<long long>(t), frames = Bits{} + static_cast<long long>(n);
        return (section_[v] <= at) & (at - section_[v] < frames);
    }

    // One step of vector v while the wavefront fills or drains: input from the previous
    // vector's (or the frame's) top section and this vector's lower sections, state kept
    // in lanes outside `mask`; padding lanes pass their input on.
    V advance(std::size_t v, Bits mask, V below, V previous) noexcept {
        const V x = shifted(below, previous);
        V s1 = s1_[v], s2 = s2_[v];
        const V y = step<Ops, V>(b0_[v], b1_[v], b2_[v], na1_[v], na2_[v], x, s1, s2);
        s1_[v] = chosen(mask, s1, s1_[v]);
        s2_[v] = chosen(mask, s2, s2_[v]);
        return padded_ && v == vectors_ - 1 ? chosen(pad_, x, y) : y;
    }

    Section* const* lanes_;
    std::size_t count_;
    std::size_t vectors_ = 0;
    V b0_[kMaxVectors], b1_[kMaxVectors], b2_[kMaxVectors], na1_[kMaxVectors], na2_[kMaxVectors];
    V s1_[kMaxVectors], s2_[kMaxVectors];
    Bits section_[kMaxVectors];  // each lane's section, far past any step for padding
    Bits pad_ = {};              // lanes of the last vector past the last section
    bool padded_ = false;
};

template <class Ops, std::size_t K>
void run_pieces(Section* const* lanes, std::size_t count, double* io, std::size_t stride, std::size_t n) noexcept {
    constexpr std::size_t kPiece = kMaxVectors * (sizeof(typename Ops::V) / sizeof(double)) / K;
    for (std::size_t first = 0; first < count; first += kPiece) {
        Section* piece[K];
        for (std::size_t k = 0; k < K; ++k) piece[k] = lanes[k] + first;
        Wavefront<Ops, K> wave(piece, count - first < kPiece ? count - first : kPiece);
        wave.run(io, stride, n);
    }
}

// A cascade run frame by frame, every section on each frame in turn, with the
// coefficients and states held in local arrays (where the samples written cannot
// alias them). The plain block kernels, and the fused ones for short cascades, where a
// wavefront's setup and padding cost more than they save. Same steps as the frame
// kernels, so the same bits.
template <class Ops, std::size_t K>
void sequential(Section* const* lanes, std::size_t count, double* io, std::size_t stride, std::size_t n) noexcept {
    constexpr std::size_t kPiece = 64;
    for (std::size_t first = 0; first < count; first += kPiece) {
        const std::size_t m = count - first < kPiece ? count - first : kPiece;
        double b0[kPiece], b1[kPiece], b2[kPiece], na1[kPiece], na2[kPiece];
        double s1[kPiece][K], s2[kPiece][K];
        for (std::size_t i = 0; i < m; ++i) {
            const Biquad& c = lanes[0][first + i].biquad;
            b0[i] = c.b0, b1[i] = c.b1, b2[i] = c.b2, na1[i] = -c.a1, na2[i] = -c.a2;
            for (std::size_t k = 0; k < K; ++k) {
                s1[i][k] = lanes[k][first + i].s1;
                s2[i][k] = lanes[k][first + i].s2;
            }
        }
        for (std::size_t f = 0; f < n; ++f) {
            double x[K];
            for (std::size_t k = 0; k < K; ++k) x[k] = io[f * stride + k];
            for (std::size_t i = 0; i < m; ++i)
                for (std::size_t k = 0; k < K; ++k)
                    x[k] = step<Ops, double>(b0[i], b1[i], b2[i], na1[i], na2[i], x[k], s1[i][k], s2[i][k]);
            for (std::size_t k = 0; k < K; ++k) io[f * stride + k] = x[k];
        }
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t k = 0; k < K; ++k) {
                lanes[k][first + i].s1 = s1[i][k];
                lanes[k][first + i].s2 = s2[i][k];
            }
    }
}

// Fewer sections than this run sequentially even in fused arithmetic.
constexpr std::size_t kShortCascade = 3;

template <class Ops, std::size_t K>
void block(Section* const* lanes, std::size_t count, double* io, std::size_t stride, std::size_t n) noexcept {
    if constexpr (Ops::kFused) {
        if (count >= kShortCascade) return run_pieces<Ops, K>(lanes, count, io, stride, n);
    }
    sequential<Ops, K>(lanes, count, io, stride, n);
}

template <class Ops>
void stereo(Section* left, Section* right, std::size_t count, double* frames, std::size_t n) noexcept {
    Section* const lanes[2] = {left, right};
    block<Ops, 2>(lanes, count, frames, 2, n);
}

template <class Ops>
void mono(Section* sections, std::size_t count, double* samples, std::size_t stride, std::size_t n) noexcept {
    Section* const lanes[1] = {sections};
    block<Ops, 1>(lanes, count, samples, stride, n);
}

template <class Ops>
constexpr Kernels kernels_of(const char* name) noexcept {
    return Kernels{name, &stereo<Ops>, &mono<Ops>, &stereo_frame<Ops>, &mono_frame<Ops>};
}

}  // namespace
}  // namespace korvel::eq::cascade
