/*
 * Runs work on named threads and decides what an exception there does. Both spawn functions go
 * through `start`, which names a detached thread and hands over to `run`; `run_critical` calls
 * `run` on the caller's own thread. `run` lets no exception of the work pass: it reports it, then
 * aborts if the thread is critical.
 */
#include "zov/support/threads.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <utility>

#include "base/thread_name.h"
#include "zov/support/log.h"

namespace zov::threads {
namespace {

std::atomic<IoThreadTest> io_thread_test{nullptr};

// Rethrows the exception to learn its type, since an exception_ptr can't be looked into.
std::string what_of(std::exception_ptr error) {
    try {
        std::rethrow_exception(std::move(error));
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an exception that is not a std::exception";
    }
}

void run(std::string_view name, const std::function<void()>& work, bool critical) {
    try {
        work();
    } catch (...) {
        report_panic(name, what_of(std::current_exception()));
        if (critical) {
            log::line("zov: the " + std::string(name) + " thread panicked: aborting, to be started again");
            std::abort();
        }
    }
}

void start(std::string_view name, std::function<void()> work, bool critical) {
    // The detached thread may outlive the characters behind `name`, so it gets a string of its
    // own.
    std::string owned(name);
    try {
        std::thread([owned, work = std::move(work), critical]() {
            name_this_thread(owned);
            run(owned, work, critical);
        }).detach();
    } catch (const std::system_error& e) {
        // Only a failure to create the thread arrives here, as `run` catches what the work throws;
        // the error code is kept.
        throw std::system_error(e.code(), std::string("a thread: ") + e.what());
    }
}

}  // namespace

std::string os_thread_name(std::string_view name) { return korvel::os_thread_name(name); }

void name_this_thread(std::string_view name) { korvel::name_this_thread(name); }

void step_back_this_thread() {
    // Both are the calling thread's own on Linux; lowering them needs no right, and a
    // refusal only leaves the thread where it was.
    const sched_param none{};
    (void)::sched_setscheduler(0, SCHED_BATCH, &none);
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
}

void spawn_critical(std::string_view name, std::function<void()> work) {
    start(name, std::move(work), true);
}

void run_critical(std::string_view name, const std::function<void()>& work) { run(name, work, true); }

void spawn_plain(std::string_view name, std::function<void()> work) { start(name, std::move(work), false); }

void report_panic(std::string_view name, std::string_view what) {
    if (on_io_thread()) return;
    std::string text = "thread '";
    text += name;
    text += "' panicked: ";
    text += what;
    log::plain(text);
}

void set_io_thread_test(IoThreadTest test) noexcept { io_thread_test.store(test); }

bool on_io_thread() noexcept {
    // Loaded once, so that the pointer tested for null is the one called.
    IoThreadTest test = io_thread_test.load();
    return test != nullptr && test();
}

}  // namespace zov::threads
