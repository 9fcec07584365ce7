#pragma once
// Small rules the store's operations settle details by: which sound cards may show a tip,
// which undo steps refer to a preset, what a plugin settings post still has to send, and
// the on/off stages whose switch is synced. JSON values are only passed on here (the
// whole library is in the files that build or read them; see plugin_slot.h).

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/json_fwd.h"
#include "app/wire/edit_session.h"
#include "app/wire/plugins.h"

namespace korvel::app {

// The cards of the sound drawer.
enum class SoundCard { tone, loudness, crossfeed, limiter, widener, linearPhase, dacSync, convolver };

// The card's id as tips name it ("linear-phase", "dac-sync", …).
std::string cardID(SoundCard card);
// Whether the plugin settings hold the card's plugin.
bool cardHasSettings(SoundCard card, const Plugins& plugins);

// The cards that may show a tip, in the order given, each with the tip state to test: the
// one state built for all cards with `card` set to the card's id. A card whose plugin's
// settings are absent is offered no tip.
template <class State>
std::vector<std::pair<SoundCard, State>> cardStates(const std::vector<SoundCard>& candidates,
                                                    const std::optional<Plugins>& plugins, const State& base) {
    std::vector<std::pair<SoundCard, State>> out;
    if (!plugins) return out;
    for (SoundCard card : candidates) {
        if (!cardHasSettings(card, *plugins)) continue;
        State state = base;
        state.card = cardID(card);
        out.emplace_back(card, std::move(state));
    }
    return out;
}

// Whether an undo step refers to the preset id: through its preset or its copy.
bool refersTo(const UndoStep& step, const std::string& id);

// The follow-up body of a setting whose earlier post is still in flight: the merged
// entries less those the in-flight body already sends with an equal value.
json::Value followUpBody(json::Value merged, const json::Value& inFlight);

// The fields under which the cloud sync keeps a setting.
enum class SyncField { limiter, linearPhase, crossfeed, matched, levelMatch };

// The on/off stages whose switch is synced, by plugin id.
const std::map<std::string, SyncField>& syncedSwitches();

}  // namespace korvel::app
