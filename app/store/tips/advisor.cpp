/*
 * Runs the tip rules over a preset and turns the hits into advice. The graph's line asks
 * Tips::fired about all band indices with one ready response, keeps one tip per band, orders them
 * by band and puts the peak warning last. The inspector selects a single band in a copy of the
 * state and takes its first hit.
 */
#include "app/store/tips/advisor.h"

#include <algorithm>
#include <set>

#include "app/client/app_message.h"
#include "app/store/tips/tips.h"

namespace korvel::app {

namespace {

std::string whyOf(const ShownTip& shown) {
    const Tip* tip = Tips::find(shown.tip);
    return !tip || tip->why.empty() ? std::string() : localized(tip->why);
}

}  // namespace

std::vector<Advice> Advisor::review(const TipState& state, const Respond& respond) {
    const TipResponse response = respond(state);
    std::vector<std::size_t> every(state.preset.bands.size());
    for (std::size_t i = 0; i < every.size(); ++i) every[i] = i;
    const std::vector<ShownTip> fired = Tips::fired(state, Tip::Place::line, every, response);
    std::vector<Advice> bands;
    // Tips fire in catalogue order, so the first one met for a band wins: a peak filter with 7 dB
    // at 100 Hz and Q 5 gives BND-02, not BND-04.
    std::set<std::int64_t> met;
    for (const ShownTip& shown : fired)
        if (shown.band && met.insert(*shown.band).second)
            bands.push_back({static_cast<int>(*shown.band), shown.text, whyOf(shown), true});
    std::stable_sort(bands.begin(), bands.end(), [](const Advice& a, const Advice& b) { return *a.band < *b.band; });
    auto peak = std::find_if(fired.begin(), fired.end(), [](const ShownTip& s) { return s.tip == "PRE-03"; });
    if (peak != fired.end()) bands.push_back({std::nullopt, peak->text, whyOf(*peak), true});
    return bands;
}

std::optional<std::pair<std::string, std::string>> Advisor::tip(std::int64_t band, const TipState& state) {
    TipState one = state;
    one.selected = band;
    for (const ShownTip& shown : Tips::fired(one, Tip::Place::line))
        if (shown.band == band) return std::pair{shown.text, whyOf(shown)};
    return std::nullopt;
}

}  // namespace korvel::app
