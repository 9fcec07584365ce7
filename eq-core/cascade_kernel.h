#pragma once
// The cascade kernels, written once for both arithmetics. Included only by the two
// files that compile them (cascade_plain.cpp, cascade_fused.cpp), each with its own
// instruction set; everything here has internal linkage so that the two copies never
// merge at link time.
//
// `Ops` supplies: the vector type `V` (4 or 8 doubles) and its mask type `Bits`,
// `kFused`, and, when fused, `madd` (a x b + c, one rounding) for vectors and doubles.
// A fused `Ops` may also supply `held_stereo<M, Pads>`, the held steps of a stereo
// wavefront written for its instruction set (see Wavefront::held for its contract), and
// `fill_stereo<M, Pads>` and `drain_stereo<M, Pads>`, the steps that fill and drain it
// (Wavefront::run_with), each giving the masked steps' bits.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

#include "eq-core/biquad.h"
#include "eq-core/cascade.h"

namespace korvel::eq::cascade {
namespace {

// Vectors one wavefront runs at most (ten stereo sections); a cascade that needs more
// runs in pieces of that many vectors, one after the other. Five vectors' states and
// outputs, and vector 0's input, take all sixteen AVX registers.
constexpr std::size_t kMaxVectors = 5;
constexpr double kTiny = 1e-30;
// Steps a held run takes between two flushes of its small states.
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
// Without `Flush`, the step leaves small states as they are (for a run that flushes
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

// A wavefront over up to kMaxVectors vectors. Lanes hold K channels of kStreams =
// kLanes / K runs of slots: the cascade's slots are cut into kStreams runs of M
// consecutive slots, run p in lanes p K .. p K + K - 1 of the M vectors (slot p M + v
// in vector v). The first `pads` slots pass their input on and section j sits in slot
// j + pads, so the cascade's last section is always in the top lanes of the top
// vector. At step t slot s filters frame t - s: vector v > 0 takes the previous step's
// output of vector v - 1 as it is, and vector 0 takes the new frame in run 0 and, in
// run p, the previous step's top of run p - 1: one shuffle per step, whatever the
// number of vectors.
template <class Ops, std::size_t K>
class Wavefront {
    using V = typename Ops::V;
    using Bits = typename Ops::Bits;
    static constexpr std::size_t kLanes = sizeof(V) / sizeof(double);
    static constexpr std::size_t kStreams = kLanes / K;
    // Lane i of the result is lane kLanes - K + i of the concatenation (below, previous):
    // the top K lanes of `below`, then `previous` shifted up by K.
    static V shifted(V below, V previous) noexcept {
        if constexpr (kLanes == 4 && K == 2) return __builtin_shuffle(below, previous, Bits{2, 3, 4, 5});
        if constexpr (kLanes == 4 && K == 1) return __builtin_shuffle(below, previous, Bits{3, 4, 5, 6});
        if constexpr (kLanes == 8 && K == 2) return __builtin_shuffle(below, previous, Bits{6, 7, 8, 9, 10, 11, 12, 13});
        if constexpr (kLanes == 8 && K == 1) return __builtin_shuffle(below, previous, Bits{7, 8, 9, 10, 11, 12, 13, 14});
    }
    // Vector 0's input at a step: the frame in run 0, each run's previous top above it.
    static V entered(const double* frame, V top) noexcept {
        V in = {};
        for (std::size_t k = 0; k < K; ++k) in[kLanes - K + k] = frame[k];
        return shifted(in, top);
    }
    // The lanes of vector v that hold passing slots, with m vectors and `pads` such slots.
    static Bits passing(std::size_t m, std::size_t pads, std::size_t v) noexcept {
        Bits b = {};
        for (std::size_t l = 0; l < kLanes; ++l) b[l] = (l / K) * m + v < pads ? -1 : 0;
        return b;
    }

public:
    // `lanes[c]` are channel c's sections (their coefficients are taken from lanes[0]).
    Wavefront(Section* const* lanes, std::size_t count) noexcept : lanes_(lanes) {
        vectors_ = (count + kStreams - 1) / kStreams;
        slots_ = vectors_ * kStreams;
        pads_ = slots_ - count;
        for (std::size_t v = 0; v < vectors_; ++v) set_vector(v, std::make_index_sequence<kLanes>{});
    }

    // Section i's states back from slot i + pads, in vector (i + pads) mod vectors, run
    // (i + pads) / vectors: one loop over the sections rather than code for each lane.
    ~Wavefront() {
        if (vectors_ == 0) return;
        std::size_t v = pads_ % vectors_, run = pads_ / vectors_;
        for (std::size_t i = 0; i + pads_ < slots_; ++i) {
            for (std::size_t k = 0; k < K; ++k) {
                lanes_[k][i].s1 = state_[0][v][run * K + k];
                lanes_[k][i].s2 = state_[1][v][run * K + k];
            }
            if (++v == vectors_) v = 0, ++run;
        }
    }

    // `n` frames, K samples each, `stride` doubles apart, in place: the steps that fill
    // the wavefront, those where every slot has its frame, and those that drain it.
    void run(double* io, std::size_t stride, std::size_t n) noexcept {
        dispatch(io, stride, n, std::make_index_sequence<kMaxVectors>{});
    }

private:
    // Vector v's coefficients, states and slots, each vector built in registers and
    // stored whole: the steps read them as whole vectors straight after, and a vector
    // load that meets four smaller stores still on their way waits for all of them.
    // A passing slot's output is its input; its states are kept at 1 so that they never
    // look small (they are never stored).
    template <std::size_t... L>
    void set_vector(std::size_t v, std::index_sequence<L...>) noexcept {
        const std::size_t slot[] = {(L / K) * vectors_ + v...};
        const Section* at[] = {(slot[L] >= pads_ ? &lanes_[L % K][slot[L] - pads_] : nullptr)...};
        const Biquad* design[] = {(slot[L] >= pads_ ? &lanes_[0][slot[L] - pads_].biquad : nullptr)...};
        coef_[0][v] = V{(design[L] ? design[L]->b0 : 0.0)...};
        coef_[1][v] = V{(design[L] ? design[L]->b1 : 0.0)...};
        coef_[2][v] = V{(design[L] ? design[L]->b2 : 0.0)...};
        coef_[3][v] = V{(design[L] ? -design[L]->a1 : 0.0)...};
        coef_[4][v] = V{(design[L] ? -design[L]->a2 : 1.0)...};
        state_[0][v] = V{(at[L] ? at[L]->s1 : 1.0)...};
        state_[1][v] = V{(at[L] ? at[L]->s2 : 1.0)...};
        state_[2][v] = V{};
        slot_[v] = Bits{static_cast<long long>(slot[L])...};
    }

    // Which slots a masked step may find without a frame: those above it while the
    // wavefront fills, those below it while it drains, or either in a block shorter
    // than the wavefront.
    enum class Phase { kFill, kDrain, kBoth };

    // The whole run with M vectors and `Pads` passing slots: the masked steps that fill
    // the wavefront, the held ones, and the masked ones that drain it.
    template <std::size_t M, std::size_t Pads>
    void run_with(double* io, std::size_t stride, std::size_t n) noexcept {
        constexpr std::size_t slots = M * kStreams;
        const std::size_t steps = n + slots - 1;
        const std::size_t filled = slots - 1 < n ? slots - 1 : n;  // first step with every slot at work
        if (filled < n) {
            if constexpr (K == 2 && requires { Ops::template fill_stereo<M, Pads>(nullptr, nullptr, nullptr); }) {
                Ops::template fill_stereo<M, Pads>(coef_, state_, io);
                flush();
            } else {
                masked<M, Pads, Phase::kFill>(io, stride, 0, filled, n);
            }
            held<M, Pads>(io, stride, filled, n);
            if constexpr (K == 2 && requires { Ops::template drain_stereo<M, Pads>(nullptr, nullptr, nullptr); }) {
                Ops::template drain_stereo<M, Pads>(coef_, state_, io + (n + 1 - slots) * stride);
                flush();
            } else {
                masked<M, Pads, Phase::kDrain>(io, stride, n, steps, n);
            }
        } else {
            masked<M, Pads, Phase::kBoth>(io, stride, 0, steps, n);
        }
    }

    // The steps from `from` to `n` - 1, where every slot has its frame, in chunks of
    // at most kChunk steps with the states and outputs of M vectors held in registers.
    // The steps leave small states as they are; states below kTiny in magnitude are
    // stored as 0 where each chunk ends. Checking every step's states would take as many
    // vector operations again as the filtering's multiply-adds leave room for. Between
    // two flushes a tail below kTiny decays for at most kChunk steps more, which leaves
    // it far above the denormal range unless a section's poles lie within 0.08 of the
    // origin; and the equaliser filters under flush-to-zero besides.
    // `Ops::held_stereo<M, Pads>(coefficients, states, in, out, count)` runs `count`
    // such stereo steps, reading frames from `in` and writing the top slot's outputs to
    // `out` (both advancing one frame a step), with coef_ and state_ as laid out below.
    template <std::size_t M, std::size_t Pads>
    void held(double* io, std::size_t stride, std::size_t from, std::size_t n) noexcept {
        constexpr std::size_t slots = M * kStreams;
        for (std::size_t at = from; at < n; at += kChunk) {
            const std::size_t end = n - at < kChunk ? n : at + kChunk;
            if constexpr (K == 2 && requires { Ops::template held_stereo<M, Pads>(nullptr, nullptr, nullptr, nullptr, 0); })
                Ops::template held_stereo<M, Pads>(coef_, state_, io + at * stride, io + (at + 1 - slots) * stride,
                                                   end - at);
            else
                unflushed<M, Pads>(io, stride, at, end);
            flush();
        }
    }

    // States below kTiny in magnitude stored as 0. One copy, out of line, for every
    // width and every place a run flushes: a cycle runs it a few times a block, and
    // each inlined copy would be code more for a cold cycle to fetch.
    [[gnu::noinline]] void flush() noexcept {
#pragma GCC unroll 1
        for (std::size_t v = 0; v < vectors_; ++v)
            state_[0][v] = flushed(state_[0][v]), state_[1][v] = flushed(state_[1][v]);
    }

    // Steps `from` to `end` - 1 while the wavefront fills or drains: slots without a
    // frame keep their states; passing slots hand their input on. Small states are
    // flushed once, after the last step.
    template <std::size_t M, std::size_t Pads, Phase P>
    void masked(double* io, std::size_t stride, std::size_t from, std::size_t end, std::size_t n) noexcept {
        if (from >= end) return;
        constexpr std::size_t slots = M * kStreams;
        V s1[M], s2[M], out[M];
        for (std::size_t v = 0; v < M; ++v) s1[v] = state_[0][v], s2[v] = state_[1][v], out[v] = state_[2][v];
        [[maybe_unused]] const Bits frames = Bits{} + static_cast<long long>(n);
        const double none[K] = {};
        for (std::size_t t = from; t < end; ++t) {
            const V first = entered(t < n ? io + t * stride : none, out[M - 1]);
            const Bits at = Bits{} + static_cast<long long>(t);
#pragma GCC unroll 8
            for (std::size_t i = 0; i < M; ++i) {
                const std::size_t v = M - 1 - i;
                const V x = v == 0 ? first : out[v - 1];
                Bits live;
                if constexpr (P == Phase::kFill) live = slot_[v] <= at;
                if constexpr (P == Phase::kDrain) live = at - slot_[v] < frames;
                if constexpr (P == Phase::kBoth) live = (slot_[v] <= at) & (at - slot_[v] < frames);
                V a = s1[v], b = s2[v];
                const V r =
                    step<Ops, V, false>(coef_[0][v], coef_[1][v], coef_[2][v], coef_[3][v], coef_[4][v], x, a, b);
                s1[v] = live ? a : s1[v];
                s2[v] = live ? b : s2[v];
                out[v] = v < Pads ? chosen(passing(M, Pads, v), x, r) : r;
            }
            if (t + 1 >= slots)
                for (std::size_t k = 0; k < K; ++k) io[(t + 1 - slots) * stride + k] = out[M - 1][kLanes - K + k];
        }
        for (std::size_t v = 0; v < M; ++v)
            state_[0][v] = flushed(s1[v]), state_[1][v] = flushed(s2[v]), state_[2][v] = out[v];
    }

    // Steps `from` to `end` - 1 without the flush, the states and outputs copied to
    // locals for the span so that they stay in registers, and stored back after.
    template <std::size_t M, std::size_t Pads>
    void unflushed(double* io, std::size_t stride, std::size_t from, std::size_t end) noexcept {
        constexpr std::size_t slots = M * kStreams;
        V s1[M], s2[M], out[M];
        for (std::size_t v = 0; v < M; ++v) s1[v] = state_[0][v], s2[v] = state_[1][v], out[v] = state_[2][v];
        for (std::size_t t = from; t < end; ++t) {
            const V first = entered(io + t * stride, out[M - 1]);
#pragma GCC unroll 8
            for (std::size_t i = 0; i < M; ++i) {
                const std::size_t v = M - 1 - i;
                const V x = v == 0 ? first : out[v - 1];
                V a = s1[v], b = s2[v];
                const V r = step<Ops, V, false>(coef_[0][v], coef_[1][v], coef_[2][v], coef_[3][v], coef_[4][v], x, a, b);
                s1[v] = a;
                s2[v] = b;
                out[v] = v < Pads ? chosen(passing(M, Pads, v), x, r) : r;  // run 0 holds every passing slot
            }
            for (std::size_t k = 0; k < K; ++k) io[(t + 1 - slots) * stride + k] = out[M - 1][kLanes - K + k];
        }
        for (std::size_t v = 0; v < M; ++v) state_[0][v] = s1[v], state_[1][v] = s2[v], state_[2][v] = out[v];
    }

    template <std::size_t M, std::size_t... P>
    bool run_for(std::size_t pads, double* io, std::size_t stride, std::size_t n, std::index_sequence<P...>) noexcept {
        return ((pads == P ? (run_with<M, P>(io, stride, n), true) : false) || ...);
    }

    template <std::size_t... M>
    void dispatch(double* io, std::size_t stride, std::size_t n, std::index_sequence<M...>) noexcept {
        ((vectors_ == M + 1 && run_for<M + 1>(pads_, io, stride, n, std::make_index_sequence<kStreams>{})) || ...);
    }

    Section* const* lanes_;
    std::size_t vectors_ = 0, slots_ = 0, pads_ = 0;
    // In this order, the layout `Ops::held_stereo` reads.
    V coef_[5][kMaxVectors];   // b0, b1, b2, -a1, -a2 of each vector's slots
    V state_[3][kMaxVectors];  // s1, s2 and each slot's last output
    Bits slot_[kMaxVectors];  // each lane's slot
};

template <class Ops, std::size_t K>
void run_pieces(Section* const* lanes, std::size_t count, double* io, std::size_t stride, std::size_t n) noexcept {
    constexpr std::size_t kStreams = sizeof(typename Ops::V) / sizeof(double) / K;
    constexpr std::size_t kPiece = kMaxVectors * kStreams;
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
