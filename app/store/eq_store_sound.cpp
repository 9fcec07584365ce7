// The store's sound-and-devices group: the live spectrum feed behind the level readouts,
// the readouts of what the sound chain does, and the writes of the EQ options.
#include "app/store/eq_store.h"

namespace korvel::app {

SpectrumFeed& EQStore::spectrum() {
    if (!spectrum_) {
        SpectrumFeed::Levels levels;
        levels.live = [this](const std::optional<OutputLevel>& level) { readouts.liveLevel(level); };
        levels.stopped = [this](bool framed) { readouts.liveLevelStopped(framed); };
        spectrum_ = std::make_unique<SpectrumFeed>(client_, main_, defaults, std::move(levels));
        spectrum_->log = [this](const std::string& line) {
            if (log) log(line);
        };
    }
    return *spectrum_;
}

bool EQStore::limiterBusy() {
    if (!readouts.limiterFramesBusy.get()) return false;
    const auto& p = plugins.get();
    if (!p || !p->limiter || !p->limiter->enabled.value_or(false)) return false;
    if (!pluginEnabled("limiter")) return false;
    // Frames age out of the window before the busy flag is next cleared.
    return limiterShare(readouts.limiterFrames(), std::chrono::steady_clock::now()) > LevelReadouts::busyShare;
}

void EQStore::performUndoing(AnalyticsAction action, std::function<Task<void>()> write) {
    perform(action, [this, write = std::move(write)]() -> Task<void> {
        auto run = [](EQStore* store, std::function<Task<void>()> write) -> Task<void> {
            std::exception_ptr failure;
            try {
                co_await write();
            } catch (const Cancelled&) {
                throw;
            } catch (...) {
                failure = std::current_exception();
            }
            if (!failure) co_return;
            store->resync();  // the daemon's state replaces the local change before the report
            std::rethrow_exception(failure);
        };
        return run(this, write);
    });
}

void EQStore::setVolumeMode(VolumeMode mode) {
    const Advanced before = advanced.peek();
    if (before.volume == mode) return;
    Advanced next = before;
    next.volume = mode;
    advanced.set(next);
    dropEngineGain();
    analytics->capture(events::volumeModeChanged(mode));
    performUndoing(AnalyticsAction::advanced, [this, mode]() -> Task<void> {
        auto write = [](EQStore* store, VolumeMode mode) -> Task<void> {
            auto request = store->client_.revisioned<EmptyReply, VolumeModeRequest>("POST", "/advanced",
                                                                                   VolumeModeRequest{mode});
            co_await std::move(request);
            co_await store->volumes.readUnlessSending();
        };
        return write(this, mode);
    });
}

void EQStore::setAdvanced(const std::function<void(Advanced&)>& change) {
    const Advanced before = advanced.peek();
    const bool levelTipShown = windows.tipShownNow("NEW-03");
    Advanced next = before;
    change(next);
    advanced.set(next);
    if (next != before) dropEngineGain();
    const bool legacy = !syncs.keyLedgerInForce();
    if (next.matched != before.matched) analytics->capture(events::settingChanged(AnalyticsSetting::matched, next.matched));
    if (next.levelMatch != before.levelMatch) {
        if (next.levelMatch && levelTipShown) tipActed("NEW-03");
        analytics->capture(events::settingChanged(AnalyticsSetting::levelMatch, next.levelMatch));
    }
    if (keySync && keySync->keys && keySync->keys->local) {
        if (next.matched != before.matched) keySync->keys->local(SyncField::matched, next.matched);
        if (next.levelMatch != before.levelMatch) keySync->keys->local(SyncField::levelMatch, next.levelMatch);
        keySync->uploads();
    }
    // The volume mode, when the change touched it, goes alone.
    auto modeWrite = [this, before, next] {
        if (!next.volume || before.volume == next.volume) return;
        const VolumeMode mode = *next.volume;
        performUndoing(AnalyticsAction::advanced, [this, mode]() -> Task<void> {
            auto write = [](EQStore* store, VolumeMode mode) -> Task<void> {
                co_await store->client_.revisioned<EmptyReply, VolumeModeRequest>("POST", "/advanced",
                                                                                  VolumeModeRequest{mode});
            };
            return write(this, mode);
        });
    };
    auto wholeWrite = [this, next]() -> Task<std::optional<std::int64_t>> {
        auto write = [](EQStore* store, Advanced whole) -> Task<std::optional<std::int64_t>> {
            auto reply = co_await store->client_.revisioned<Advanced, Advanced>("POST", "/advanced", whole);
            co_return reply.revision;
        };
        return write(this, next);
    };
    const bool ledgerTakes = keySync && keySync->keys && keySync->keys->local;
    if (legacy) {
        syncs.performLegacy(AnalyticsAction::advanced, modeWrite, wholeWrite);
    } else if (ledgerTakes) {
        modeWrite();
    } else {
        // A ledger in force that takes no local writes carries nothing: the store writes
        // the options itself.
        performUndoing(AnalyticsAction::advanced, [wholeWrite]() -> Task<void> {
            auto write = [](std::function<Task<std::optional<std::int64_t>>()> whole) -> Task<void> {
                co_await whole();
            };
            return write(wholeWrite);
        });
    }
}

}  // namespace korvel::app
