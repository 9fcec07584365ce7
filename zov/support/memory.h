#pragma once
// Giving freed memory back to the system.
//
// Hundreds of streams each queue frames on threads of their own; the allocator keeps
// what they freed in its per-thread pools, so without a nudge the daemon stays as large
// as its busiest moment long after the streams are gone.

namespace zov::memory {

// Returns the allocator's free pages to the system. Calls that arrive while a trim
// runs are folded into one more trim after it. Any thread; never the audio thread.
void give_back();

// Caps the allocator's per-thread pools; start-up only, before threads run.
void limit_pools();

}  // namespace zov::memory
