#include "plugins/effects/fir_stage.h"

#include <algorithm>

namespace korvel_effects {

FirStage::FirStage(const std::vector<std::vector<double>>& filters, std::uint32_t channels, double rate_hz,
                   std::uint32_t filter_delay) {
    const std::size_t block = partition_for(rate_hz);
    for (std::uint32_t c = 0; c < channels && !filters.empty(); ++c) {
        channels_.push_back(std::make_unique<Convolution>(filters[c % filters.size()], block));
        history_ = std::max(history_, channels_.back()->history());
    }
    latency_ = static_cast<std::uint32_t>(block) + filter_delay;
}

}  // namespace korvel_effects
