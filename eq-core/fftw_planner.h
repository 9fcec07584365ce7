#pragma once
// FFTW's planner is not thread-safe, and a process of ours plans from several threads
// and from several copies of this library: the daemon's own, and one inside each plugin
// library it loads, each with statics of its own. No lock of ours spans those copies,
// so FFTW's own planner lock (in the one libfftw3 of the process) serialises every plan
// made and destroyed: it is switched on while the program or library loads, before any
// of its threads can plan, since a thread already planning when it is switched on would
// run beside the next one unlocked.

namespace korvel::eq {

// Makes FFTW's planner thread-safe, once per process. Every FFTW call that plans or
// destroys a plan is made after it; this file's own load calls it first. Any thread.
void thread_safe_fftw() noexcept;

}  // namespace korvel::eq
