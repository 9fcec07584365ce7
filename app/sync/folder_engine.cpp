// The engine of one account over the shared folder: pending changes and their sending,
// the periodic fetch, the events it hands the coordinator, and its own saved state.
#include <algorithm>
#include <utility>

#include "app/runtime/cancel_token.h"
#include "app/sync/folder_sync.h"
#include "app/sync/folder_thread.h"
#include "app/sync/key_file.h"
#include "app/sync/ledger_files.h"
#include "base/json.h"

namespace korvel::app {

namespace {

using Folder = platform::records::RecordFolder;
using FailureKind = Folder::Failure::Kind;

SyncSaveFailure::Kind kindOf(FailureKind kind) {
    switch (kind) {
        case FailureKind::changed: return SyncSaveFailure::Kind::changed;
        case FailureKind::zoneNotFound: return SyncSaveFailure::Kind::zoneNotFound;
        case FailureKind::unknownItem: return SyncSaveFailure::Kind::unknownItem;
        case FailureKind::other: break;
    }
    return SyncSaveFailure::Kind::other;
}

const char* kindName(FolderSync::Change::Kind kind) {
    switch (kind) {
        case FolderSync::Change::Kind::save: return "save";
        case FolderSync::Change::Kind::deletion: return "deletion";
        case FolderSync::Change::Kind::zone: return "zone";
    }
    return "save";
}

}  // namespace

std::optional<FolderSync::Stored> FolderSync::readStored(const std::filesystem::path& ledgerFile,
                                                         const std::filesystem::path& keyFile,
                                                         const std::function<void(const std::string&)>& log) {
    auto ledger = LedgerFiles::read(ledgerFile);
    if (auto* reason = std::get_if<std::string>(&ledger)) {
        if (log) log("korvel: reading the sync ledger (sync is off for this account): " + *reason);
        return std::nullopt;
    }
    auto keys = readKeyFile(keyFile, log);
    if (auto* reason = std::get_if<std::string>(&keys)) {
        if (log) log("korvel: reading the sync key ledger (sync is off for this account): " + *reason);
        return std::nullopt;
    }
    return Stored{std::get<SyncLedger>(std::move(ledger)), std::get<std::optional<KeyFile>>(std::move(keys))};
}

std::shared_ptr<FolderSync> FolderSync::start(Setup setup) {
    auto engine = std::make_shared<FolderSync>(std::move(setup));
    Setup& s = engine->setup_;
    auto stored = readStored(s.ledger, s.keyFile, s.log);
    if (!stored) return engine;
    LedgerCoordinator::Setup c;
    c.client = s.client;
    c.main = s.main;
    c.now = s.now;
    c.current = s.current;
    c.log = s.log;
    c.conflict = s.conflict;
    c.conflictsDropped = s.conflictsDropped;
    // The files' names follow the engine to another folder (`moveTo`); signed out, there
    // are none, and nothing is written.
    engine->files_ = std::make_shared<Files>(Files{s.ledger, s.keyFile});
    c.files.legacy = [files = engine->files_, door = s.main->door()](LedgerChange change,
                                                                       std::function<void(std::optional<std::string>)> done) {
        if (!files->ledger.empty()) LedgerFiles::write(files->ledger, std::move(change), door, std::move(done));
    };
    c.files.keys = [files = engine->files_](KeyFile file, std::function<void(std::optional<std::string>)> done) {
        if (files->keys.empty()) return done(std::nullopt);
        LedgerFiles::after([path = files->keys, file = std::move(file), done = std::move(done)] { done(writeKeyFile(path, file)); });
    };
    auto core = LedgerCoordinator::make(std::move(stored->ledger), std::move(stored->keys), std::move(c));
    engine->coordinator_ = core;
    engine->core = core;
    core->engine = engine.get();
    engine->resumeState();
    engine->begin();
    return engine;
}

void FolderSync::resumeState() {
    auto core = coordinator_;
    // The state saved with the preset ledger, unless the key file starts from scratch.
    const auto& saved = core->ledger().engine;
    // The folder seen before is known even to a first sync that starts again from scratch.
    folderSeen_ = saved ? savedFolder(*saved) : std::nullopt;
    bool restored = false;
    if (!core->fromScratch && saved) {
        restored = restore(*saved, core->ledger().records.values());
        if (!restored && setup_.log) setup_.log("korvel: reading the saved sync state (fetching everything)");
    }
    if (!restored) {
        seen_.clear();  // what the ledger kept of the records goes with the state
        saveZone();
    }
}

void FolderSync::begin() {
    // The first state, the key file with it.
    spawn(*setup_.main, [](std::weak_ptr<FolderSync> weak) -> Task<void> {
        auto self = weak.lock();
        if (!self) co_return;
        auto telling = self->handleEvent({SyncEvent::StateUpdate{self->takeState()}});
        co_await std::move(telling);
    }(weak_from_this()));
    polling_ = spawn(*setup_.main, polling(shared_from_this(), setup_.poll));
}

void FolderSync::signOut() {
    if (stopped_ || !coordinator_ || signedOut_) return;
    if (polling_) polling_->cancel();
    if (sending_) sending_->cancel();
    sending_.reset();
    // The account's ledgers stay on the disk as they are now, for its next sign-in: its
    // start over below writes nothing over them, and nothing goes to the folder.
    coordinator_->save();
    coordinator_->keysNow();
    *files_ = Files{};
    signedOut_ = true;
    forget();
    if (setup_.log) setup_.log("korvel: signed out of sync; this account's sync ledgers are kept for its next sign-in");
    coordinator_->retryPending();
    coordinator_->accountChanged();
    coordinator_->setAccountAvailable(false);
}

bool FolderSync::signIn(std::string account, std::filesystem::path folder, std::filesystem::path ledger,
                        std::filesystem::path keyFile) {
    if (stopped_ || !coordinator_ || !signedOut_) return false;
    auto stored = readStored(ledger, keyFile, setup_.log);
    if (!stored) return false;  // signed out it stays
    setup_.zone = accountName(account);
    setup_.user = user = std::move(account);
    setup_.records = records = std::move(folder);
    folder_ = platform::records::RecordFolder(setup_.records);
    *files_ = Files{std::move(ledger), std::move(keyFile)};
    signedOut_ = false;
    if (setup_.log) setup_.log("korvel: signed in to sync; syncing with the sync folder " + setup_.records.string());
    coordinator_->resume(std::move(stored->ledger), std::move(stored->keys));
    resumeState();
    coordinator_->setAccountAvailable(true);
    coordinator_->localChanged();
    begin();
    return true;
}

FolderSync::FolderSync(Setup setup)
    : setup_(std::move(setup)),
      folder_(setup_.records),
      fetchFailure_("fetching changes from the sync folder", setup_.log),
      sendFailure_("sending changes to the sync folder", setup_.log) {
    user = setup_.user;
    records = setup_.records;
}

FolderSync::~FolderSync() { stop(); }

void FolderSync::stop() {
    if (stopped_) return;
    stopped_ = true;
    if (polling_) polling_->cancel();
    if (sending_) sending_->cancel();
    if (coordinator_) {
        coordinator_->engine = nullptr;
        coordinator_->retire();
    }
}

void FolderSync::add(Change change) {
    if (stopped_ || signedOut_ || !coordinator_) return;
    // A save and a deletion of one record undo each other; a change already waiting stays
    // where it is.
    if (change.kind != Change::Kind::zone) {
        const auto other = change.kind == Change::Kind::save ? Change::Kind::deletion : Change::Kind::save;
        std::erase(pending_, Change{other, change.name});
    }
    if (std::find(pending_.begin(), pending_.end(), change) == pending_.end()) pending_.push_back(std::move(change));
    dirty_ = true;  // the coordinator's next save takes the state with it
    kick();
}

void FolderSync::save(const std::vector<std::string>& names) {
    for (const auto& name : names) add({Change::Kind::save, name});
}

void FolderSync::remove(const std::vector<std::string>& names) {
    for (const auto& name : names) add({Change::Kind::deletion, name});
}

void FolderSync::saveZone() { add({Change::Kind::zone, {}}); }

void FolderSync::sent(const std::string& name) {
    // The folder's watch names the file the send changed to the next look.
    if (sentSince_) sentSince_->insert(name);
}

void FolderSync::landed() {
    inFlight_.reset();
    dirty_ = true;  // the change on its way leaves the state the coordinator saves next
}

std::optional<EngineState> FolderSync::unsaved() {
    if (!dirty_) return std::nullopt;
    dirty_ = false;
    return takeState();
}

void FolderSync::kick() {
    // While sending runs, or waits out a pause after a failure, it takes what is added.
    if (stopped_ || (sending_ && !sending_->done())) return;
    sending_ = spawn(*setup_.main, sending(weak_from_this(), Executor::Duration::zero()));
}

Task<void> FolderSync::sending(std::weak_ptr<FolderSync> weak, Executor::Duration pause) {
    if (pause > Executor::Duration::zero()) {
        auto waiting = sleep(pause);
        co_await waiting;
    }
    auto self = weak.lock();
    if (!self || self->stopped_) co_return;
    auto sent = self->send();
    co_await std::move(sent);
}

Task<void> FolderSync::polling(std::weak_ptr<FolderSync> weak, Executor::Duration poll) {
    for (;;) {
        {
            auto self = weak.lock();
            if (!self || self->stopped_) co_return;
            auto fetching = self->fetch();
            co_await std::move(fetching);
            if (self->stopped_) co_return;  // stopped meanwhile: no further pass is timed
        }
        auto pause = sleep(poll);
        co_await pause;
    }
}

void FolderSync::obstruct(std::optional<std::string> sentence) {
    auto core = coordinator_;
    if (!core || core->obstacle == sentence) return;
    if (setup_.log) setup_.log("korvel: folder sync: " + (sentence ? *sentence : std::string("nothing stands in the way any more")));
    core->obstacle = std::move(sentence);
    if (core->statusChanged) core->statusChanged();
}

std::string FolderSync::missing() const { return "the sync folder " + setup_.records.string() + " is not there"; }

Task<void> FolderSync::handleEvent(SyncEvent event) {
    auto core = coordinator_;
    if (!core || stopped_) co_return;
    core->retryPending();
    if (auto* update = std::get_if<SyncEvent::StateUpdate>(&event.what)) {
        dirty_ = false;
        const bool written = update->state.text.has_value();
        core->take(std::move(update->state));
        core->save();
        if (!written && setup_.log) setup_.log("korvel: keeping the sync state (the next start fetches everything)");
    } else if (auto* account = std::get_if<SyncEvent::AccountChange>(&event.what)) {
        using Kind = SyncEvent::AccountChange::Kind;
        if (account->kind == Kind::signIn) {
            core->setAccountAvailable(true);
        } else {
            core->accountChanged();
            core->setAccountAvailable(account->kind == Kind::switchAccounts);
        }
    } else if (auto* fetched = std::get_if<SyncEvent::Fetched>(&event.what)) {
        auto taking = core->fetched(std::move(fetched->records), std::move(fetched->deletions));
        co_await std::move(taking);
    } else if (auto* sent = std::get_if<SyncEvent::Sent>(&event.what)) {
        auto taking = core->sent(std::move(sent->saved), std::move(sent->failed));
        co_await std::move(taking);
    } else if (auto* zone = std::get_if<SyncEvent::DidFetchZone>(&event.what)) {
        if (zone->error) {
            core->incomplete = true;
            fetchFailure_.failed(*zone->error);
        }
        core->save();
    } else {
        core->save();
    }
}

void FolderSync::moveTo(std::filesystem::path folder, std::filesystem::path ledger, std::filesystem::path keyFile) {
    if (stopped_ || signedOut_ || !coordinator_ || folder == setup_.records) return;
    // What runs against the folder left ends there.
    if (polling_) polling_->cancel();
    if (sending_) sending_->cancel();
    sending_.reset();
    coordinator_->keysNow();  // the old folder's key file holds every change made for it
    setup_.records = records = std::move(folder);
    folder_ = platform::records::RecordFolder(setup_.records);
    *files_ = Files{std::move(ledger), std::move(keyFile)};
    if (setup_.log) setup_.log("korvel: the sync folder is now " + setup_.records.string() + "; syncing with it from the start");
    forget();
    // Another folder holds another account's records: the coordinator starts over, writing
    // its fresh ledgers under the new folder's names before anything else is written there
    // (so the waiting daemon writes of the old ledgers are not retried first). Then the
    // zone is made and the presets here go out as they are.
    coordinator_->accountChanged();
    coordinator_->setAccountAvailable(true);
    saveZone();
    coordinator_->localChanged();
    polling_ = spawn(*setup_.main, polling(shared_from_this(), setup_.poll));
}

void FolderSync::forget() {
    seen_.clear();
    look_.reset();
    again_.clear();
    sentSince_.reset();
    pending_.clear();
    inFlight_.reset();
    folderSeen_.reset();
    dirty_ = true;
}

Task<bool> FolderSync::sameFolder() {
    auto self = shared_from_this();
    auto naming = FolderCalls::identity(folder_);
    const std::optional<std::string> now = co_await std::move(naming);
    if (stopped_) co_return false;
    const bool replaced = now && folderSeen_ && *now != *folderSeen_;
    const bool first = now && !folderSeen_;
    if (now) folderSeen_ = now;
    if (first) {
        // Kept with the state at once, so that a folder put in its place while the program
        // is off is told at the next start.
        auto updating = handleEvent({SyncEvent::StateUpdate{takeState()}});
        co_await std::move(updating);
        if (stopped_) co_return false;
    }
    if (!replaced) co_return true;
    // Two computers that made the folder's id at once end with one of the two ids, carried
    // over the other. The folder is still the one seen here when it holds every record seen
    // here (some at least) as it was seen: their tags are random, nothing it lacks can be
    // read as a deletion, so syncing goes on with it and its id, and the next look reads it
    // whole. With nothing seen yet there is no telling, and starting over costs little.
    std::optional<std::variant<Folder::Changes, Folder::Failure>> found;
    if (!seen_.empty()) {
        auto checking = FolderCalls::fetch(folder_, setup_.zone, seen_.values());
        found = co_await std::move(checking);
        if (stopped_) co_return false;
    }
    if (const auto* same = found ? std::get_if<Folder::Changes>(&*found) : nullptr; same && same->deletions.empty()) {
        if (setup_.log)
            setup_.log("korvel: the sync folder " + setup_.records.string() +
                       " has a new id and still holds every record seen here; syncing goes on with it");
        look_.reset();
        auto updating = handleEvent({SyncEvent::StateUpdate{takeState()}});
        co_await std::move(updating);
        co_return !stopped_;
    }
    // What was seen and what waited to go belong to the folder that went. The coordinator
    // starts over, and the presets here go to the new folder as they are.
    if (setup_.log) setup_.log("korvel: another folder is at the sync folder " + setup_.records.string() + "; syncing with it from the start");
    seen_.clear();
    look_.reset();
    pending_.clear();
    inFlight_.reset();
    auto telling = handleEvent({SyncEvent::AccountChange{SyncEvent::AccountChange::Kind::switchAccounts}});
    co_await std::move(telling);
    if (stopped_ || !coordinator_) co_return false;
    saveZone();
    coordinator_->localChanged();
    co_return true;
}

Task<void> FolderSync::fetch() {
    auto self = shared_from_this();
    auto core = coordinator_;
    if (!core || stopped_) co_return;
    auto looking = FolderCalls::available(folder_);
    const bool there = co_await std::move(looking);
    if (stopped_) co_return;
    core->setAccountAvailable(there);
    if (!there) {
        fetchFailure_.failed(missing());
        core->fetchEnded(false);
        ++fetches_;
        co_return;
    }
    auto checking = sameFolder();
    if (!co_await std::move(checking) || stopped_) co_return;
    // After a look, the folder's watch tells what changed since: only those files are read
    // (none when nothing changed), and the zone is not listed.
    if (look_) {
        sentSince_.emplace();
        auto asking = FolderCalls::changes(folder_, setup_.zone, *look_, std::vector<std::string>(again_.begin(), again_.end()));
        again_.clear();
        auto delta = co_await std::move(asking);
        if (stopped_) co_return;
        if (delta && look_) {
            auto taking = fetchedChanges(std::move(*delta));
            co_await std::move(taking);
            co_return;
        }
    }
    look_.reset();
    again_.clear();
    sentSince_.emplace();
    auto fetching = FolderCalls::fetch(folder_, setup_.zone, seen_.values());
    auto fetched = co_await std::move(fetching);
    if (stopped_) co_return;
    if (auto* failed = std::get_if<Folder::Failure>(&fetched); failed && failed->kind == FailureKind::zoneNotFound) {
        // Made now, and empty: what was seen before is no deletion, and what the ledger
        // holds goes out again.
        fetchFailure_.worked();
        const bool lost = !seen_.empty() || !core->ledger().presets.empty();
        seen_.clear();
        look_.reset();
        if (lost) core->zoneLost();
        auto updating = handleEvent({SyncEvent::StateUpdate{takeState()}});
        co_await std::move(updating);
        core->fetchEnded(true);
        ++fetches_;
        co_return;
    }
    if (auto* failed = std::get_if<Folder::Failure>(&fetched)) {
        fetchFailure_.failed(failed->text);
        if (failed->crowded)
            obstruct("The sync folder holds too many files in " + (setup_.records / setup_.zone).string() +
                     " for sync to read it. Move the files that aren't korvel's out of that folder.");
        core->fetchEnded(false);
        ++fetches_;
        co_return;
    }
    fetchFailure_.worked();
    auto changes = std::get<Folder::Changes>(std::move(fetched));
    const std::uint64_t look = changes.look;
    if (changes.strays >= kStraysTold) {
        std::string count = std::to_string(changes.strays);
        for (auto at = count.size(); at > 3; at -= 3) count.insert(at - 3, ",");
        obstruct("The sync folder holds " + count + " files that aren't korvel's in " +
                 (setup_.records / setup_.zone).string() +
                 ". Sync goes on past them, but every look through the folder takes longer: move them out of it.");
    } else {
        obstruct(std::nullopt);
    }
    // A fetch that found nothing new is no fetch of changes: it costs no event and no write.
    const bool any = !changes.records.empty() || !changes.deletions.empty() || !changes.conflicts.empty() ||
                     changes.seen != seen_.values();
    if (any) {
        auto taking = tellFetched(std::move(changes.records), std::move(changes.deletions));
        co_await std::move(taking);
        if (stopped_) co_return;
        // What a send recorded while the fetch ran is newer than what the fetch read.
        for (const auto& name : *sentSince_) {
            if (auto at = std::as_const(seen_).find(name); at != seen_.end())
                changes.seen[name] = at->second;
            else
                changes.seen.erase(name);
        }
        seen_.replace(std::move(changes.seen));
        auto ending = tellFetchEnd(std::move(changes.conflicts));
        co_await std::move(ending);
    }
    if (stopped_) co_return;
    sentSince_.reset();
    if (look) look_ = look;
    core->fetchEnded(true);
    ++fetches_;
}

Task<void> FolderSync::tellFetched(std::vector<platform::records::CloudRecord> records,
                                   std::vector<std::pair<std::string, std::string>> deletions) {
    auto will = handleEvent({SyncEvent::Step{}});
    co_await std::move(will);
    if (records.empty() && deletions.empty()) co_return;
    auto taking = handleEvent({SyncEvent::Fetched{std::move(records), std::move(deletions)}});
    co_await std::move(taking);
}

Task<void> FolderSync::tellFetchEnd(std::vector<Folder::ConflictCopy> conflicts) {
    auto core = coordinator_;
    if (!core || stopped_) co_return;
    if (!conflicts.empty()) {
        auto copying = core->copies(std::move(conflicts), desk());
        co_await std::move(copying);
    }
    auto did = handleEvent({SyncEvent::DidFetchZone{}});
    co_await std::move(did);
    auto updating = handleEvent({SyncEvent::StateUpdate{takeState()}});
    co_await std::move(updating);
}

Task<void> FolderSync::fetchedChanges(Folder::Delta delta) {
    auto self = shared_from_this();
    auto core = coordinator_;
    if (!core) co_return;
    fetchFailure_.worked();
    // What the folder holds now of each record named, against what was seen of it. A name a
    // send changed while the look ran keeps what the send left; its file is read again at
    // the next look when the two differ.
    const auto sentMeanwhile = [this](const std::string& name) { return sentSince_ && sentSince_->contains(name); };
    std::vector<platform::records::CloudRecord> records;
    std::vector<std::pair<std::string, std::string>> deletions;
    bool moved = false;
    for (const auto& record : delta.records) {
        if (sentMeanwhile(record.name)) continue;
        const auto at = std::as_const(seen_).find(record.name);
        const bool changed = at == seen_.end() || at->second.first != *record.tag;
        if (changed) records.push_back(record);
        if (changed || at->second.second != record.type) moved = true;
    }
    for (const auto& name : delta.gone) {
        if (sentMeanwhile(name)) continue;
        if (const auto at = std::as_const(seen_).find(name); at != seen_.end()) deletions.emplace_back(name, at->second.second);
    }
    moved = moved || !deletions.empty();
    if (!records.empty() || !deletions.empty() || !delta.conflicts.empty() || moved) {
        auto taking = tellFetched(std::move(records), std::move(deletions));
        co_await std::move(taking);
        if (stopped_) co_return;
        for (const auto& record : delta.records) {
            if (sentMeanwhile(record.name)) continue;
            std::pair<std::string, std::string> now{*record.tag, record.type};
            const auto at = std::as_const(seen_).find(record.name);
            if (at == seen_.end() || at->second != now) seen_[record.name] = std::move(now);
        }
        for (const auto& name : delta.gone)
            if (!sentMeanwhile(name) && seen_.contains(name)) seen_.erase(name);
        auto ending = tellFetchEnd(std::move(delta.conflicts));
        co_await std::move(ending);
    }
    if (stopped_) co_return;
    // A name a send changed while this look ran, and that it read otherwise, is read again.
    for (const auto& record : delta.records)
        if (sentMeanwhile(record.name)) {
            const auto at = std::as_const(seen_).find(record.name);
            if (at == seen_.end() || at->second.first != *record.tag) again_.insert(record.name);
        }
    for (const auto& name : delta.gone)
        if (sentMeanwhile(name) && seen_.contains(name)) again_.insert(name);
    sentSince_.reset();
    look_ = delta.look;
    core->fetchEnded(true);
    ++fetches_;
}

Task<void> FolderSync::send() {
    auto self = shared_from_this();
    const auto putBack = [this](const Change& change) {
        if (std::find(pending_.begin(), pending_.end(), change) == pending_.end()) pending_.insert(pending_.begin(), change);
    };
    while (!stopped_ && !pending_.empty()) {
        std::optional<std::string> failure;  // one that only another try later can mend
        for (std::size_t n = 0; n < kBatch && !stopped_ && !pending_.empty() && !failure; ++n) {
            const Change change = pending_.front();
            pending_.erase(pending_.begin());
            auto core = coordinator_;
            if (!core) co_return;
            if (change.kind == Change::Kind::zone) {
                auto making = FolderCalls::saveZone(folder_, setup_.zone);
                inFlight_ = change;
                auto failed = co_await std::move(making);
                landed();
                if (failed) {
                    putBack(change);
                    failure = failed->text;
                }
                continue;
            }
            if (change.kind == Change::Kind::save) {
                // Built now, from the ledgers as they are: a record with nothing left to
                // send leaves the queue.
                auto record = core->record(change.name);
                if (!record) continue;
                auto saving = FolderCalls::save(folder_, setup_.zone, *record);
                inFlight_ = change;
                auto saved = co_await std::move(saving);
                landed();
                if (stopped_) co_return;
                if (auto* done = std::get_if<platform::records::CloudRecord>(&saved)) {
                    seen_[change.name] = {done->tag.value_or(std::string()), done->type};
                    sent(change.name);
                    auto telling = handleEvent({SyncEvent::Sent{{*done}, {}}});
                    co_await std::move(telling);
                    continue;
                }
                auto refused = std::get<Folder::Failure>(std::move(saved));
                if (refused.kind == FailureKind::other) {
                    putBack(change);
                    failure = refused.text;
                    continue;
                }
                if (refused.kind == FailureKind::changed && refused.server && refused.server->tag)
                    seen_[change.name] = {*refused.server->tag, refused.server->type};
                sent(change.name);
                auto telling =
                    handleEvent({SyncEvent::Sent{{}, {FailedSave{*record, {kindOf(refused.kind), std::move(refused.server)}}}}});
                co_await std::move(telling);
                continue;
            }
            // Only the version last seen is removed; a record never seen is not.
            auto known = std::as_const(seen_).find(change.name);
            const std::string expected = known != seen_.end() ? known->second.first : std::string();
            auto removing = FolderCalls::remove(folder_, setup_.zone, change.name, expected);
            inFlight_ = change;
            auto failed = co_await std::move(removing);
            landed();
            if (stopped_) co_return;
            if (!failed || failed->kind == FailureKind::zoneNotFound) {
                seen_.erase(change.name);
                sent(change.name);
            } else if (failed->kind == FailureKind::other) {
                putBack(change);
                failure = failed->text;
            }
            // Changed since it was seen: the next fetch brings that version, and the later
            // of it and the deletion wins.
        }
        if (stopped_) co_return;
        if (failure) {
            auto looking = FolderCalls::available(folder_);
            if (!co_await std::move(looking)) failure = missing();
        }
        auto updating = handleEvent({SyncEvent::StateUpdate{takeState()}});
        co_await std::move(updating);
        if (failure) {
            // Sent again after a pause of 1, 2, 4 ... s, at most five minutes.
            sendFailure_.failed(*failure);
            ++sendFailures_;
            const auto pause = std::min<std::int64_t>(std::int64_t(1) << std::min<std::int64_t>(sendFailures_ - 1, 30), kMaxPause.count());
            sending_ = spawn(*setup_.main, sending(weak_from_this(), std::chrono::seconds(pause)));
            co_return;
        }
        sendFailures_ = 0;
        sendFailure_.worked();
    }
}

LedgerCoordinator::CopyDesk FolderSync::desk() const {
    LedgerCoordinator::CopyDesk desk;
    desk.claim = [folder = folder_, zone = setup_.zone](std::string file) { return FolderCalls::claimCopy(folder, zone, std::move(file)); };
    desk.remove = [folder = folder_, zone = setup_.zone](std::string claimed) {
        return FolderCalls::removeCopy(folder, zone, std::move(claimed));
    };
    desk.release = [folder = folder_, zone = setup_.zone](std::string claimed, std::string file) {
        return FolderCalls::releaseCopy(folder, zone, std::move(claimed), std::move(file));
    };
    return desk;
}

// {"pending": [{"kind": "save" | "deletion" | "zone", "name"}], and "folder", the shared
// folder's identity, once it was seen}. Each record's tag is kept apart, as the record's
// text "<type> <tag>" (`takeState`); an earlier version kept them all in the text, as
// "seen": {name: [tag, type]}, which still reads.
std::string FolderSync::state() const {
    korvel::json::Value pending = korvel::json::Value::array();
    // The change on its way is kept until the folder took it: a program killed meanwhile
    // sends it again at its next start.
    std::vector<Change> waiting;
    if (inFlight_ && std::find(pending_.begin(), pending_.end(), *inFlight_) == pending_.end()) waiting.push_back(*inFlight_);
    waiting.insert(waiting.end(), pending_.begin(), pending_.end());
    for (const Change& change : waiting) pending.push_back(korvel::json::Value{{"kind", kindName(change.kind)}, {"name", change.name}});
    korvel::json::Value out = korvel::json::Value::object();
    out["pending"] = std::move(pending);
    if (folderSeen_) out["folder"] = *folderSeen_;
    return korvel::json::write(out);
}

EngineState FolderSync::takeState() {
    EngineState taken;
    taken.text = state();
    taken.cleared = seen_.allTouched();
    const auto text = [](const std::pair<std::string, std::string>& tagType) { return tagType.second + " " + tagType.first; };
    if (taken.cleared) {
        for (const auto& [name, tagType] : seen_) taken.records.emplace(name, text(tagType));
    } else {
        for (auto& [name, tagType] : seen_.marked())
            taken.records.emplace(name, tagType ? std::optional(text(*tagType)) : std::nullopt);
    }
    seen_.forget();
    return taken;
}

std::optional<std::string> FolderSync::savedFolder(const std::string& state) {
    try {
        const auto value = korvel::json::parse(state);
        if (const auto* folder = value.is_object() ? korvel::json::find(value, "folder") : nullptr)
            return korvel::json::to_string(*folder, "folder");
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

bool FolderSync::restore(const std::string& text, const std::map<std::string, std::string>& records) {
    try {
        const auto value = korvel::json::parse(text);
        korvel::json::expect_object(value, "the sync state");
        Folder::Seen seen;
        // Kept in the text by an earlier version: the next state keeps them apart.
        const korvel::json::Value* inText = korvel::json::find(value, "seen");
        if (inText)
            for (const auto& [name, pair] : inText->items()) {
                if (!pair.is_array() || pair.size() != 2) throw korvel::json::Error("invalid seen record `" + name + "`");
                seen[name] = {korvel::json::to_string(pair[0], name), korvel::json::to_string(pair[1], name)};
            }
        for (const auto& [name, record] : records) {
            const auto space = record.find(' ');
            if (space == std::string::npos) throw korvel::json::Error("invalid seen record `" + name + "`");
            seen[name] = {record.substr(space + 1), record.substr(0, space)};
        }
        std::vector<Change> pending;
        if (value.contains("pending")) {
            for (const auto& change : korvel::json::need(value, "pending")) {
                const std::string kind = korvel::json::to_string(korvel::json::need(change, "kind"), "kind");
                const std::string name = korvel::json::to_string(korvel::json::need(change, "name"), "name");
                if (kind == "save") pending.push_back({Change::Kind::save, name});
                else if (kind == "deletion") pending.push_back({Change::Kind::deletion, name});
                else if (kind == "zone") pending.push_back({Change::Kind::zone, {}});
                else throw korvel::json::Error("unknown change `" + kind + "`");
            }
        } else {  // as an earlier version wrote it: the saves, then the removals
            for (const auto& name : korvel::json::need(value, "saves")) pending.push_back({Change::Kind::save, korvel::json::to_string(name, "saves")});
            for (const auto& name : korvel::json::need(value, "removals"))
                pending.push_back({Change::Kind::deletion, korvel::json::to_string(name, "removals")});
        }
        // All of it marked when an earlier version's text held it, so that the next state
        // keeps it apart.
        seen_ = std::move(seen);
        if (!inText) seen_.forget();
        look_.reset();
        pending_.clear();
        for (auto& change : pending) add(std::move(change));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace korvel::app
