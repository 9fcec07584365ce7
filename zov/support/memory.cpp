#include "zov/support/memory.h"

#include <malloc.h>

#include <atomic>
#include <cstddef>

namespace zov::memory {
namespace {
// Asked-for trims not yet run.
std::atomic<std::size_t> wanted{0};
// The daemon's threads mostly wait; a few pools serve them without contention worth
// the memory that a pool per core would pin.
constexpr int kPools = 4;
}  // namespace

void give_back() {
    if (wanted.fetch_add(1) != 0) return;  // the running trim goes round once more
    std::size_t taken = 1;
    for (;;) {
        ::malloc_trim(0);
        std::size_t before = wanted.fetch_sub(taken);
        if (before == taken) return;
        taken = before - taken;
    }
}

void limit_pools() { ::mallopt(M_ARENA_MAX, kPools); }

}  // namespace zov::memory
