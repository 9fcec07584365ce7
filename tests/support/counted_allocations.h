#pragma once
// Counts this program's allocations and frees while `watching` is set, for the tests that
// show an audio-thread path never allocates: the program's own operator new and delete
// note each call and take the memory from malloc. Include it in one file of a test
// program only (it defines the program's allocation functions).

#include <atomic>
#include <cstdlib>
#include <new>

// Our operator delete frees what our operator new took from malloc; GCC cannot see that
// pairing once both are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<bool> watching{false};
std::atomic<long> calls{0};
// Counts one call while watching; the other entry points a test counts (malloc, locks)
// call it too.
void note() noexcept {
    if (watching.load(std::memory_order_relaxed)) calls.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

void* operator new(std::size_t n) {
    note();
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    note();
    return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept {
    if (p != nullptr) note();
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
