#pragma once
// The tips catalogue and what works on it: the 23 coded tips in the order they fire, the
// firing of the catalogue for a state at one place with its texts filled in, the choice of
// the plugin cards' tips, and the helpers the rules and the store use. Pure functions of
// their arguments (the card choice also reads the ledger); any thread. The limiter's
// share of the last 30 s is `limiterShare` of the level readouts.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/store/tip_windows.h"
#include "app/store/tips/tip.h"
#include "app/store/tips/tip_ledger.h"

namespace korvel::app {

struct Tips {
    static const std::vector<Tip>& all();
    // The catalogue's tip with that id, none for an id it does not hold.
    static const Tip* find(const std::string& id);
    static const char* const helpRoot;
    // The frequency regions' lines, by region name.
    static const std::map<std::string, std::string>& regionLines();

    static std::string key(const Tip& tip, const TipState& state);
    // The band indices, ascending, for which some band tip holds.
    static std::vector<std::size_t> tipped(const TipState& state, const TipResponse& response);
    static bool stacked(const TipState& state, const TipResponse& response, std::size_t band);
    // What the selected band's region does, or what the graph does.
    static std::optional<std::string> character(const TipState& state);
    static bool isCorrection(const Preset& preset, const std::optional<OutputProfile>& output);
    static std::vector<std::string> bassSources(const std::optional<std::vector<std::vector<double>>>& eq,
                                                const std::optional<std::vector<double>>& tone,
                                                const std::optional<std::vector<double>>& loudness);
    // A band's Q: its own, else from its width in octaves.
    static double q(const Band& band);

    // Every tip whose rule holds at `place`, in catalogue order, texts filled, surface
    // `glance` and no opening. `bands` limits the band indices looked at (none: the
    // selected band, else every band of a graphic preset, else none).
    static std::vector<ShownTip> fired(const TipState& state, Tip::Place place,
                                       const std::optional<std::vector<std::size_t>>& bands = std::nullopt,
                                       const std::optional<TipResponse>& response = std::nullopt);
    // At most one tip per card on screen; while a card shows a tip without a limit no
    // one-time tip shows on any card, and at most one one-time tip shows in all.
    static std::map<std::string, ShownTip> cards(const std::vector<TipState>& states, const TipLedger* ledger,
                                                 const std::set<std::string>& keeping);
};

}  // namespace korvel::app
