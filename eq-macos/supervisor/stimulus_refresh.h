#pragma once
// Fresh chains for the test signal: when a signal ends or restarts, the IO procedure
// holds the program silent until it gets a copy of the playing chain with fresh
// filter state, so that no trace of one signal reaches the next or the program.

#include "eq-macos/supervisor/supervised.h"

namespace korvel::engine {

// The audio-watch thread, every 250 ms. Builds the fresh chain outside the engine
// lock and stages it under it, with a new chain id that it also marks as asked; a
// chain whose plugin stages changed revision asks the daemon to plan again instead.
// Takes the engine lock, then `wanted` and `stage_factory`, then the engine lock
// again with the hand-off lock inside it.
void refresh_stimulus(Supervised& s);

}  // namespace korvel::engine
