// The IO procedure never allocates, frees, locks or sleeps: 100,000 cycles of mixed
// sizes and events run on an IO thread while a control thread keeps handing chains
// (through the daemon's handle), gains and test signals, and every allocation, lock
// and sleep made on the IO thread is counted.

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <new>
#include <thread>

#include "eq-macos/engine/chain_handoff.h"
#include "eq-macos/engine/engine.h"
#include "eq-macos/io/shared.h"
#include "platform/audio/simulated_server.h"
#include "tests/eq-macos/engine_handle.h"
#include "tests/eq-macos/engine_world.h"

namespace {
// Counts what the IO thread does by catching the calls themselves: the C functions through
// link-time wrappers, the C++ operators through replacements. The test first proves on its own
// thread that the counters work and resets them. Then one thread calls io_proc with awkward
// buffers while another keeps changing the shared state, and the counters are read once both have
// ended. They must still be zero.
std::atomic<std::uint64_t> allocations{0}, locks{0}, sleeps{0};
// Calls from other threads pass uncounted, so the control thread may allocate and sleep freely.
// Relaxed order is enough, since the totals are read after the threads are joined.
void count(std::atomic<std::uint64_t>& what) {
    if (korvel::engine::on_io_thread()) what.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

#ifdef KORVEL_COUNTING
extern "C" {
// With the linker's wrap option a call to malloc lands in __wrap_malloc, and __real_malloc names
// the original. Each function here needs its own wrap flag, or its __real_ name stays undefined at
// link time.
void* __real_malloc(std::size_t);
void __real_free(void*);
void* __real_calloc(std::size_t, std::size_t);
void* __real_realloc(void*, std::size_t);
void* __real_aligned_alloc(std::size_t, std::size_t);
int __real_posix_memalign(void**, std::size_t, std::size_t);
int __real_pthread_mutex_lock(pthread_mutex_t*);
int __real_pthread_cond_wait(pthread_cond_t*, pthread_mutex_t*);
int __real_pthread_cond_timedwait(pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
int __real_nanosleep(const struct timespec*, struct timespec*);
int __real_clock_nanosleep(clockid_t, int, const struct timespec*, struct timespec*);
int __real_usleep(useconds_t);
int __real_sched_yield();

void* __wrap_malloc(std::size_t n) {
    count(allocations);
    return __real_malloc(n);
}
void __wrap_free(void* p) {
    // Freeing null does nothing, so it does not count.
    if (p) count(allocations);
    __real_free(p);
}
void* __wrap_calloc(std::size_t n, std::size_t s) {
    count(allocations);
    return __real_calloc(n, s);
}
void* __wrap_realloc(void* p, std::size_t n) {
    count(allocations);
    return __real_realloc(p, n);
}
void* __wrap_aligned_alloc(std::size_t a, std::size_t n) {
    count(allocations);
    return __real_aligned_alloc(a, n);
}
int __wrap_posix_memalign(void** p, std::size_t a, std::size_t n) {
    count(allocations);
    return __real_posix_memalign(p, a, n);
}
// Counts a lock even when nobody holds the mutex, since it might have to wait another time.
// pthread_mutex_trylock is not wrapped: an attempt that never waits is not counted.
int __wrap_pthread_mutex_lock(pthread_mutex_t* m) {
    count(locks);
    return __real_pthread_mutex_lock(m);
}
int __wrap_pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
    count(locks);
    return __real_pthread_cond_wait(c, m);
}
int __wrap_pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t) {
    count(locks);
    return __real_pthread_cond_timedwait(c, m, t);
}
int __wrap_nanosleep(const struct timespec* t, struct timespec* r) {
    count(sleeps);
    return __real_nanosleep(t, r);
}
int __wrap_clock_nanosleep(clockid_t c, int f, const struct timespec* t, struct timespec* r) {
    count(sleeps);
    return __real_clock_nanosleep(c, f, t, r);
}
int __wrap_usleep(useconds_t u) {
    count(sleeps);
    return __real_usleep(u);
}
// Giving up the processor counts as a sleep.
int __wrap_sched_yield() {
    count(sleeps);
    return __real_sched_yield();
}
}

// operator new lives in the shared C++ library, whose own malloc calls the link-time
// wrapping cannot see: replace it here.
void* operator new(std::size_t n) {
    count(allocations);
    // Asks for at least one byte because malloc(0) may return null, which would look like a
    // failure. Calling __real_malloc directly keeps one new at one count.
    if (void* p = __real_malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// The array and sized forms forward to the plain ones, so each call is counted once.
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    count(allocations);
    return __real_malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept {
    if (p) count(allocations);
    __real_free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
#endif

namespace korvel::engine {
namespace {

using testing::bells;

// A limiter stand-in with latency, so hand-offs take the crossfade in two halves.
class Delay final : public eq::Stage {
public:
    // Swapping gives out the previous sample and keeps the new one: 0.1 then 0.2 comes out as 0
    // then 0.1. That is the one frame latency() reports. Channels past the second pass through
    // undelayed.
    void tick(double* frame, std::size_t channels) noexcept override {
        for (std::size_t c = 0; c < channels && c < 2; ++c) std::swap(frame[c], held_[c]);
    }
    void inherit_state(eq::Stage&) noexcept override {}
    std::uint64_t latency() const noexcept override { return 1; }
    std::uint64_t history_frames() const noexcept override { return 1; }
    std::optional<bool> same_plugin(const eq::Stage&) const noexcept override { return std::nullopt; }

private:
    double held_[2] = {};
};
class DelayFactory final : public eq::StageFactory {
public:
    std::unique_ptr<eq::Stage> build(std::size_t, double) override { return std::make_unique<Delay>(); }
    eq::Built build_revised(std::size_t c, double fs) override { return {build(c, fs), std::nullopt}; }
    std::optional<eq::Revision> revision() const override { return std::nullopt; }
};

TEST(RealTime, TheIoProcedureNeitherAllocatesNorLocksNorSleepsOverMixedCycles) {
#ifndef KORVEL_COUNTING
    GTEST_SKIP() << "the sanitizer builds bring their own allocator";
#endif
    // The counters see the IO thread at all.
    {
        // Makes this thread pass for the IO thread during the probe; the empty id afterwards keeps
        // the setup below from being counted.
        IO_THREAD.store(std::this_thread::get_id());
        // Through a volatile pointer, so the compiler cannot elide the pair.
        int* volatile probe = new int(1);
        delete probe;
        std::this_thread::sleep_for(std::chrono::nanoseconds(1));
        IO_THREAD.store(std::thread::id{});
        // One new and one delete make two. exchange also sets the counter back to zero, which the
        // final checks need.
        ASSERT_EQ(allocations.exchange(0), 2u);
        ASSERT_EQ(sleeps.exchange(0), 1u);
    }

    testing::World w(audio::SimulatedServer::Mode::real_time);
    auto& server = w.server;
    const double rate = testing::kRate;
    const unsigned inputs = 3;  // the main tap and two slots
    auto r = w.request(bells(10, 3));
    r.software_gain = 0.8;
    r.guarded = true;
    const audio::ObjectId app = w.server.sim.process_id(testing::kAppPid);
    r.starts = {Start{{app}, std::string("a.one"), 0.5, 1}, Start{{app}, std::string("a.two"), 1.0, 2}};
    testing::EngineHandle handle(w, std::move(r));
    // From here the test's own IO thread runs the IO procedure, with cycles no device
    // would bring.
    Engine& engine = handle.engine();
    // The device's own cycles must end first, or two threads would run the IO procedure on the
    // same shared state.
    ASSERT_EQ(server.stop(engine.aggregate, *engine.proc_id), audio::status::ok);
    // The stop went straight to the server, so the engine's flag is brought into line by hand.
    engine.started = false;
    Shared& shared = handle.shared();
    std::atomic<Shared*> target{&shared};  // the IO procedure's client, as an engine registers it
    // The buffer list built below puts the main tap first and the two slots after it; these checks
    // pin that layout.
    ASSERT_EQ(shared.input_index, 0u);
    ASSERT_EQ(shared.input_count, inputs);
    auto factory = std::make_shared<DelayFactory>();

    std::atomic<bool> done{false};
    std::thread control([&] {
        for (int i = 0; !done.load(); ++i) {
            switch (i % 9) {
            // i is a multiple of 9 here, so the first argument runs through 1, 10, 7 and 4, and
            // the factory is used every other round.
            case 0: handle.set(bells(1 + i % 12, (i % 7) - 3.0), i % 2 ? factory : nullptr); break;
            case 1: Engine::hand_output(shared, fresh_chain(bells(4, 2), factory, rate, 0.0)); break;
            // i is 2, 11, 20, 29, 38 here, which gives gains of 0.5, 0.25, 0, 1 and 0.75.
            case 2: Engine::set_gain_quickly(shared, (i % 5) / 4.0); break;
            case 3: shared.stimulus.lease(300'000'000, -20); break;
            case 4: {
                stimulus::Signal tone;
                tone.kind = static_cast<stimulus::Kind>(1 + i % 3);
                tone.frequency_hz = 100.0 + i % 1000;
                shared.stimulus.lease_tone(tone, 200'000'000);
                break;
            }
            case 5: shared.stimulus.stop(); break;
            case 6:
                shared.take_level();
                shared.take_limiter_gain();
                // i is 6, 15, 24 here, odd and even in turn, so analysis flips each round.
                shared.analysing.store(i % 2 == 0);  // a spectrum watched, then not
                collect(shared);
                break;
            case 7: shared.slots[0].token.store(0x8000'0000u | static_cast<std::uint32_t>(i)); break;
            case 8: handle.set(std::nullopt); break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    std::thread io([&] {
        const std::size_t sizes[] = {512, 64, 1, 128, 256, 33, 16, 96};
        // Allocated once before the first cycle. 5,000 frames leave room for the largest cycle of
        // 4,100, and the output for three channels.
        std::vector<float> in_main(2 * 5000), in_a(2 * 5000), in_b(2 * 5000), out(3 * 5000);
        double phase = 0;
        audio::TimeStamp stamp;
        stamp.flags = audio::TimeStamp::sample_time_valid | audio::TimeStamp::host_time_valid;
        for (int cycle = 0; cycle < 100'000; ++cycle) {
            // Cycle 63 and each 64th after it are long; the others walk through the table, down to
            // a single frame.
            const std::size_t n = cycle % 64 == 63 ? 4100 : sizes[cycle % 8];  // 4,100 takes two chunks
            for (std::size_t f = 0; f < n; ++f) {
                float x = static_cast<float>(0.3 * std::sin(phase));
                phase += 0.05;
                in_main[2 * f] = in_main[2 * f + 1] = x;
                in_a[2 * f] = in_a[2 * f + 1] = 0.5f * x;
                in_b[2 * f] = in_b[2 * f + 1] = cycle % 3 ? 0.0f : x;
            }
            // The NaN lasts one cycle, as the loop above refills the buffer in the next.
            if (cycle % 997 == 0) in_main[0] = std::nanf("");
            // Mono wins where both divide the cycle, as at 143.
            const std::uint32_t channels = cycle % 11 == 0 ? 1 : cycle % 13 == 0 ? 3 : 2;
            // A frame of two 4-byte floats takes 8 bytes, so 512 frames are 4,096 bytes.
            audio::Buffer in_buffers[] = {{2, static_cast<std::uint32_t>(n * 8), in_main.data()},
                                          {2, static_cast<std::uint32_t>(n * 8), in_a.data()},
                                          {2, static_cast<std::uint32_t>(n * 8), in_b.data()}};
            audio::Buffer out_buffer{channels, static_cast<std::uint32_t>(n * 4 * channels), out.data()};
            // Each 17th cycle brings the main tap alone although three inputs are expected.
            audio::BufferList in{cycle % 17 == 0 ? 1u : inputs, in_buffers};
            audio::BufferList outs{1, &out_buffer};
            stamp.host_time = server.host_time();
            io_proc(1, stamp, in, stamp, outs, stamp, &target);
            // Each 50th cycle leaves a gap of 7 frames: cycle 0 has 512, so cycle 1 starts at 519
            // instead of 512.
            stamp.sample_time += static_cast<double>(cycle % 50 == 0 ? n + 7 : n);
        }
    });
    // The IO thread ends first, so changes keep coming through its last cycle. done must be set
    // before the second join, or the control loop would never end.
    io.join();
    done = true;
    control.join();

    EXPECT_EQ(allocations.load(), 0u);
    EXPECT_EQ(locks.load(), 0u);
    EXPECT_EQ(sleeps.load(), 0u);
    EXPECT_GT(shared.playing_id.load(), 0u);  // chains did reach the IO thread
}

}  // namespace
}  // namespace korvel::engine
