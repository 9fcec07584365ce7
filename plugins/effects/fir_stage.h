#pragma once
// The stage of the effects that filter with FIR responses: one partitioned convolver
// per channel. Channel c plays filter c of the list, wrapping round (one filter serves
// every channel). It delays the sound by one partition, plus whatever delay the filters
// are designed with.
//
// The constructors run on a control thread (they allocate); every other call on the
// audio thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "plugins/effects/convolution.h"

namespace korvel_effects {

class FirStage {
public:
    // `filter_delay`: the frames the filters themselves delay by (half a linear-phase
    // filter), reported with the partition as the latency.
    FirStage(const std::vector<std::vector<double>>& filters, std::uint32_t channels, double rate_hz,
             std::uint32_t filter_delay = 0);
    // From filters partitioned already (none null, all of one block): only each
    // channel's own state is made, and with `lines` made ahead by `lines_for` (for
    // these filters and as many channels) not even its delay line, so this is quick
    // whatever the filters' length.
    FirStage(const std::vector<std::shared_ptr<const Partitions>>& filters, std::uint32_t channels,
             std::uint32_t filter_delay = 0, std::vector<DelayLine> lines = {});
    // The delay lines a stage of `channels` playing `filters` takes; any thread but the
    // audio thread.
    static std::vector<DelayLine> lines_for(const std::vector<std::shared_ptr<const Partitions>>& filters,
                                            std::uint32_t channels);

    void tick(double* frame, std::uint32_t channels) noexcept {
        const std::size_t n = channels < channels_.size() ? channels : channels_.size();
        for (std::size_t c = 0; c < n; ++c) frame[c] = channels_[c]->tick(frame[c]);
    }
    // A convolver's running state belongs to its filter: nothing is handed on.
    void inherit(FirStage&) noexcept {}
    std::uint32_t latency() const noexcept { return latency_; }
    std::uint64_t history() const noexcept { return history_; }

private:
    std::vector<std::unique_ptr<Convolution>> channels_;
    std::uint32_t latency_ = 0;
    std::uint64_t history_ = 0;
};

}  // namespace korvel_effects
