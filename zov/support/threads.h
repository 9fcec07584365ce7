#pragma once
// Named threads of the daemon.
//
// A critical thread ends the whole process when its work throws: it reports the
// exception, writes "zov: the <name> thread panicked: aborting, to be started again"
// and aborts, so that whoever supervises the daemon starts a fresh one rather than
// one that runs on with a dead worker. A plain named thread only ends itself.
//
// Linux keeps at most 15 bytes of a thread's name; longer names are shortened for the
// system's thread list by a fixed table (`os_thread_name`), while log lines carry the
// full name.

#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace zov::threads {

// The name the system's thread list shows for a thread named `name`.
std::string os_thread_name(std::string_view name);

// Starts `work` on a detached critical thread named `name`. Throws std::system_error
// ("a thread: ...") when the system can't create the thread. Any thread.
void spawn_critical(std::string_view name, std::function<void()> work);

// Starts `work` on a detached plain named thread; an exception ends only that thread
// after its report. Throws as `spawn_critical`. Any thread.
void spawn_plain(std::string_view name, std::function<void()> work);

// Runs `work` on the calling thread as a critical thread named `name` would: when it
// throws, the process reports it and aborts. For work a thread of no name of its own
// does for the daemon. Any thread.
void run_critical(std::string_view name, const std::function<void()>& work);

// Names the calling thread in the system's thread list.
void name_this_thread(std::string_view name);

// Puts the calling thread behind the daemon's others for the processor: the system's
// batch class, ten steps nicer. For work no request waits for. Any thread; for good.
void step_back_this_thread();

// The exception report written before a thread ends by an exception ("thread '<name>'
// panicked: <what>"); written nowhere when the calling thread is the audio IO thread.
void report_panic(std::string_view name, std::string_view what);

// Whether the calling thread is the audio engine's real-time IO thread. The engine
// sets the test when it starts; until then no thread is.
using IoThreadTest = bool (*)() noexcept;
void set_io_thread_test(IoThreadTest test) noexcept;
bool on_io_thread() noexcept;

}  // namespace zov::threads
