/*
 * Morphs the channel totals from the previous preset's by the eased progress, then adds the
 * plugins' sums.
 */
#include "app/ui/graph/graph_frame.h"

#include "app/ui/graph/graph_tween.h"

namespace korvel::app::ui {

std::vector<std::vector<double>> GraphFrame::drawnTotals(std::vector<std::vector<double>>* eqOnly) const {
    std::vector<std::vector<double>> totals = curves.channels;
    if (progress < 1)
        for (std::size_t c = 0; c < totals.size() && c < fromChannels.size(); ++c)
            if (fromChannels[c].size() == totals[c].size()) totals[c] = Ease::blend(fromChannels[c], totals[c], progress);
    // Copied before the plugins are added: 2 dB here under a plugin's 3 dB stays 2, while the
    // returned total is 5.
    if (eqOnly) *eqOnly = totals;
    if (plugins.size() == 2)
        for (std::size_t c = 0; c < totals.size() && c < 2; ++c)
            for (std::size_t j = 0; j < totals[c].size() && j < plugins[c].size(); ++j) totals[c][j] += plugins[c][j];
    return totals;
}

}  // namespace korvel::app::ui
