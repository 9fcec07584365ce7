// The kernels in fused arithmetic. This file alone is compiled for AVX2 with FMA; it
// is only reached through cascade::available(), which checks that the processor has both.
#include <immintrin.h>

#include "eq-core/cascade_kernel.h"

namespace korvel::eq::cascade {
namespace {

// The held steps of a stereo wavefront of M vectors, in assembly with every register
// named. Written in C++, the compiler keeps two of five vectors' states on the stack,
// which puts a store and a load into each step's recursion and costs a third of the
// kernel's time; here the states stay in registers for the whole run:
// s1 of vector v in ymm v, s2 in ymm 5 + v, its last output in ymm 10 + v, and vector
// 0's input (the new frame below, the top vector's lower run above it) in ymm15. The
// coefficients are memory operands: coefficient k of vector v at (k x 5 + v) x 32
// bytes, as are the states and outputs (s1, s2, output) in the state block. Each step
// is the fused section step of cascade_kernel.h, operation for operation, so both
// give the same bits.
#define KORVEL_VECTOR_STEP(v, S1, S2, OUT, X)                                  \
    "vmovapd %%ymm" #S1 ", %%ymm" #OUT "\n\t"                                  \
    "vfmadd231pd (0*160+" #v "*32)(%[c]), %%ymm" #X ", %%ymm" #OUT "\n\t"      \
    "vmovapd %%ymm" #S2 ", %%ymm" #S1 "\n\t"                                   \
    "vfmadd231pd (1*160+" #v "*32)(%[c]), %%ymm" #X ", %%ymm" #S1 "\n\t"       \
    "vfmadd231pd (3*160+" #v "*32)(%[c]), %%ymm" #OUT ", %%ymm" #S1 "\n\t"     \
    "vmulpd (2*160+" #v "*32)(%[c]), %%ymm" #X ", %%ymm" #S2 "\n\t"            \
    "vfmadd231pd (4*160+" #v "*32)(%[c]), %%ymm" #OUT ", %%ymm" #S2 "\n\t"
#define KORVEL_STEP_4 KORVEL_VECTOR_STEP(4, 4, 9, 14, 13)
#define KORVEL_STEP_3 KORVEL_VECTOR_STEP(3, 3, 8, 13, 12)
#define KORVEL_STEP_2 KORVEL_VECTOR_STEP(2, 2, 7, 12, 11)
#define KORVEL_STEP_1 KORVEL_VECTOR_STEP(1, 1, 6, 11, 10)
// A passing slot (only ever vector 0's lower run) hands its input on.
#define KORVEL_STEP_0 \
    KORVEL_VECTOR_STEP(0, 0, 5, 10, 15) ".if %c[pads]\n\tvblendpd $3, %%ymm15, %%ymm10, %%ymm10\n\t.endif\n\t"
#define KORVEL_VECTOR_STATE(op, v, S1, S2, OUT)                  \
    op(0, v, S1) op(1, v, S2) op(2, v, OUT)
#define KORVEL_LOAD(j, v, R) "vmovapd (" #j "*160+" #v "*32)(%[s]), %%ymm" #R "\n\t"
#define KORVEL_STORE(j, v, R) "vmovapd %%ymm" #R ", (" #j "*160+" #v "*32)(%[s])\n\t"
#define KORVEL_STATE_0(op) KORVEL_VECTOR_STATE(op, 0, 0, 5, 10)
#define KORVEL_STATE_1(op) KORVEL_STATE_0(op) KORVEL_VECTOR_STATE(op, 1, 1, 6, 11)
#define KORVEL_STATE_2(op) KORVEL_STATE_1(op) KORVEL_VECTOR_STATE(op, 2, 2, 7, 12)
#define KORVEL_STATE_3(op) KORVEL_STATE_2(op) KORVEL_VECTOR_STATE(op, 3, 3, 8, 13)
#define KORVEL_STATE_4(op) KORVEL_STATE_3(op) KORVEL_VECTOR_STATE(op, 4, 4, 9, 14)
#define KORVEL_HELD(TOP, STATE, STEPS)                                                                         \
    asm volatile(STATE(KORVEL_LOAD)                                                                            \
                 "1:\n\t"                                                                                      \
                 "vmovupd (%[in]), %%xmm15\n\t"                                                                \
                 "vinsertf128 $1, %%xmm" #TOP ", %%ymm15, %%ymm15\n\t" STEPS                                   \
                 "vextractf128 $1, %%ymm" #TOP ", (%[out])\n\t"                                                \
                 "add $16, %[in]\n\t"                                                                          \
                 "add $16, %[out]\n\t"                                                                         \
                 "dec %[n]\n\t"                                                                                \
                 "jnz 1b\n\t" STATE(KORVEL_STORE)                                                              \
                 : [in] "+r"(in), [out] "+r"(out), [n] "+r"(n)                                                 \
                 : [c] "r"(coefficients), [s] "r"(states), [pads] "i"(Pads)                                    \
                 : "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", \
                   "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15")

// One step of a wavefront of M vectors: vector M - 1 down to vector 0.
#define KORVEL_STEPS_1 KORVEL_STEP_0
#define KORVEL_STEPS_2 KORVEL_STEP_1 KORVEL_STEP_0
#define KORVEL_STEPS_3 KORVEL_STEP_2 KORVEL_STEP_1 KORVEL_STEP_0
#define KORVEL_STEPS_4 KORVEL_STEP_3 KORVEL_STEP_2 KORVEL_STEP_1 KORVEL_STEP_0
#define KORVEL_STEPS_5 KORVEL_STEP_4 KORVEL_STEP_3 KORVEL_STEP_2 KORVEL_STEP_1 KORVEL_STEP_0

// The steps that fill a stereo wavefront and those that drain it, with the held
// steps' registers. Every slot steps at each of them, and a slot without a frame of
// this block (above the wavefront while it fills, below it while it drains) filters
// what the slot below hands it; its state is put right instead. While the wavefront
// fills, slot t takes its state back from the state block just before step t, its
// first with a frame (the block is stored over only when the fill ends). While it
// drains, slot t + 1 writes its state to the state block just after drain step t, its
// last with a frame, and the states are not stored at the end; slot 0 finished with
// the held steps, whose states the block holds. Slot s of an M-vector wavefront is in
// vector s mod M, lanes 0-1 (blend mask 3) below M and 2-3 (mask 12) from M on.
#define KORVEL_ENTER(TOP)                                    \
    "vmovupd (%[in]), %%xmm15\n\t"                           \
    "vinsertf128 $1, %%xmm" #TOP ", %%ymm15, %%ymm15\n\t"     \
    "add $16, %[in]\n\t"
#define KORVEL_DRAINED(TOP)                                  \
    "vxorpd %%xmm15, %%xmm15, %%xmm15\n\t"                   \
    "vinsertf128 $1, %%xmm" #TOP ", %%ymm15, %%ymm15\n\t"
#define KORVEL_EXIT(TOP)                                     \
    "vextractf128 $1, %%ymm" #TOP ", (%[out])\n\t"            \
    "add $16, %[out]\n\t"
#define KORVEL_TAKE(v, S2, MASK)                                                 \
    "vblendpd $" #MASK ", (0*160+" #v "*32)(%[s]), %%ymm" #v ", %%ymm" #v "\n\t"  \
    "vblendpd $" #MASK ", (1*160+" #v "*32)(%[s]), %%ymm" #S2 ", %%ymm" #S2 "\n\t"
#define KORVEL_TAKE_LOW(v, S2) KORVEL_TAKE(v, S2, 3)
#define KORVEL_TAKE_HIGH(v, S2) KORVEL_TAKE(v, S2, 12)
#define KORVEL_KEEP_LOW(v, S2)                               \
    "vmovapd %%xmm" #v ", (0*160+" #v "*32)(%[s])\n\t"        \
    "vmovapd %%xmm" #S2 ", (1*160+" #v "*32)(%[s])\n\t"
#define KORVEL_KEEP_HIGH(v, S2)                                        \
    "vextractf128 $1, %%ymm" #v ", (0*160+" #v "*32+16)(%[s])\n\t"      \
    "vextractf128 $1, %%ymm" #S2 ", (1*160+" #v "*32+16)(%[s])\n\t"
// Slots 1 to 2 M - 1 of an M-vector wavefront, in order, each as its vector v, the
// register S2 of its s2, and its half of the vector.
#define KORVEL_SLOTS_1(op) op(0, 5, HIGH)
#define KORVEL_SLOTS_2(op) op(1, 6, LOW) op(0, 5, HIGH) op(1, 6, HIGH)
#define KORVEL_SLOTS_3(op) op(1, 6, LOW) op(2, 7, LOW) op(0, 5, HIGH) op(1, 6, HIGH) op(2, 7, HIGH)
#define KORVEL_SLOTS_4(op) \
    op(1, 6, LOW) op(2, 7, LOW) op(3, 8, LOW) op(0, 5, HIGH) op(1, 6, HIGH) op(2, 7, HIGH) op(3, 8, HIGH)
#define KORVEL_SLOTS_5(op)                                                                               \
    op(1, 6, LOW) op(2, 7, LOW) op(3, 8, LOW) op(4, 9, LOW) op(0, 5, HIGH) op(1, 6, HIGH) op(2, 7, HIGH) \
        op(3, 8, HIGH) op(4, 9, HIGH)
// The fill and the drain are loops of 2 M - 1 steps, each step the held steps' code
// followed by what its one slot needs (its state taken back, or kept): each slot's
// piece behind a count that reaches 0 at that slot's step alone. Written out step by
// step, the fill and drain of five vectors took 5.4 kB, which a cycle that meets them
// cold has to fetch; as loops they take 1.4 kB, and the counts cost a few cycles a
// block where its steps cost thousands.
#define KORVEL_SLOT_CODE(CODE) "dec %[left]\n\t" "jnz 4f\n\t" CODE "4:\n\t"
#define KORVEL_TAKEN(v, S2, HALF) KORVEL_SLOT_CODE(KORVEL_TAKE_##HALF(v, S2))
#define KORVEL_KEPT(v, S2, HALF) KORVEL_SLOT_CODE(KORVEL_KEEP_##HALF(v, S2))
// Fill step t: the new frame entered and every slot stepped, then slot t + 1's state
// taken back. Drain step t: no frame, every slot stepped, the top slot's output
// written, then slot t + 1's state kept.
#define KORVEL_FILLING(TOP, M) KORVEL_ENTER(TOP) KORVEL_STEPS_##M
#define KORVEL_DRAINING(TOP, M) KORVEL_DRAINED(TOP) KORVEL_STEPS_##M KORVEL_EXIT(TOP)
// The outputs alone of vectors 0 to M - 1.
#define KORVEL_OUTPUT(j, v, R) KORVEL_OUTPUT_##j(v, R)
#define KORVEL_OUTPUT_0(v, R)
#define KORVEL_OUTPUT_1(v, R)
#define KORVEL_OUTPUT_2(v, R) KORVEL_STORE(2, v, R)
#define KORVEL_OUTS(STATE) STATE(KORVEL_OUTPUT)
#define KORVEL_EDGE(STATE, STEP, SLOTS, STORED, IO)                                                            \
    std::size_t step = 0, left;                                                                                \
    asm volatile(STATE(KORVEL_LOAD)                                                                            \
                 "1:\n\t" STEP                                                                                 \
                 "inc %[step]\n\t"                                                                             \
                 "mov %[step], %[left]\n\t" SLOTS                                                               \
                 "cmp %[steps], %[step]\n\t"                                                                    \
                 "jne 1b\n\t" STORED                                                                           \
                 : IO, [step] "+r"(step), [left] "=&r"(left)                                                   \
                 : [c] "r"(coefficients), [s] "r"(states), [pads] "i"(Pads), [steps] "i"(2 * M - 1)            \
                 : "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", \
                   "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15")

static_assert(kMaxVectors == 5, "the held steps address five vectors per coefficient and state row");

struct FusedOps {
    typedef double V __attribute__((vector_size(32)));
    typedef long long Bits __attribute__((vector_size(32)));
    static constexpr bool kFused = true;
    static V madd(V a, V b, V c) noexcept { return _mm256_fmadd_pd(a, b, c); }
    static double madd(double a, double b, double c) noexcept { return __builtin_fma(a, b, c); }

    // `n` held steps of a stereo wavefront of M vectors (Wavefront::held). Stereo
    // wavefronts have at most one passing slot, vector 0's lower run.
    template <std::size_t M, std::size_t Pads>
    static void held_stereo(const void* coefficients, void* states, const double* in, double* out,
                            std::size_t n) noexcept {
        static_assert(M >= 1 && M <= 5 && Pads <= 1);
        if (n == 0) return;
        if constexpr (M == 1) KORVEL_HELD(10, KORVEL_STATE_0, KORVEL_STEPS_1);
        if constexpr (M == 2) KORVEL_HELD(11, KORVEL_STATE_1, KORVEL_STEPS_2);
        if constexpr (M == 3) KORVEL_HELD(12, KORVEL_STATE_2, KORVEL_STEPS_3);
        if constexpr (M == 4) KORVEL_HELD(13, KORVEL_STATE_3, KORVEL_STEPS_4);
        if constexpr (M == 5) KORVEL_HELD(14, KORVEL_STATE_4, KORVEL_STEPS_5);
    }

    // The 2 M - 1 steps that fill a stereo wavefront of M vectors, from frame 0 of `in`
    // on (Wavefront::masked's while it fills, to the bit); no output is due yet.
    template <std::size_t M, std::size_t Pads>
    static void fill_stereo(const void* coefficients, void* states, const double* in) noexcept {
        static_assert(M >= 1 && M <= 5 && Pads <= 1);
        if constexpr (M == 1) {
            KORVEL_EDGE(KORVEL_STATE_0, KORVEL_FILLING(10, 1), KORVEL_SLOTS_1(KORVEL_TAKEN),
                        KORVEL_STATE_0(KORVEL_STORE), [in] "+r"(in));
        }
        if constexpr (M == 2) {
            KORVEL_EDGE(KORVEL_STATE_1, KORVEL_FILLING(11, 2), KORVEL_SLOTS_2(KORVEL_TAKEN),
                        KORVEL_STATE_1(KORVEL_STORE), [in] "+r"(in));
        }
        if constexpr (M == 3) {
            KORVEL_EDGE(KORVEL_STATE_2, KORVEL_FILLING(12, 3), KORVEL_SLOTS_3(KORVEL_TAKEN),
                        KORVEL_STATE_2(KORVEL_STORE), [in] "+r"(in));
        }
        if constexpr (M == 4) {
            KORVEL_EDGE(KORVEL_STATE_3, KORVEL_FILLING(13, 4), KORVEL_SLOTS_4(KORVEL_TAKEN),
                        KORVEL_STATE_3(KORVEL_STORE), [in] "+r"(in));
        }
        if constexpr (M == 5) {
            KORVEL_EDGE(KORVEL_STATE_4, KORVEL_FILLING(14, 5), KORVEL_SLOTS_5(KORVEL_TAKEN),
                        KORVEL_STATE_4(KORVEL_STORE), [in] "+r"(in));
        }
    }

    // The 2 M - 1 steps that drain a stereo wavefront of M vectors after the block's
    // last frame, writing the top slot's outputs to `out` on (Wavefront::masked's while
    // it drains, to the bit).
    template <std::size_t M, std::size_t Pads>
    static void drain_stereo(const void* coefficients, void* states, double* out) noexcept {
        static_assert(M >= 1 && M <= 5 && Pads <= 1);
        if constexpr (M == 1) {
            KORVEL_EDGE(KORVEL_STATE_0, KORVEL_DRAINING(10, 1), KORVEL_SLOTS_1(KORVEL_KEPT),
                        KORVEL_OUTS(KORVEL_STATE_0), [out] "+r"(out));
        }
        if constexpr (M == 2) {
            KORVEL_EDGE(KORVEL_STATE_1, KORVEL_DRAINING(11, 2), KORVEL_SLOTS_2(KORVEL_KEPT),
                        KORVEL_OUTS(KORVEL_STATE_1), [out] "+r"(out));
        }
        if constexpr (M == 3) {
            KORVEL_EDGE(KORVEL_STATE_2, KORVEL_DRAINING(12, 3), KORVEL_SLOTS_3(KORVEL_KEPT),
                        KORVEL_OUTS(KORVEL_STATE_2), [out] "+r"(out));
        }
        if constexpr (M == 4) {
            KORVEL_EDGE(KORVEL_STATE_3, KORVEL_DRAINING(13, 4), KORVEL_SLOTS_4(KORVEL_KEPT),
                        KORVEL_OUTS(KORVEL_STATE_3), [out] "+r"(out));
        }
        if constexpr (M == 5) {
            KORVEL_EDGE(KORVEL_STATE_4, KORVEL_DRAINING(14, 5), KORVEL_SLOTS_5(KORVEL_KEPT),
                        KORVEL_OUTS(KORVEL_STATE_4), [out] "+r"(out));
        }
    }
};

}  // namespace

namespace fused_arithmetic {
const Kernels& table() noexcept {
    static constexpr Kernels kernels = kernels_of<FusedOps>("fused");
    return kernels;
}
}  // namespace fused_arithmetic

}  // namespace korvel::eq::cascade
