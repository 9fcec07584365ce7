#pragma once
// `LevelsDomain`: the output's levels as the store keeps them: the level readouts, fed by
// the daemon's status reports and by the live spectrum stream, the spectrum feed itself
// (made on first use and kept for the store's life), the frame-by-frame peak levels, and
// whether the limiter is busy. Main thread only.

#include <memory>

#include "app/store/domains/analyser_feed.h"
#include "app/store/domains/level_readouts.h"
#include "app/store/peak_levels.h"
#include "app/store/sources/sound_source.h"
#include "app/store/store_shared.h"

namespace korvel::app {

class PluginsDomain;

class LevelsDomain final : public LevelsView {
public:
    // What the levels read of the rest of the store.
    struct Around {
        PluginsDomain& plugins;
        // The user's defaults, where the spectrum's "Show live spectrum" is kept.
        const std::shared_ptr<Defaults>& defaults;
    };
    LevelsDomain(StoreShared& shared, Around around);
    ~LevelsDomain();
    LevelsDomain(const LevelsDomain&) = delete;
    LevelsDomain& operator=(const LevelsDomain&) = delete;

    // The level readouts, fed by status reports and the live stream.
    const LevelReadouts& readouts() const { return readouts_; }
    // The output's level as a status report gives it (none: the output does not run), and
    // as a live spectrum frame gives it.
    void statusLevel(const std::optional<OutputLevel>& level) { readouts_.statusLevel(level); }
    void liveLevel(const std::optional<OutputLevel>& level) { readouts_.liveLevel(level); }
    // The limiter's frames count no more: it was switched off, or the output changed.
    void forgetLimiterFrames() { readouts_.clearLimiterFrames(); }
    // The limiter, switched on and not bypassed, was limiting over a fifth of the last 30 s
    // of live frames.
    bool limiterBusy();
    // The output's peak level, frame by frame, from the live spectrum stream (its own
    // connection, closed when the result goes).
    PeakLevels levels();
    // The live spectrum feed, made on first use and kept for the store's life; its frames'
    // levels feed `readouts`.
    SpectrumFeed& spectrum();

    // The panel's and the settings' view of the levels.
    std::optional<OutputLevel> level() override { return readouts_.level().get(); }
    double heldReduction() override;
    std::chrono::steady_clock::time_point levelAt() override;
    std::chrono::steady_clock::time_point reductionFallsAt() override;
    std::vector<double> spectrumBins() override { return spectrum().bins().get(); }
    bool spectrumShown() override { return spectrum().shown().get(); }
    std::shared_ptr<void> watchSpectrum() override { return spectrum().watchPanel(); }
    void setSpectrumShown(bool shown) override { spectrum().setShown(shown); }

private:
    StoreShared& shared_;
    Around around_;
    // Before the spectrum feed, which feeds it until the feed is gone.
    LevelReadouts readouts_;
    std::unique_ptr<SpectrumFeed> spectrum_;
};

}  // namespace korvel::app
