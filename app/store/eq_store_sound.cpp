// The store's sound-and-devices group: the live spectrum feed behind the level readouts,
// the readouts of what the sound chain does, plugin bypass and retry with the hosted list,
// and the phone remote following the "remote" plugin's switch.
#include "app/client/path_segment.h"
#include "app/store/eq_store.h"

namespace korvel::app {

using Topic = ReplyGate::Topic;

namespace {
// The body of POST /plugins/{id}/bypass.
struct BypassRequest {
    bool bypass = false;
};
}  // namespace
}  // namespace korvel::app

namespace korvel::app::json {
template <>
struct KeyTable<BypassRequest> {
    static constexpr auto keys = std::tuple{key("bypass", &BypassRequest::bypass)};
};
}  // namespace korvel::app::json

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

bool EQStore::stageRuns(const std::string& id, bool here) {
    const auto card = soundCard(id);
    if (!card || *card == SoundCard::linearPhase || *card == SoundCard::convolver) return false;
    const auto& p = plugins.get();
    if (!p || !soundCardOn(*card, *p)) return false;
    for (const PluginInfo& hosted : hostedPlugins.get()) {
        if (hosted.id != id) continue;
        if (hosted.bypass.value_or(false)) return false;
        if (hosted.state == "bypassed" || hosted.state == "failed" || hosted.state == "manual_retry") return false;
        break;
    }
    if (!here) return true;
    const auto& o = output.get();
    return !o || std::find(o->gated.begin(), o->gated.end(), id) == o->gated.end();
}

std::optional<GainMovingToggle> EQStore::gainMovingToggle() {
    const auto& o = output.get();
    if (!o) return std::nullopt;
    return o->gainMovingToggle(volume.get());
}

void EQStore::setBypass(const std::string& id, bool bypass) {
    auto run = [](EQStore* store, std::string id, bool bypass) -> Task<void> {
        std::exception_ptr failure;
        std::optional<PluginInfo> reply;
        try {
            auto request = store->client_.revisioned<PluginInfo, BypassRequest>(
                "POST", "/plugins/" + pathSegment(id) + "/bypass", BypassRequest{bypass});
            reply = (co_await std::move(request)).reply;
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        if (reply) store->hosted(*reply);
        if (failure) store->reportFailure(failure, std::nullopt);
    };
    start(run(this, id, bypass));
}

Task<void> EQStore::retry(std::string id) {
    std::exception_ptr failure;
    std::optional<PluginInfo> reply;
    try {
        auto request = client_.revisioned<PluginInfo>("POST", "/plugins/" + pathSegment(id) + "/retry");
        reply = (co_await std::move(request)).reply;
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (reply) hosted(*reply);
    if (failure) reportFailure(failure, std::nullopt);
}

Task<bool> EQStore::within(std::shared_ptr<Task<void>> work, Executor::TimePoint deadline) {
    auto job = std::make_shared<std::optional<Job>>();
    auto race = Async<bool>([this, work, job, deadline](Completion<bool> done, Executor& ex) -> Async<bool>::Abort {
        ex.schedule(deadline, [done] { done.resolve(false); });
        auto run = [](std::shared_ptr<Task<void>> work, Completion<bool> done) -> Task<void> {
            co_await std::move(*work);
            done.resolve(true);
        };
        *job = start(run(work, done));
        return [job] {
            if (*job) (*job)->cancel();
        };
    });
    const bool finished = co_await std::move(race);
    if (!finished && *job) (*job)->cancel();  // the request behind it is dropped
    co_return finished;
}

void EQStore::tryAgain(const std::string& id) {
    auto run = [](EQStore* store, std::string id) -> Task<void> {
        co_await store->retry(id);
        co_await store->fetchPluginVersions();
    };
    start(run(this, id));
}

void EQStore::tryAll() {
    std::vector<std::string> ids;
    for (const PluginInfo& p : waitingPlugins()) ids.push_back(p.id);
    // One deadline for the whole run: a daemon that stalls on one plugin cannot hold the
    // others, nor the list read that follows, for ever.
    const Executor::TimePoint deadline = main_.now() + tryAllWithin;
    auto run = [](EQStore* store, std::vector<std::string> ids, Executor::TimePoint deadline) -> Task<void> {
        for (const std::string& id : ids) {
            if (store->main_.now() >= deadline) {
                store->report(std::runtime_error("The plugins took too long to retry."), std::nullopt);
                break;
            }
            if (!co_await store->within(std::make_shared<Task<void>>(store->retry(id)), deadline)) {
                store->report(std::runtime_error("The plugins took too long to retry."), std::nullopt);
                break;
            }
        }
        co_await store->fetchPluginVersions();
    };
    start(run(this, std::move(ids), deadline));
}

void EQStore::remoteFollows(bool enabled) {
    if (enabled) {
        if (defaults->boolean("remoteOnBeforeDisabled").value_or(false)) {
            defaults->set("remoteOnBeforeDisabled", nullptr);
            setRemoteEnabled(true);
        }
        return;
    }
    const auto& r = remote.peek();
    if (r && r->enabled) {
        defaults->set("remoteOnBeforeDisabled", true);
        setRemoteEnabled(false);
    }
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

void EQStore::performLegacy(AnalyticsAction action, std::function<void()> otherwise,
                            std::function<Task<std::optional<std::int64_t>>()> write) {
    ++legacyWrites;
    auto run = [](EQStore* store, AnalyticsAction action, std::function<void()> otherwise,
                  std::function<Task<std::optional<std::int64_t>>()> write) -> Task<void> {
        if (store->keyLedgerInForce()) {
            if (otherwise) otherwise();
        } else {
            std::exception_ptr failure;
            std::optional<std::int64_t> revision;
            try {
                revision = co_await write();
            } catch (const Cancelled&) {
                throw;
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                store->legacyUnknown = true;
                store->resync();
                store->reportFailure(failure, action);
            } else if (revision) {
                store->legacyCommitted =
                    store->legacyCommitted ? std::max(*store->legacyCommitted, *revision) : *revision;
            } else {
                store->legacyUnknown = true;
            }
        }
        --store->legacyWrites;
        if (store->syncInitial) store->feedSync();
    };
    start(run(this, action, std::move(otherwise), std::move(write)));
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
    const bool levelTipShown = tipShownNow("NEW-03");
    Advanced next = before;
    change(next);
    advanced.set(next);
    if (next != before) dropEngineGain();
    const bool legacy = !keyLedgerInForce();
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
        performLegacy(AnalyticsAction::advanced, modeWrite, wholeWrite);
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

void EQStore::received(const std::vector<PluginInfo>& list) {
    const auto& now = hostedPlugins.get();
    if (list == now) return;
    auto waits = [](const std::vector<PluginInfo>& l) {
        return std::any_of(l.begin(), l.end(), [](const PluginInfo& p) { return p.state == "manual_retry"; });
    };
    hostedAnimated = waits(list) != waits(now);
    hostedPlugins.set(list);
}

}  // namespace korvel::app
