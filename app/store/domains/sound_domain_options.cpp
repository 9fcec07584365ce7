// The EQ options: where the output volume is applied, alone and read back, and "matched"
// and "level-match", which the settings sync's key ledger carries once it is in force.
#include <optional>
#include <utility>
#include <vector>

#include "app/store/domains/sound_domain.h"
#include "app/store/domains/volume_domain.h"
#include "app/store/domains/windows_domain.h"
#include "app/usage/analytics.h"

namespace korvel::app {

void SoundDomain::setVolumeMode(VolumeMode mode) {
    const Advanced before = advanced_.peek();
    if (before.volume == mode) return;
    Advanced next = before;
    next.volume = mode;
    advanced_.set(next);
    around_.volumes.dropEngineGain();
    shared_.usage().capture(events::volumeModeChanged(mode));
    shared_.performUndoing(AnalyticsAction::advanced, [this, mode]() -> Task<void> {
        auto write = [](SoundDomain* domain, VolumeMode mode) -> Task<void> {
            auto request = domain->shared_.client().revisioned<EmptyReply, VolumeModeRequest>("POST", "/advanced",
                                                                                             VolumeModeRequest{mode});
            co_await std::move(request);
            co_await domain->around_.volumes.readUnlessSending();
        };
        return write(this, mode);
    });
}

void SoundDomain::setAdvanced(const std::function<void(Advanced&)>& change) {
    const Advanced before = advanced_.peek();
    WindowsDomain& windows = around_.windows;
    const bool levelTipShown = windows.tipShownNow("NEW-03");
    Advanced next = before;
    change(next);
    advanced_.set(next);
    if (next != before) around_.volumes.dropEngineGain();
    const bool legacy = !around_.ledgerInForce();
    Analytics& usage = shared_.usage();
    if (next.matched != before.matched) usage.capture(events::settingChanged(AnalyticsSetting::matched, next.matched));
    if (next.levelMatch != before.levelMatch) {
        if (next.levelMatch && levelTipShown) windows.tipActed("NEW-03");
        usage.capture(events::settingChanged(AnalyticsSetting::levelMatch, next.levelMatch));
    }
    std::vector<std::pair<SyncField, bool>> changed;
    if (next.matched != before.matched) changed.emplace_back(SyncField::matched, next.matched);
    if (next.levelMatch != before.levelMatch) changed.emplace_back(SyncField::levelMatch, next.levelMatch);
    const bool ledgerTakes = around_.toLedger(changed);
    // The volume mode, when the change touched it, goes alone.
    auto modeWrite = [this, before, next] {
        if (!next.volume || before.volume == next.volume) return;
        const VolumeMode mode = *next.volume;
        shared_.performUndoing(AnalyticsAction::advanced, [this, mode]() -> Task<void> {
            auto write = [](SoundDomain* domain, VolumeMode mode) -> Task<void> {
                co_await domain->shared_.client().revisioned<EmptyReply, VolumeModeRequest>("POST", "/advanced",
                                                                                           VolumeModeRequest{mode});
            };
            return write(this, mode);
        });
    };
    auto wholeWrite = [this, next]() -> Task<std::optional<std::int64_t>> {
        auto write = [](SoundDomain* domain, Advanced whole) -> Task<std::optional<std::int64_t>> {
            auto reply = co_await domain->shared_.client().revisioned<Advanced, Advanced>("POST", "/advanced", whole);
            co_return reply.revision;
        };
        return write(this, next);
    };
    if (legacy) {
        around_.performLegacy(AnalyticsAction::advanced, modeWrite, wholeWrite);
    } else if (ledgerTakes) {
        modeWrite();
    } else {
        // A ledger in force that takes no local writes carries nothing: the domain writes
        // the options itself.
        shared_.performUndoing(AnalyticsAction::advanced, [wholeWrite]() -> Task<void> {
            auto write = [](std::function<Task<std::optional<std::int64_t>>()> whole) -> Task<void> {
                co_await whole();
            };
            return write(wholeWrite);
        });
    }
}

}  // namespace korvel::app
