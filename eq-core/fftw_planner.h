#pragma once
// FFTW's planner is not thread-safe: every FFTW call except executing a plan is made
// under this one process-wide lock.

#include <mutex>

namespace korvel::eq {

std::mutex& fftw_planner_lock();

}  // namespace korvel::eq
