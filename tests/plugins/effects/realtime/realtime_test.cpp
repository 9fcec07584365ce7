// The effect stages' audio-thread calls (ticks across many partitions, hand-over to a
// new stage, latency and history) never allocate, free, lock, sleep or write: this
// binary puts its own allocation, lock, sleep and write functions in front of the C
// library's, for itself and for the plugin libraries it loads, and counts their calls
// while a stage plays.

#include <dlfcn.h>
#include <sndfile.h>
#include <errno.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "tests/plugins/effects/plugin_host.h"
#include "tests/support/temp_folder.h"
#include "tests/support/sound_file.h"

namespace {
thread_local bool watching = false;
std::atomic<long> calls{0};
void note() noexcept {
    if (watching) calls.fetch_add(1, std::memory_order_relaxed);
}
template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}
using LockFn = int (*)(pthread_mutex_t*);
using SleepFn = int (*)(const timespec*, timespec*);
using ClockSleepFn = int (*)(clockid_t, int, const timespec*, timespec*);
using WriteFn = ssize_t (*)(int, const void*, size_t);
LockFn real_lock = next<LockFn>("pthread_mutex_lock");
SleepFn real_sleep = next<SleepFn>("nanosleep");
ClockSleepFn real_clock_sleep = next<ClockSleepFn>("clock_nanosleep");
WriteFn real_write = next<WriteFn>("write");
}  // namespace

extern "C" {
void* __libc_malloc(size_t);
void __libc_free(void*);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t n) {
    note();
    return __libc_malloc(n);
}
void free(void* p) {
    if (p != nullptr) note();
    __libc_free(p);
}
void* calloc(size_t n, size_t size) {
    note();
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
    note();
    return __libc_realloc(p, n);
}
void* memalign(size_t alignment, size_t n) {
    note();
    return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n) {
    note();
    return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
    note();
    *out = __libc_memalign(alignment, n);
    return *out == nullptr ? ENOMEM : 0;
}
int pthread_mutex_lock(pthread_mutex_t* mutex) {
    note();
    return real_lock(mutex);
}
int nanosleep(const timespec* request, timespec* remaining) {
    note();
    return real_sleep(request, remaining);
}
int clock_nanosleep(clockid_t clock, int flags, const timespec* request, timespec* remaining) {
    note();
    return real_clock_sleep(clock, flags, request, remaining);
}
ssize_t write(int fd, const void* bytes, size_t n) {
    note();
    return real_write(fd, bytes, n);
}
}

namespace korvel_effects::testing {
namespace {

namespace json = korvel::json;

// Plays `frames` frames through the stage (and hands over to `next` halfway, when
// given) with the counters on; the number of counted calls.
long counted(Host& host, korvel_stage* stage, korvel_stage* next, std::size_t frames) {
    std::vector<double> signal = noise(2 * frames, 17);
    const korvel_api& api = host.api();
    calls = 0;
    watching = true;
    for (std::size_t i = 0; i < frames; ++i) {
        if (next != nullptr && i == frames / 2) {
            api.stage_inherit(next, stage);
            stage = next;
        }
        api.stage_tick(stage, &signal[2 * i], 2);
        (void)api.stage_latency(stage);
        (void)api.stage_history(stage);
    }
    watching = false;
    return calls.load();
}

TEST(EffectsAudioThread, TheCountersSeeWhatTheyCount) {
    calls = 0;
    watching = true;
    void* volatile p = std::malloc(16);
    std::free(p);
    watching = false;
    EXPECT_GE(calls.load(), 2);
}

TEST(EffectsAudioThread, NoStageAllocatesLocksSleepsOrWritesWhilePlaying) {
    zov::testing::TempFolder dir;
    // A stereo impulse file for the convolver: 2000 frames of decaying noise.
    const std::string wav = (dir.path() / "room.wav").string();
    {
        std::vector<double> taps = noise(4000, 3);
        for (std::size_t i = 0; i < taps.size(); ++i) taps[i] *= std::exp(-double(i / 2) / 400.0);
        ASSERT_TRUE(korvel::testing::write_sound_file(wav, taps, 2, 48000));
    }
    struct Case {
        const char* id;
        std::string settings;
        const char* message;  // sent after the settings, when not null
        bool bands;
    };
    const std::string preset =
        R"({"design":"apply","preset":{"bands":[{"bandwidth":1.0,"bypass":false,"frequency":1000.0,"gain":6.0,"type":0}],"global":0.0}})";
    for (const Case& c : std::vector<Case>{
             {"crossfeed", R"({"level":"strong"})", nullptr, false},
             {"widener", R"({"enabled":true,"setup":"laptop"})", nullptr, false},
             {"tone", R"({"enabled":true,"bass":4,"tilt":0.5,"mid":2,"treble":-3})", nullptr, false},
             {"loudness", R"({"enabled":true})", R"({"db":-30.0,"type":"volume"})", false},
             {"convolver", R"({"enabled":true,"file":")" + wav + "\"}", nullptr, false},
             {"linear-phase", R"({"enabled":true})", nullptr, true},
         }) {
        Host host(c.id);
        ASSERT_EQ(json::parse(host.configure(c.settings)).contains("error"), false) << c.id;
        if (c.message != nullptr) host.send(c.message);
        // (A stage the plugin prepares on a worker first, as the daemon waits for it.)
        auto first = c.bands ? host.bands(preset, 2, 48000.0) : prepared_stage(host, 2, 48000.0);
        auto second = c.bands ? host.bands(preset, 2, 48000.0) : host.stage(2, 48000.0);
        ASSERT_TRUE(first && second) << c.id;
        EXPECT_EQ(counted(host, first.get(), second.get(), 20000), 0) << c.id;
    }
}

}  // namespace
}  // namespace korvel_effects::testing
