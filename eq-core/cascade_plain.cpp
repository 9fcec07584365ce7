// The kernels in plain arithmetic, for every processor. This file is compiled without
// contraction of multiplies and adds, so each step is Section::process's.
#include "eq-core/cascade_kernel.h"

namespace korvel::eq::cascade {
namespace {

struct PlainOps {
    typedef double V __attribute__((vector_size(32)));
    typedef long long Bits __attribute__((vector_size(32)));
    static constexpr bool kFused = false;
};

}  // namespace

namespace plain_arithmetic {
const Kernels& table() noexcept {
    static constexpr Kernels kernels = kernels_of<PlainOps>("plain");
    return kernels;
}
}  // namespace plain_arithmetic

}  // namespace korvel::eq::cascade
