#pragma once
// Performance signposts: USDT probes of the provider "korvel" (in the program's
// .note.stapsdt notes, where perf, bpftrace and SystemTap find them) with a running count
// of each, for the program's own checks. An interval is a pair of probes, its begin and its
// end; an event is one probe. Each fire costs a no-op instruction and an atomic increment
// while nothing is attached. Any thread.

#include <cstdint>

namespace korvel::platform::trace {

enum class Signpost {
    warmBegin,              // "warm": the hidden panel laid out ahead of an opening
    warmEnd,
    pressToFirstFrameBegin, // "press to first frame": from the press to the opening's first frame
    pressToFirstFrameEnd,
    orderFront,             // "orderFront": the panel put on the screen, in front
};

// Fires the probe and counts it.
void signpost(Signpost which);
// How many times `which` fired in this process.
std::uint64_t fired(Signpost which);

// An interval's begin on construction and its end when it goes.
class SignpostInterval {
public:
    SignpostInterval(Signpost begin, Signpost end) : end_(end) { signpost(begin); }
    ~SignpostInterval() { signpost(end_); }
    SignpostInterval(const SignpostInterval&) = delete;
    SignpostInterval& operator=(const SignpostInterval&) = delete;

private:
    Signpost end_;
};

}  // namespace korvel::platform::trace
