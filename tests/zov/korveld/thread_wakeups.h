#pragma once
// Which threads of a process woke: the kernel counts each thread's context switches,
// and a thread that sleeps on something that never comes keeps its count.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>

namespace korvel::testing {

// Which of a thread's context switches are counted: all of them (whether it ran at
// all), or only those it made itself, going to sleep: how often it slept, and so woke.
// A thread the scheduler takes off the processor while it runs (on a loaded machine)
// makes a switch that is not one of its own.
enum class Switches { all, own };

// "<thread name> <thread id>" to the context switches the kernel counted for it.
std::map<std::string, long> context_switches(pid_t pid, Switches which = Switches::all);

// The threads of `pid` that woke during `window`, with how often ("name id (count)"),
// or "" when none did; only threads whose name `counted` takes, when given. Threads
// born or ended in the window are not counted.
std::string threads_woken(pid_t pid, std::chrono::milliseconds window,
                          const std::function<bool(const std::string& name)>& counted = {});

// The same, for the threads that woke while `span` ran (a span of sound played, say).
std::string threads_woken_while(pid_t pid, const std::function<void()>& span,
                                const std::function<bool(const std::string& name)>& counted = {});

// Waits until the threads `counted` takes have gone `window` without waking, or `deadline`
// passes: "" once they have, else the threads that woke in the last window. Their counts
// are read every 50 ms, so the quiet is seen as soon as it has lasted the window, not at
// the end of a window begun before the last wake. Threads born meanwhile count from
// their first reading.
std::string quiet_for(pid_t pid, std::chrono::milliseconds window,
                      const std::function<bool(const std::string& name)>& counted = {},
                      std::chrono::seconds deadline = std::chrono::seconds(20));

// The same, with the window read on `elapsed` in place of the wall clock: the seconds of
// sound the daemon has played by then, say, so that a daemon held up on a busy machine
// is not seen quiet for a span it played nothing in. The deadline stays the wall's.
std::string quiet_for(pid_t pid, double window, const std::function<double()>& elapsed,
                      const std::function<bool(const std::string& name)>& counted = {},
                      std::chrono::seconds deadline = std::chrono::seconds(20));

// Whether the threads `counted` takes wake over spans of `span` (1.5 s of the wall clock
// when none is given), eventually, once what set them going has settled: "" when the
// answer is as `wakes` says, else what the threads did. Quiet on the wall clock is
// quiet_for's 1.5 s.
std::string watch_wakes(pid_t pid, bool wakes, const std::function<bool(const std::string& name)>& counted,
                        const std::function<void()>& span = {});

// The daemon's thread that asks the plugins for their faults.
inline bool plugin_watch(const std::string& thread) { return thread == "plugin-status"; }

}  // namespace korvel::testing
