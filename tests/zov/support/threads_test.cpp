// Critical threads end the process when their work throws, and a lock whose holder
// died by an exception stops its next taker.

#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "eq-macos/io/shared.h"
#include "zov/lifecycle.h"
#include "zov/support/poison_lock.h"
#include "zov/support/threads.h"

namespace zov {
namespace {
namespace threads_test {

using namespace std::chrono_literals;

// The statement runs in a child process. The sleep keeps that child alive while the spawned thread
// throws; if nothing aborted it, the statement would run to its end and the test would fail. The
// pattern wants the panic line first and the abort line after it.
TEST(CriticalThreadDeathTest, AThrowingWorkAbortsTheProcessWithItsLine) {
    EXPECT_DEATH(
        {
            threads::spawn_critical("autoeq-download", [] { throw std::runtime_error("index went away"); });
            std::this_thread::sleep_for(10s);
        },
        "thread 'autoeq-download' panicked: index went away\n.*zov: the autoeq-download thread panicked: "
        "aborting, to be started again");
}

TEST(PanicHook, ReportsOnEveryThreadButTheAudioThread) {
    lifecycle::quiet_on_io_thread();
    ::testing::internal::CaptureStderr();
    std::thread([] {
        // This thread passes for the audio thread during one report, and the id is cleared before
        // it ends, so a later thread given the same id is not silenced.
        korvel::engine::IO_THREAD.store(std::this_thread::get_id());
        threads::report_panic("audio", "a fault while rendering");
        korvel::engine::IO_THREAD.store(std::thread::id{});
    }).join();
    // A report from an ordinary thread must still be written, which shows that the first was
    // dropped for its thread and not because reporting was off.
    threads::report_panic("replan", "a fault while planning");
    const std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(written.find("a fault while rendering"), std::string::npos) << written;
    EXPECT_NE(written.find("thread 'replan' panicked: a fault while planning"), std::string::npos) << written;
}

TEST(CriticalThread, APlainThreadEndsAloneAndNamesFitTheSystem) {
    std::atomic<bool> after{false};
    threads::spawn_plain("remote-tls", [] { throw std::runtime_error("no certificate"); });
    // This work can set the flag only if the process outlives the exception above. The loop gives
    // it up to 500 waits of 10 ms, about 5 seconds.
    threads::spawn_critical("stable", [&] { after = true; });
    for (int i = 0; i < 500 && !after; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(after);

    for (const char* name : {"korvel-supervisor", "korvel-audio-watch", "autoeq-download", "remote-request"}) {
        // Linux leaves 15 characters for a thread's name beside the ending null.
        EXPECT_LE(threads::os_thread_name(name).size(), 15u) << name;
    }
    EXPECT_NE(threads::os_thread_name("korvel-supervisor"), threads::os_thread_name("korvel-audio-watch"));
    // Exactly 15 characters long, so it must come through whole.
    EXPECT_EQ(threads::os_thread_name("autoeq-download"), "autoeq-download");
}

TEST(PoisonLockDeathTest, TheTakerAfterAPanickedHolderStopsTheProcess) {
    EXPECT_DEATH(
        {
            PoisonLock<int> counted(1);
            threads::spawn_plain("replan", [&] {
                auto guard = counted.lock();
                *guard = 2;
                // Unwinding destroys the guard, and that poisons the lock. A plain thread ends
                // alone, so the process lives on until the critical thread's lock() throws and
                // aborts it.
                throw std::runtime_error("half way through");
            });
            while (!counted.poisoned()) std::this_thread::sleep_for(1ms);
            threads::spawn_critical("status", [&] { auto guard = counted.lock(); });
            std::this_thread::sleep_for(10s);
        },
        "zov: the status thread panicked: aborting");
}

TEST(PoisonLock, OnlyAnExceptionPoisonsAndTheDataStaysAsLeft) {
    PoisonLock<int> value(1);
    { *value.lock() = 2; }
    EXPECT_FALSE(value.poisoned());
    try {
        auto guard = value.lock();
        *guard = 3;
        throw std::runtime_error("panic");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(value.poisoned());
    EXPECT_THROW(value.lock(), Poisoned);
    // Poisoning undoes nothing: the 3 written before the throw is still there.
    EXPECT_EQ(*value.lock_even_poisoned(), 3);
}

}  // namespace threads_test
}  // namespace
}  // namespace zov
