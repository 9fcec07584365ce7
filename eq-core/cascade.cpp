#include "eq-core/cascade.h"

namespace korvel::eq::cascade {

// Defined by the files that compile the kernels for each arithmetic.
namespace plain_arithmetic {
const Kernels& table() noexcept;
}
#if KORVEL_FUSED_KERNELS
namespace fused_arithmetic {
const Kernels& table() noexcept;
}
#endif

const Kernels& plain() noexcept { return plain_arithmetic::table(); }

const Kernels* fused() noexcept {
#if KORVEL_FUSED_KERNELS
    static const bool usable = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return usable ? &fused_arithmetic::table() : nullptr;
#else
    return nullptr;
#endif
}

const Kernels& kernels() noexcept {
    static const Kernels& chosen = fused() ? *fused() : plain();
    return chosen;
}

}  // namespace korvel::eq::cascade
