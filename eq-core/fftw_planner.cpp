#include "eq-core/fftw_planner.h"

#include <fftw3.h>

namespace korvel::eq {

void thread_safe_fftw() noexcept {
    // FFTW installs its lock once per process under a lock of its own; later calls, such
    // as a plugin library's at its load, leave it as it is.
    static const bool made = [] {
        fftw_make_planner_thread_safe();
        return true;
    }();
    (void)made;
}

namespace {
// At load: before main for a program, before any of its code runs for a plugin library.
[[maybe_unused]] const bool fftw_planner_made_thread_safe_at_load = (thread_safe_fftw(), true);
}  // namespace

}  // namespace korvel::eq
