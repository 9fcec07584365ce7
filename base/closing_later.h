#pragma once
// Closing descriptors on a thread of their own, for a close the caller should not wait
// for: the last close of a file whose every name is gone frees its pages and its blocks
// on the disk, some milliseconds for a file of megabytes (and more where the file system
// tells the disk of each freed block). One thread for the process, started with the
// first descriptor handed to it; it closes them in the order they came. At most
// `kMostWaiting` wait at once: one handed beyond them is closed on the caller's thread.

#include <cstddef>

namespace korvel {

inline constexpr std::size_t kMostWaiting = 16;

// Closes `fd` soon, on the closing thread; any thread.
void close_later(int fd);

// Returns once every descriptor handed to `close_later` before the call is closed; any
// thread but the closing one.
void closed_so_far();

}  // namespace korvel
