#include "platform/trace/signposts.h"

#include <array>
#include <atomic>
#include <cstddef>

#include <sys/sdt.h>

namespace korvel::platform::trace {

namespace {

constexpr std::size_t kSignposts = static_cast<std::size_t>(Signpost::orderFront) + 1;
std::array<std::atomic<std::uint64_t>, kSignposts> counts{};

}  // namespace

void signpost(Signpost which) {
    // One probe site per signpost: a probe's name is fixed where it is placed.
    switch (which) {
    case Signpost::warmBegin: STAP_PROBE(korvel, panel_warm_begin); break;
    case Signpost::warmEnd: STAP_PROBE(korvel, panel_warm_end); break;
    case Signpost::pressToFirstFrameBegin: STAP_PROBE(korvel, panel_press_to_first_frame_begin); break;
    case Signpost::pressToFirstFrameEnd: STAP_PROBE(korvel, panel_press_to_first_frame_end); break;
    case Signpost::orderFront: STAP_PROBE(korvel, panel_order_front); break;
    }
    counts[static_cast<std::size_t>(which)].fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t fired(Signpost which) { return counts[static_cast<std::size_t>(which)].load(std::memory_order_relaxed); }

}  // namespace korvel::platform::trace
