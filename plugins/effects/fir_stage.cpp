/*
 * Builds one convolver per channel from a list of impulse responses. Raw coefficients are first
 * cut into Partitions, and that constructor then delegates to the one taking ready filters, which
 * pairs channel c with filter c modulo the list size. lines_for uses the same modulo, so line c
 * fits the filter that channel c will play.
 */
#include "plugins/effects/fir_stage.h"

#include <algorithm>

namespace korvel_effects {

namespace {

// The filters the channels play, each partitioned once: those past the last channel
// are left out.
std::vector<std::shared_ptr<const Partitions>> partitioned(const std::vector<std::vector<double>>& filters,
                                                           std::uint32_t channels, double rate_hz) {
    std::vector<std::shared_ptr<const Partitions>> out;
    for (std::size_t f = 0; f < filters.size() && f < channels; ++f)
        out.push_back(Partitions::make(filters[f], partition_for(rate_hz)));
    return out;
}

}  // namespace

FirStage::FirStage(const std::vector<std::vector<double>>& filters, std::uint32_t channels, double rate_hz,
                   std::uint32_t filter_delay)
    : FirStage(partitioned(filters, channels, rate_hz), channels, filter_delay) {
    latency_ = static_cast<std::uint32_t>(partition_for(rate_hz)) + filter_delay;
}

FirStage::FirStage(const std::vector<std::shared_ptr<const Partitions>>& filters, std::uint32_t channels,
                   std::uint32_t filter_delay, std::vector<DelayLine> lines) {
    // The empty test also keeps the modulo below from dividing by zero; without filters the stage
    // has no channels and tick leaves the frame alone.
    for (std::uint32_t c = 0; c < channels && !filters.empty(); ++c) {
        DelayLine line = c < lines.size() ? std::move(lines[c]) : DelayLine();
        channels_.push_back(std::make_unique<Convolution>(filters[c % filters.size()], std::move(line)));
        history_ = std::max(history_, channels_.back()->history());
    }
    latency_ = static_cast<std::uint32_t>(filters.empty() ? 0 : filters.front()->block()) + filter_delay;
}

std::vector<DelayLine> FirStage::lines_for(const std::vector<std::shared_ptr<const Partitions>>& filters,
                                           std::uint32_t channels) {
    std::vector<DelayLine> lines;
    for (std::uint32_t c = 0; c < channels && !filters.empty(); ++c) {
        const Partitions& filter = *filters[c % filters.size()];
        // One value per bin of each partition: 1000 frames at block 256 make 4 partitions of 257
        // bins, so 1028 values.
        lines.emplace_back(filter.count() * filter.bins());
    }
    return lines;
}

}  // namespace korvel_effects
