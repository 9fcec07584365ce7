#include "eq-core/sample_passes.h"

#include <bit>
#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/cycle_code.h"

namespace korvel::eq {
namespace {

// The plain loops from sample i on: the plain set, and the tails of the vector ones.
void widened_from(std::size_t i, const float* samples, std::size_t n, double* out, std::uint64_t* heard) noexcept {
    for (; i + 8 <= n; i += 8)
        for (std::size_t j = 0; j < 8; ++j) {
            const double x = samples[i + j];
            out[i + j] = std::isfinite(x) ? x : 0.0;
            heard[j] |= std::bit_cast<std::uint64_t>(out[i + j]);
        }
    for (; i < n; ++i) {
        const double x = samples[i];
        out[i] = std::isfinite(x) ? x : 0.0;
        heard[i % 8] |= std::bit_cast<std::uint64_t>(out[i]);
    }
}

std::uint64_t narrowed_from(std::size_t i, const double* scratch, std::size_t n, double preamp, double trim,
                            float* out) noexcept {
    std::uint64_t bad = 0;
    for (; i < n; ++i) {
        double x = scratch[i] * preamp;
        const bool replaced = !std::isfinite(x);
        bad += replaced;
        x = replaced ? 0.0 : x;
        out[i] = static_cast<float>(x * trim);
    }
    return bad;
}

void plain_widened(const float* samples, std::size_t n, double* out, std::uint64_t* lanes) noexcept {
    for (std::size_t j = 0; j < 8; ++j) lanes[j] = 0;
    widened_from(0, samples, n, out, lanes);
}

std::uint64_t plain_narrowed(const double* scratch, std::size_t n, double preamp, double trim, float* out) noexcept {
    return narrowed_from(0, scratch, n, preamp, trim, out);
}

constexpr SamplePasses kPlain{"plain", &plain_widened, &plain_narrowed};

#if defined(__x86_64__)
// Samples that are not finite are all but unheard of, so the vector passes leave out
// the per-sample choice and only notice that one was there: x - x is +0 for every
// finite x (a subnormal included, whatever denormals-are-zero says) and NaN for
// infinities and NaNs, and the bits of those differences OR-ed together are 0 exactly
// when every x was finite. Then a pass's results are the plain loop's, which would have
// replaced nothing; otherwise the plain loop does the whole block again.
KORVEL_CYCLE_CODE
__attribute__((target("avx2"))) void avx2_widened(const float* samples, std::size_t n, double* out,
                                                  std::uint64_t* lanes) noexcept {
    // Sixteen samples a turn, each accumulator taking one OR: a chain of two a turn
    // paces the loop.
    __m256i odd[2] = {}, low[2] = {}, high[2] = {};
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
        for (std::size_t k = 0; k < 2; ++k) {
            const float* from = samples + i + 8 * k;
            const __m256 x = _mm256_loadu_ps(from);
            odd[k] = _mm256_or_si256(odd[k], _mm256_castps_si256(_mm256_sub_ps(x, x)));
            // Widened from memory, each half: an extract of the upper half would take a
            // shuffle where a load is free.
            const __m256d first = _mm256_cvtps_pd(_mm_loadu_ps(from));
            const __m256d second = _mm256_cvtps_pd(_mm_loadu_ps(from + 4));
            _mm256_storeu_pd(out + i + 8 * k, first);
            _mm256_storeu_pd(out + i + 8 * k + 4, second);
            low[k] = _mm256_or_si256(low[k], _mm256_castpd_si256(first));
            high[k] = _mm256_or_si256(high[k], _mm256_castpd_si256(second));
        }
    const __m256i any_odd = _mm256_or_si256(odd[0], odd[1]);
    if (!_mm256_testz_si256(any_odd, any_odd)) return plain_widened(samples, n, out, lanes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), _mm256_or_si256(low[0], low[1]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 4), _mm256_or_si256(high[0], high[1]));
    widened_from(i, samples, n, out, lanes);
}

KORVEL_CYCLE_CODE
__attribute__((target("avx2"))) std::uint64_t avx2_narrowed(const double* scratch, std::size_t n, double preamp,
                                                            double trim, float* out) noexcept {
    const __m256d gain = _mm256_set1_pd(preamp), after = _mm256_set1_pd(trim);
    // Two vectors a turn, each with its own accumulator: one accumulator's chain of ORs
    // paces the loop at half the speed.
    __m256d odd_first = _mm256_setzero_pd(), odd_second = _mm256_setzero_pd();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256d first = _mm256_mul_pd(_mm256_loadu_pd(scratch + i), gain);
        const __m256d second = _mm256_mul_pd(_mm256_loadu_pd(scratch + i + 4), gain);
        odd_first = _mm256_or_pd(odd_first, _mm256_sub_pd(first, first));
        odd_second = _mm256_or_pd(odd_second, _mm256_sub_pd(second, second));
        _mm_storeu_ps(out + i, _mm256_cvtpd_ps(_mm256_mul_pd(first, after)));
        _mm_storeu_ps(out + i + 4, _mm256_cvtpd_ps(_mm256_mul_pd(second, after)));
    }
    const __m256i odd = _mm256_castpd_si256(_mm256_or_pd(odd_first, odd_second));
    if (!_mm256_testz_si256(odd, odd)) return plain_narrowed(scratch, n, preamp, trim, out);
    return narrowed_from(i, scratch, n, preamp, trim, out);
}

constexpr SamplePasses kAvx2{"avx2", &avx2_widened, &avx2_narrowed};
#endif

}  // namespace

const std::vector<const SamplePasses*>& available_sample_passes() noexcept {
    static const std::vector<const SamplePasses*> all = [] {
        std::vector<const SamplePasses*> passes{&kPlain};
#if defined(__x86_64__)
        if (__builtin_cpu_supports("avx2")) passes.push_back(&kAvx2);
#endif
        return passes;
    }();
    return all;
}

const SamplePasses& sample_passes() noexcept {
    static const SamplePasses& chosen = *available_sample_passes().back();
    return chosen;
}

}  // namespace korvel::eq
