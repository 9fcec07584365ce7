// Rendering never allocates, frees or takes a lock: the allocator and the mutex entry
// points of this binary count their calls while a render is watched.
#include <cmath>
#include <cstdlib>
#include <vector>

#include <dlfcn.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include "../test_stages.h"
#include "eq-core/equalizer.h"
#include "eq-core/output.h"
#include "tests/support/counted_allocations.h"

#ifndef KORVEL_SANITIZED
namespace {
using LockFn = int (*)(pthread_mutex_t*);
// RTLD_NEXT skips this binary's own definition and finds the one that follows it in load order, so
// the wrappers below can forward to it instead of calling themselves. Null when the name isn't
// found.
LockFn next_lock(const char* name) {
    static const LockFn none = nullptr;
    void* f = dlsym(RTLD_NEXT, name);
    return f != nullptr ? reinterpret_cast<LockFn>(f) : none;
}
// Resolved before main, outside any watched region.
LockFn real_lock = next_lock("pthread_mutex_lock");
LockFn real_trylock = next_lock("pthread_mutex_trylock");
}  // namespace

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);

// Forwards to the C library's own entry point rather than through dlsym as the mutex wrappers do:
// dlsym may itself allocate, which would lead back here.
void* malloc(std::size_t n) {
    note();
    return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) {
    note();
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t n) {
    note();
    return __libc_realloc(p, n);
}
void free(void* p) {
    // Freeing null releases nothing, so it isn't counted.
    if (p != nullptr) note();
    __libc_free(p);
}
int pthread_mutex_lock(pthread_mutex_t* m) {
    note();
    // Until this binary's dynamic initialisers have run, the pointer is still zero; code that
    // locks earlier than that gets it resolved here.
    if (real_lock == nullptr) real_lock = next_lock("pthread_mutex_lock");  // called before our start-up
    return real_lock(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) {
    note();
    if (real_trylock == nullptr) real_trylock = next_lock("pthread_mutex_trylock");
    return real_trylock(m);
}
}
#endif

namespace korvel::eq {
namespace {

using testing::GainFactory;
using testing::GainStage;
using testing::peak;
using testing::planned;

// Opens the count for one scope. The counter and the flag are shared by the whole binary, so there
// can be one watch at a time. The counter is cleared before the flag goes up, and the destructor
// lowers the flag even when a failing ASSERT leaves the test early.
struct Watch {
    Watch() {
        calls = 0;
        watching = true;
    }
    ~Watch() { watching = false; }
    long count() const { return calls.load(); }
};

TEST(NoAllocation, TheCounterSeesAllocationsAndLocks) {
    long seen;
    {
        Watch w;
        // The vector object and its 100 ints make two allocations and two frees, and the lock
        // makes five. Sanitized builds leave the mutex wrapper out, hence four there.
        auto* v = new std::vector<int>(100);
        delete v;
        pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
        pthread_mutex_lock(&m);
        pthread_mutex_unlock(&m);
        seen = w.count();
    }
#ifdef KORVEL_SANITIZED
    EXPECT_GE(seen, 4);
#else
    EXPECT_GE(seen, 5);
#endif
}

TEST(NoAllocation, RenderingHandOversAndEditsAllocateNothing) {
    const double fs = 48000;
    auto a = std::make_shared<GainFactory>(0.9, 4, 40);
    auto b = std::make_shared<GainFactory>(1.1, 0, 10);
    Preset preset{-2.0, {peak(60, 5), peak(1000, -3, 2), peak(8000, 4)}};
    Options options = planned({a, b});
    options.trim_db = -1.0;

    // Everything built beforehand, as the engine's supervisor would.
    auto running = Equalizer::create(preset, options, 2, fs);
    auto full = Equalizer::create(Preset{0.0, {peak(200, 6)}}, planned({b, a}), 2, fs);
    auto bands_only = Equalizer::create(preset, Options{}, 2, fs);
    Output output(0.7, fs);
    auto limiter = std::make_unique<GainStage>(0.5, 12, 12, 1);
    auto other_limiter = std::make_unique<GainStage>(0.5, 12, 12, 1);
    std::vector<float> buffer(2 * 512), test_signal(2 * 512, 0.01f);
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<float>(0.3 * std::sin(0.01 * i));
    buffer[10] = NAN;
    buffer[11] = INFINITY;
    // Declared before the watch and so destroyed after it: what they still hold at the end of the
    // test is freed only once counting has stopped.
    std::unique_ptr<Equalizer> displaced, edit, emptied;
    std::unique_ptr<Stage> old_limiter;
    std::optional<Graph> graph;
    float meter = 0;
    auto after_eq = [&](std::span<const float> b) noexcept { meter = std::max(meter, std::fabs(b[0])); };

    Watch w;
    output.render_with(*running, buffer.data(), buffer.size(), test_signal, 1.0, after_eq);
    old_limiter = output.set_limiter(std::move(limiter));
    for (int i = 0; i < 4; ++i) output.render_with(*running, buffer.data(), buffer.size(), test_signal, 0.5, after_eq);
    graph = running->graph();
    // Preparing an edit may allocate, so counting pauses. The flag is switched by hand because a
    // second Watch would clear the calls counted so far.
    watching = false;
    edit = Equalizer::prepare(Preset{-2.0, {peak(60, 2), peak(1000, -3, 2)}}, options, 2, graph, fs);
    watching = true;
    ASSERT_TRUE(Equalizer::adoptable(*edit, *running));
    ASSERT_FALSE(Equalizer::same_as(*edit, *running));
    emptied = Equalizer::take_over(*edit, std::move(running));
    // Eight buffers of 512 stereo frames are 4096 frames, about 85 ms at 48 kHz; the fade from the
    // old bands must be over by then.
    for (int i = 0; i < 8; ++i) output.render_with(*edit, buffer.data(), buffer.size(), {}, 0.5, after_eq);
    EXPECT_FALSE(edit->fading());
    displaced = Equalizer::take_over(*full, std::move(edit));
    old_limiter = output.set_limiter(std::move(other_limiter));
    for (int i = 0; i < 8; ++i) {
        output.render(*full, buffer.data(), buffer.size(), {}, 1.0);
        (void)full->settled();
        (void)full->passes_through();
        (void)full->history_frames();
        (void)output.history_frames();
    }
    (void)output.set_limiter(nullptr);
    output.render(*full, buffer.data(), buffer.size(), {}, 1.0);
    bands_only->process_interleaved(buffer.data(), buffer.size());
    EXPECT_EQ(w.count(), 0);
    EXPECT_GT(meter, 0.0f);
}

}  // namespace
}  // namespace korvel::eq
