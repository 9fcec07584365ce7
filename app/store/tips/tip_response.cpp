/*
 * Computes what the tip rules need to know about a preset's sound: its realised bands, the curve
 * of each band and channel, and the curve points where boosts pile up. The stacked points are
 * indices into a channel's curve, and Tips::stacked uses the same indices on a band's own curve.
 */
#include <algorithm>

#include "app/store/curves.h"
#include "app/store/tips/tip_state.h"

namespace korvel::app {

TipResponse TipResponse::of(const TipState& state) {
    TipResponse r;
    r.realized = Curves::realized(state.preset, state.sampleRate, state.matched);
    PresetCurves curves = Curves::preset(state.preset, state.sampleRate, state.matched);
    r.bands = std::move(curves.bands);
    r.channels = std::move(curves.channels);
    // Where a channel's total rises 3 dB or more above its biggest single boost: there the
    // boosts add up.
    for (std::size_t c = 0; c < r.channels.size(); ++c) {
        std::vector<std::size_t> points;
        double biggest = 0;
        int boosting = 0;
        for (const Band& band : r.realized) {
            const FilterType f = band.filter();
            // The negated test on the gain also skips a gain that is not a number.
            if (band.bypass || !(f == FilterType::peak || f == FilterType::lowShelf || f == FilterType::highShelf) ||
                !(band.gain > 0))
                continue;
            if (band.channels && std::find(band.channels->begin(), band.channels->end(),
                                           static_cast<std::int64_t>(c)) == band.channels->end())
                continue;
            biggest = boosting++ ? std::max(biggest, band.gain) : band.gain;
        }
        // One boost can't stack. With boosts of 4 and 5 dB the bar is 8 dB, so a total of 9 counts
        // and 7.5 does not.
        if (boosting >= 2)
            for (std::size_t i = 0; i < r.channels[c].size(); ++i)
                if (r.channels[c][i] >= biggest + 3) points.push_back(i);
        // Pushed even when empty, so that stacks[c] stays in step with channels[c].
        r.stacks.push_back(std::move(points));
    }
    return r;
}

double TipResponse::highest() const {
    bool any = false;
    double top = 0;
    for (const auto& curve : channels)
        for (double v : curve) {
            // The first value replaces the starting 0, so curves that lie wholly below 0 dB give
            // their true, negative peak.
            top = any ? std::max(top, v) : v;
            any = true;
        }
    return top;
}

}  // namespace korvel::app
