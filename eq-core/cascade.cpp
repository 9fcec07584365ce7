/*
 * Builds the list of usable kernel tables once, on first use, and picks its last entry for
 * filtering.
 */
#include "eq-core/cascade.h"

namespace korvel::eq::cascade {

// Defined by the files that compile the kernels for each instruction set.
namespace plain_arithmetic {
const Kernels& table() noexcept;
}
#if KORVEL_FUSED_KERNELS
namespace fused_arithmetic {
const Kernels& table() noexcept;
}
#endif

const std::vector<const Kernels*>& available() noexcept {
    static const std::vector<const Kernels*> all = [] {
        std::vector<const Kernels*> kernels{&plain_arithmetic::table()};
#if KORVEL_FUSED_KERNELS
        // Must stay behind plain in the list, since kernels() takes the last entry.
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
            kernels.push_back(&fused_arithmetic::table());
#endif
        return kernels;
    }();
    return all;
}

const Kernels& kernels() noexcept {
    // Plain is added unconditionally, so the list is never empty and back() is valid.
    static const Kernels& chosen = *available().back();
    return chosen;
}

}  // namespace korvel::eq::cascade
