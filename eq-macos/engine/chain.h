#pragma once
// The chain the daemon asks the engine to play: a preset with its options.

#include <optional>
#include <utility>
#include <vector>

#include "eq-core/equalizer.h"
#include "eq-core/preset.h"

namespace korvel::engine {

using Chain = std::pair<eq::Preset, eq::Options>;

// The chain that plays silence: no bands, no stages, its level at -200 dB. It stands
// in for a chain that went stale.
inline Chain silent_chain() {
    eq::Options options;
    options.trim_db = -200.0;
    return {eq::Preset{}, std::move(options)};
}

// The revisions the plugins that may play a chain's bands report now, in its order.
std::vector<std::optional<eq::Revision>> bands_revisions(const Chain& chain);

// Whether `asked` would play exactly as `handed` does: the same preset and options,
// plugin stages from the same factories at the revisions both were planned at, which
// their factories still report, and the same plugins for the bands, each still at the
// revision it had (`handed_bands`) when `handed` was handed. Control thread.
bool same_chain(const Chain& asked, const Chain& handed, const std::vector<std::optional<eq::Revision>>& handed_bands);

}  // namespace korvel::engine
