#pragma once
// What this processor's multiply-add units allow a biquad cascade, measured here and now
// rather than read from a table: the clock, from a chain of dependent integer adds (one
// cycle each on every x86 since the Pentium); the 256-bit multiply-adds it issues per
// cycle, from twelve independent accumulators (enough to cover any FMA latency with two
// ports). Both are timed on this thread's own CPU time and the best of several trials
// kept, so time the thread spent descheduled does not count.
//
// A direct-form biquad step costs five multiply-adds per sample (b0 x + s1,
// b1 x + s2 - a1 y, b2 x - a2 y: four fused, one multiply), all on the FMA ports, so
// the cascade's floor per stereo frame per band is 2 x 5 / (4 lanes x ports) cycles.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace korvel::eq::fma_bound {

inline double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Best over `trials` of `work(iterations)` per second of CPU time, `per_iteration` each.
template <class Work>
double best_rate(Work work, long iterations, double per_iteration, int trials = 7) {
    double best = 0.0;
    for (int i = 0; i < trials; ++i) {
        const double start = thread_seconds();
        work(iterations);
        const double spent = thread_seconds() - start;
        if (spent > 0) best = std::max(best, per_iteration * static_cast<double>(iterations) / spent);
    }
    return best;
}

struct Bound {
    double ghz = 0;                // measured clock
    double fma_per_cycle = 0;      // 256-bit multiply-adds issued per cycle, measured
    int ports = 0;                 // the same, to the nearest whole unit
    double ns_per_frame_band = 0;  // the cascade's floor per stereo frame per band
};

#if defined(__x86_64__)
inline void add_chain(long iterations) {
    long x = 0, n = iterations;
    asm volatile(
        "1:\n"
        ".rept 100\n"
        "add %%rdx, %%rax\n"
        ".endr\n"
        "dec %%rcx\n"
        "jnz 1b\n"
        : "+a"(x), "+c"(n)
        : "d"(1L)
        : "cc");
}

inline void fma_stream(long iterations) {
    long n = iterations;
    asm volatile(
        "vxorpd %%ymm0, %%ymm0, %%ymm0\n"
        "vxorpd %%ymm1, %%ymm1, %%ymm1\n vxorpd %%ymm2, %%ymm2, %%ymm2\n vxorpd %%ymm3, %%ymm3, %%ymm3\n"
        "vxorpd %%ymm4, %%ymm4, %%ymm4\n vxorpd %%ymm5, %%ymm5, %%ymm5\n vxorpd %%ymm6, %%ymm6, %%ymm6\n"
        "vxorpd %%ymm7, %%ymm7, %%ymm7\n vxorpd %%ymm8, %%ymm8, %%ymm8\n vxorpd %%ymm9, %%ymm9, %%ymm9\n"
        "vxorpd %%ymm10, %%ymm10, %%ymm10\n vxorpd %%ymm11, %%ymm11, %%ymm11\n"
        "vxorpd %%ymm12, %%ymm12, %%ymm12\n vxorpd %%ymm13, %%ymm13, %%ymm13\n"
        "1:\n"
        ".rept 8\n"
        "vfmadd231pd %%ymm13, %%ymm12, %%ymm0\n vfmadd231pd %%ymm13, %%ymm12, %%ymm1\n"
        "vfmadd231pd %%ymm13, %%ymm12, %%ymm2\n vfmadd231pd %%ymm13, %%ymm12, %%ymm3\n"
        "vfmadd231pd %%ymm13, %%ymm12, %%ymm4\n vfmadd231pd %%ymm13, %%ymm12, %%ymm5\n"
        "vfmadd231pd %%ymm13, %%ymm12, %%ymm6\n vfmadd231pd %%ymm13, %%ymm12, %%ymm7\n"
        "vfmadd231pd %%ymm13, %%ymm12, %%ymm8\n vfmadd231pd %%ymm13, %%ymm12, %%ymm9\n"
        "vfmadd231pd %%ymm13, %%ymm12, %%ymm10\n vfmadd231pd %%ymm13, %%ymm12, %%ymm11\n"
        ".endr\n"
        "dec %%rcx\n"
        "jnz 1b\n"
        "vzeroupper\n"
        : "+c"(n)
        :
        : "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11",
          "xmm12", "xmm13");
}

// The cascade's floor per stereo frame per band with `ports` FMA units at `ghz`.
inline double ns_per_frame_band(int ports, double ghz) { return 2.0 * 5.0 / (4.0 * ports) / ghz; }

// The clock, from the best of `trials` add chains of `iterations` x 100 adds.
inline double clock_ghz(long iterations, int trials) { return best_rate(add_chain, iterations, 100.0, trials) * 1e-9; }

// The 256-bit multiply-adds this thread issues per ns, from the best of `trials` streams
// of `iterations` x 96: the ports times the clock while the thread has the units to
// itself, less while another thread on the same core (a hypervisor's, say) shares them.
inline double fma_per_ns(long iterations, int trials) { return best_rate(fma_stream, iterations, 96.0, trials) * 1e-9; }

// The cascade's floor per stereo frame per band at `per_ns` multiply-adds per ns.
inline double ns_per_frame_band_at(double per_ns) { return 2.0 * 5.0 / (4.0 * per_ns); }

// Measured once; only where the processor has FMA (else all zero).
inline Bound measure() {
    Bound b;
    if (!__builtin_cpu_supports("fma") || !__builtin_cpu_supports("avx2")) return b;
    add_chain(200000);  // wake the clock up
    const double adds = best_rate(add_chain, 200000, 100.0);
    const double fmas = best_rate(fma_stream, 100000, 96.0);
    b.ghz = adds * 1e-9;
    b.fma_per_cycle = fmas / adds;
    b.ports = std::max(1, static_cast<int>(std::lround(b.fma_per_cycle)));
    b.ns_per_frame_band = ns_per_frame_band(b.ports, b.ghz);
    return b;
}
#else
inline Bound measure() { return {}; }
inline double ns_per_frame_band(int, double) { return 0.0; }
inline double clock_ghz(long, int) { return 0.0; }
inline double fma_per_ns(long, int) { return 0.0; }
inline double ns_per_frame_band_at(double) { return 0.0; }
#endif

inline void print(const Bound& b) {
    if (b.ghz <= 0) {
        std::printf("bound: not measured (no AVX2 with FMA here)\n");
        return;
    }
    std::printf("bound: 2 channels x 5 multiply-adds per band per frame / (4 lanes x %d FMA per cycle; %.2f measured "
                "with 12 independent accumulators) / %.2f GHz (a dependent add chain) = %.3f ns per stereo frame per "
                "band\n",
                b.ports, b.fma_per_cycle, b.ghz, b.ns_per_frame_band);
}

}  // namespace korvel::eq::fma_bound
