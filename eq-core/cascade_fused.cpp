// The kernels in fused arithmetic. This file alone is compiled for AVX2 with FMA; it
// is only reached through cascade::available(), which checks that the processor has both.
#include <immintrin.h>

#include "eq-core/cascade_kernel.h"

namespace korvel::eq::cascade {
namespace {

struct FusedOps {
    typedef double V __attribute__((vector_size(32)));
    typedef long long Bits __attribute__((vector_size(32)));
    static constexpr bool kFused = true;
    static V madd(V a, V b, V c) noexcept { return _mm256_fmadd_pd(a, b, c); }
    static double madd(double a, double b, double c) noexcept { return __builtin_fma(a, b, c); }
};

}  // namespace

namespace fused_arithmetic {
const Kernels& table() noexcept {
    static constexpr Kernels kernels = kernels_of<FusedOps>("fused");
    return kernels;
}
}  // namespace fused_arithmetic

}  // namespace korvel::eq::cascade
