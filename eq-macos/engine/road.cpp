#include "eq-macos/engine/road.h"

namespace korvel::engine {

Route choose_road(const Played& played, const Asked& asked) noexcept {
    if (played.silent) return {Road::none, false};
    // While the output is held or changing, only a whole pair can join the queue.
    if (played.output_busy) return {Road::output, true};
    if (!asked.chain) return played.neutral ? Route{Road::none, false} : Route{Road::whole, true};
    // An edit of the same chain keeps the running limiter, so that its state is not reset.
    const bool new_limiter = asked.factory_changed || played.neutral;
    return {played.graph_known ? Road::edit : Road::whole, new_limiter};
}

}  // namespace korvel::engine
