// The output's levels: the readouts, the live spectrum feed behind them, the peak levels
// frame by frame and the limiter's business.
#include "app/store/domains/levels_domain.h"

#include <chrono>

#include "app/store/domains/plugins_domain.h"

namespace korvel::app {

LevelsDomain::LevelsDomain(StoreShared& shared, Around around)
    : shared_(shared), around_(std::move(around)), readouts_([&shared] { return shared.main().now(); }) {}

LevelsDomain::~LevelsDomain() = default;

SpectrumFeed& LevelsDomain::spectrum() {
    if (!spectrum_) {
        SpectrumFeed::Levels levels;
        levels.live = [this](const std::optional<OutputLevel>& level) { liveLevel(level); };
        levels.stopped = [this](bool framed) { readouts_.liveLevelStopped(framed); };
        spectrum_ = std::make_unique<SpectrumFeed>(shared_.client(), shared_.main(), around_.defaults, std::move(levels));
        spectrum_->log = [this](const std::string& line) { shared_.logLine(line); };
    }
    return *spectrum_;
}

PeakLevels LevelsDomain::levels() { return PeakLevels(shared_.client().stream("/spectrum")); }

bool LevelsDomain::limiterBusy() {
    if (!readouts_.limiterFramesBusy().get()) return false;
    const auto& p = around_.plugins.plugins().get();
    if (!p || !p->limiter || !p->limiter->enabled.value_or(false)) return false;
    if (!around_.plugins.pluginEnabled("limiter")) return false;
    // Frames age out of the window before the busy flag is next cleared; the window ends
    // now on the clock the readouts keep their frames on.
    return limiterShare(readouts_.limiterFrames(), shared_.main().now()) > LevelReadouts::busyShare;
}

// Each read observes the level: a new level brings a new reduction and its times.

double LevelsDomain::heldReduction() {
    readouts_.level().get();
    return readouts_.heldReduction();
}

std::chrono::steady_clock::time_point LevelsDomain::levelAt() {
    readouts_.level().get();
    return readouts_.levelAt();
}

std::chrono::steady_clock::time_point LevelsDomain::reductionFallsAt() {
    readouts_.level().get();
    return readouts_.reductionFallsAt();
}

}  // namespace korvel::app
