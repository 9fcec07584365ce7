// The daemon's sync snapshot on its way to the iCloud key sync: the "sync" event, the
// hand-over (an initial adoption after every full read), the re-read of GET /sync/state with
// its growing pauses, the key sync's status; and the folder the cloud sync goes through.
#include "app/store/domains/sync_domain.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>

#include "app/store/domains/windows_domain.h"
#include "base/status_text.h"

namespace korvel::app {

using Topic = ReplyGate::Topic;

SyncDomain::SyncDomain(StoreShared& shared, WindowsDomain& windows, Hooks hooks)
    : shared_(shared), windows_(windows), hooks_(std::move(hooks)) {}

SyncDomain::~SyncDomain() {
    // A fetch or send under way holds its engine, and the engine its coordinator, past the
    // store: both are ended here, while the executor their tasks run on is still there.
    if (const auto& engine = cloud_.peek()) engine->stop();
    release();
}

void SyncDomain::release() {
    if (!keySync_) return;
    keySync_->changed = nullptr;
    keySync_->statusChanged = nullptr;
    keySync_->woke = nullptr;
    keySync_->colours = nullptr;
    keySync_->retire();
}

const SyncKeyApplier* SyncDomain::adoptedKeys() const {
    if (!keySync_ || !keySync_->keys) return nullptr;
    if (!keySync_->keys->adopted && !syncAdopting_) return nullptr;
    return keySync_->keys.get();
}

bool SyncDomain::keyLedgerInForce() const {
    // A coordinator without a key applier, or an applier that takes no local writes, has
    // no ledger to carry anything: the store then writes the synced settings itself, so
    // nothing waits on a ledger that cannot deliver.
    const SyncKeyApplier* keys = adoptedKeys();
    return keys && keys->local;
}

bool SyncDomain::keyPending(SyncField field) const {
    if (!keyLedgerInForce()) return false;
    const auto& keys = keySync_->keys->ledger.keys;
    auto at = keys.find(SyncTarget::setting(field));
    return at != keys.end() && at->second.pending && at->second.upload;
}

void SyncDomain::legacyLanded(std::optional<std::int64_t> revision) {
    if (revision)
        legacyCommitted_ = legacyCommitted_ ? std::max(*legacyCommitted_, *revision) : *revision;
    else
        legacyUnknown_ = true;
}

Task<void> SyncDomain::legacyWrite(SyncDomain* sync, AnalyticsAction action, std::function<void()> otherwise,
                                   std::function<Task<std::optional<std::int64_t>>()> write) {
    if (sync->keyLedgerInForce()) {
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
        sync->legacyLanded(failure ? std::nullopt : revision);
        if (failure) {
            if (sync->hooks_.resync) sync->hooks_.resync();
            if (sync->hooks_.failed) sync->hooks_.failed(failure, action);
        }
    }
    --sync->legacyWrites_;
    if (sync->syncInitial_) sync->feedSync();
}

void SyncDomain::performLegacy(AnalyticsAction action, std::function<void()> otherwise,
                               std::function<Task<std::optional<std::int64_t>>()> write) {
    ++legacyWrites_;
    shared_.start(legacyWrite(this, action, std::move(otherwise), std::move(write)));
}

void SyncDomain::followSync(const std::string& data) {
    if (syncInvalid_) return;
    if (!takeSnapshot(data)) {
        if (hooks_.daemonRun) hooks_.daemonRun(std::nullopt);
        return;
    }
    if (hooks_.daemonRun) hooks_.daemonRun(syncSnapshot_->epoch);
    feedSync();
}

void SyncDomain::readDefaults() {
    if (Defaults* defaults = shared_.userDefaults())
        if (auto folder = defaults->text(kSyncFolderSetting); folder && !folder->empty()) syncFolder_.set(std::move(folder));
}

void SyncDomain::setSyncFolder(std::optional<std::string> folder) {
    if (folder && (folder->empty() || !std::filesystem::path(*folder).is_absolute())) return;
    if (Defaults* defaults = shared_.userDefaults()) defaults->set(kSyncFolderSetting, folder.value_or(std::string()));
    syncFolder_.set(std::move(folder));
    if (followCloud) followCloud();
}

void SyncDomain::chooseSyncFolder() {
    if (!chooseFolder) return;
    chooseFolder([this, alive = shared_.alive()](std::optional<std::string> chosen) {
        if (*alive && chosen) setSyncFolder(std::move(chosen));
    });
}

bool SyncDomain::takeSnapshot(const std::string& data) {
    if (syncInvalid_) return false;
    try {
        syncSnapshot_ = SyncSnapshot::decode(data);
        return true;
    } catch (const std::exception&) {
        // Nothing of a snapshot that does not read is taken, and nothing is fed until the
        // next connection's full read.
        syncInvalid_ = true;
        syncAdopting_ = false;
        if (keySync_ && keySync_->keys) keySync_->keys->adopted.reset();
        shared_.logLine("korvel: zov's sync snapshot isn't valid; synced settings and assignments wait for the next connection");
        return false;
    }
}

void SyncDomain::connectionStarted() {
    if (keySync_ && keySync_->keys) keySync_->keys->adopted.reset();
    syncSnapshot_.reset();
    syncInitial_ = true;
    syncInvalid_ = false;
    syncAdopting_ = false;
    legacyCommitted_.reset();
    legacyUnknown_ = false;
    syncRereadEnded();
}

void SyncDomain::attach(std::shared_ptr<SyncCoordinator> coordinator) {
    if (keySync_ == coordinator) return;
    release();
    keySync_ = std::move(coordinator);
    syncAdopting_ = false;
    if (keySync_) {
        if (keySync_->keys) keySync_->keys->adopted.reset();
        keySync_->changed = [this] {
            if (hooks_.keysChanged) hooks_.keysChanged();
            if (hooks_.showContext) hooks_.showContext();
        };
        keySync_->statusChanged = [this] { syncHealth(); };
        // Sync woke up: a re-read that failed before is tried at once.
        keySync_->woke = [this] {
            if (rereadFailures_ > 0) rereadSync();
        };
        keySync_->colours = [this](const std::string& scheme, std::optional<std::int64_t> generation) {
            using GraphColours = WindowsDomain::GraphColours;
            return windows_.setGraphColours(scheme == "one" ? GraphColours::one : GraphColours::perBand,
                                           WindowsDomain::Synced{generation});
        };
        // A choice of graph colours made while no sync was attached goes out with its time.
        Defaults* defaults = shared_.userDefaults();
        if (auto chosen = defaults ? defaults->value("graphColoursChosen") : std::optional<nlohmann::json>();
            chosen && !chosen->is_null() && keySync_->keys && keySync_->keys->chose) {
            if (chosen->is_number())
                keySync_->keys->chose(windows_.graphColours().peek() == WindowsDomain::GraphColours::one ? "one" : "perBand",
                                     windows_.graphColoursGeneration(), chosen->get<double>());
            defaults->set("graphColoursChosen", nullptr);  // removed
            keySync_->uploads();
        }
        // The snapshot the store holds is handed over as a first one.
        syncInitial_ = true;
        feedSync();
    }
    syncHealth();
}

Task<void> SyncDomain::afterSend(SyncDomain* sync, ReplyGate::Ticket ticket, Job sending) {
    // A task's end is not awaitable: its state is looked at every 20 ms.
    while (!sending.done()) {
        auto pause = sleep(std::chrono::milliseconds(20));
        co_await pause;  // cancelled with the store: touch nothing of it
    }
    if (sync->shared_.replyGate().verdict(ticket, false) == ReplyGate::Verdict::apply && sync->syncInitial_) sync->feedSync();
}

void SyncDomain::feedSync() {
    if (syncInvalid_ || !keySync_ || !syncSnapshot_) return;
    // The last synced write the store makes itself feeds again when it ends.
    if (syncInitial_ && (legacyWrites_ > 0 || (hooks_.writingDirectly && hooks_.writingDirectly()))) return;
    if (syncInitial_) {
        syncAdopting_ = true;
        // An assignment send in flight goes first: the adoption is tried again once it ended,
        // unless the connection moved on (its full read starts the adoption over).
        if (std::optional<Job> sending = hooks_.assignmentsSending ? hooks_.assignmentsSending() : std::nullopt;
            sending && sending->valid() && !sending->done()) {
            ReplyGate::Ticket ticket;
            ticket.connection = shared_.replyGate().connection;
            shared_.start(afterSend(this, ticket, *sending));
            return;
        }
        // A direct write the snapshot may not show yet: read it again first.
        if (legacyUnknown_ || (legacyCommitted_ && syncSnapshot_->revision < *legacyCommitted_)) {
            rereadSync();
            return;
        }
        // From here the key sync holds the assignments the user makes.
        if (hooks_.assignmentsTaken) hooks_.assignmentsTaken();
    }
    if (keySync_->keys) keySync_->keys->observe(*syncSnapshot_, syncInitial_);
    keySync_->importIfReady();
    keySync_->uploads();
    syncInitial_ = false;
    syncAdopting_ = false;
    syncRereadEnded();
    if (hooks_.showContext) hooks_.showContext();
}

Task<void> SyncDomain::reading(SyncDomain* sync, ReplyGate::Ticket ticket) {
    ReplyGate& gate = sync->shared_.replyGate();
    if (gate.verdict(ticket, false) != ReplyGate::Verdict::apply) co_return;
    std::optional<SyncSnapshot> got;
    auto request = sync->shared_.client().revisioned<json::Value>("GET", "/sync/state");
    try {
        auto reply = co_await std::move(request);
        got = SyncSnapshot::read(reply.reply);
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        // A refused document counts as a failed read.
    }
    if (gate.verdict(ticket, false) != ReplyGate::Verdict::apply) co_return;
    sync->rereading_ = false;
    if (!sync->syncInitial_) co_return;
    if (got && sync->syncSnapshot_ && sync->syncSnapshot_->epoch == got->epoch) {
        sync->legacyCommitted_.reset();
        sync->legacyUnknown_ = false;
        if (got->revision > sync->syncSnapshot_->revision) sync->syncSnapshot_ = std::move(got);
        sync->feedSync();
    } else {
        sync->rereadFailed(ticket);
    }
}

void SyncDomain::rereadSync() {
    if (rereading_ || !keySync_ || !keySync_->accountAvailable) return;
    if (rereadTimer_) {
        rereadTimer_->cancel();
        rereadTimer_.reset();
    }
    rereading_ = true;
    shared_.start(reading(this, shared_.replyGate().take(Topic::sync)));
}

Task<void> SyncDomain::rereadLater(SyncDomain* sync, Executor::Duration wait, ReplyGate::Ticket ticket) {
    auto pause = sleep(wait);
    co_await pause;  // cancelled with the store or by a newer read: touch nothing
    if (sync->shared_.replyGate().verdict(ticket, false) != ReplyGate::Verdict::apply) co_return;
    sync->rereadTimer_.reset();
    sync->rereadSync();
}

void SyncDomain::rereadFailed(ReplyGate::Ticket ticket) {
    ++rereadFailures_;
    syncHealth();
    if ((rereadTimer_ && !rereadTimer_->done()) || !keySync_) return;
    // About 1, 2, 4 ... 256 s, then at most 300 s, each times a factor from 0.5 to 1.
    static thread_local std::mt19937 random{std::random_device{}()};
    const auto doubling = std::min<std::int64_t>(rereadFailures_ - 1, 30);
    const double seconds = std::min(std::ldexp(1.0, static_cast<int>(doubling)), 300.0) *
                           std::uniform_real_distribution<double>(0.5, 1.0)(random);
    rereadTimer_ = shared_.start(rereadLater(
        this, std::chrono::duration_cast<Executor::Duration>(std::chrono::duration<double>(seconds)), std::move(ticket)));
}

void SyncDomain::syncRereadEnded() {
    shared_.replyGate().saw(Topic::sync);
    rereading_ = false;
    if (rereadTimer_) {
        rereadTimer_->cancel();
        rereadTimer_.reset();
    }
    if (rereadFailures_ > 0) {
        rereadFailures_ = 0;
        syncHealth();
    }
}

void SyncDomain::syncHealth() {
    const std::optional<std::string> obstacle = keySync_ ? keySync_->obstacle : std::nullopt;
    if (syncObstacle_.peek() != obstacle) syncObstacle_.set(obstacle);
    if (!keySync_) {
        outageShown_ = false;
        if (syncStatus_.peek() != SyncStatus::off) syncStatus_.set(SyncStatus::off);
        return;
    }
    const std::shared_ptr<SyncKeyApplier>& keys = keySync_->keys;
    if (keys && keys->outage && !outageShown_ && keys->failure) {
        outageShown_ = true;
        const std::string& kind = keys->failure->kind;
        auto tell = [&](const std::exception& error) {
            // The status analytics reports for it: the daemon's, or none (0); never its text.
            const auto status = events::errorShown(AnalyticsAction::pluginSetting, error).properties.value("status", 0);
            shared_.logLine("korvel: folder sync: an zov write failed (" + kind + ", " + http_status_text(status) +
                            "); retrying");
            shared_.report(error, AnalyticsAction::pluginSetting, AppMessage::make(AppText::syncApplyRetrying));
        };
        try {
            if (keys->failure->error) std::rethrow_exception(keys->failure->error);
            tell(std::runtime_error("no error"));
        } catch (const std::exception& error) {
            tell(error);
        } catch (...) {
            tell(std::runtime_error("unknown failure"));
        }
    } else if (keys && !keys->outage && outageShown_) {
        outageShown_ = false;
        shared_.logLine("korvel: folder sync: zov writes land again (" +
                        (keys->failure ? keys->failure->kind : std::string("setting")) + ", " +
                        std::to_string(keys->lastRetries) + " retries)");
    }
    const bool failing = (keys && !keys->failing.empty()) || rereadFailures_ > 0;
    const SyncStatus next = !keySync_->accountAvailable ? SyncStatus::noAccount
                            : failing                  ? SyncStatus::retrying
                                                       : SyncStatus::syncing;
    if (syncStatus_.peek() != next) syncStatus_.set(next);
}

PluginsDomain::Sync SyncDomain::pluginLedger(SyncDomain& sync) {
    PluginsDomain::Sync ledger;
    ledger.inForce = [&sync] { return sync.keyLedgerInForce(); };
    ledger.pending = [&sync](SyncField field) { return sync.keyPending(field); };
    ledger.local = [&sync](SyncField field, const json::Value& body) {
        const auto& keySync = sync.keySync_;
        if (!keySync || !keySync->keys || !keySync->keys->local) return;
        keySync->keys->local(field, body);
        keySync->uploads();
    };
    ledger.confirmed = [&sync](SyncField field) -> std::optional<std::int64_t> {
        const auto& keySync = sync.keySync_;
        if (!keySync || !keySync->keys) return std::nullopt;
        const auto& keys = keySync->keys->ledger.keys;
        auto at = keys.find(SyncTarget::setting(field));
        if (at == keys.end()) return std::nullopt;
        const SyncKeyLedger::Key& key = at->second;
        if (key.pending || !key.confirmed || !keySync->keys->adopted || key.confirmed->epoch != *keySync->keys->adopted)
            return std::nullopt;
        return key.confirmed->revision;
    };
    ledger.legacyLanded = [&sync](std::optional<std::int64_t> revision) { sync.legacyLanded(revision); };
    ledger.legacyEnded = [&sync] {
        if (sync.syncInitial_) sync.feedSync();
    };
    return ledger;
}

bool SyncDomain::toLedger(const std::vector<std::pair<SyncField, bool>>& changed) {
    if (!keySync_ || !keySync_->keys || !keySync_->keys->local) return false;
    for (const auto& [field, on] : changed) keySync_->keys->local(field, on);
    keySync_->uploads();
    return true;
}

}  // namespace korvel::app
