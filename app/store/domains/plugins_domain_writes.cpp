// The plugin chain's writes: a change is shown at once and queued in its slot's hold; one
// write per slot is in flight and at most one merged write waits behind it, so a drag
// costs two requests outstanding at most. While the hold is busy the daemon's states are
// parked in it; once it goes idle the newest of them is let in unless it is older than the
// last write that landed. A write the daemon did not take is rolled back to what the daemon
// is known to hold, the state is read again and the failure reported once. The synced
// switches and the crossfeed go through the sync's key ledger while that is in force. An
// impulse file is copied into the convolver folder under the SHA-256 of its bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QSaveFile>

#include "app/client/path_segment.h"
#include "app/store/domains/plugins_domain.h"
#include "app/system/user_folders.h"

namespace korvel::app {

namespace {

// A body that is no object gives an empty set, so null or a bare value names no keys.
std::set<std::string> keysOf(const json::Value& body) {
    std::set<std::string> out;
    if (body.is_object())
        for (auto it = body.begin(); it != body.end(); ++it) out.insert(it.key());
    return out;
}

template <class S>
json::Value bodyOf(const std::optional<S>& value) {
    return plugin_slot_detail::bodyOf(value);
}

bool switchedOn(const std::optional<bool>& enabled) { return enabled.value_or(false); }

struct ImpulseRead {
    QByteArray bytes;
    std::string digest;  // lowercase hexadecimal SHA-256
};

// Reads a chosen impulse file: a regular file only (a FIFO, a device or a folder is
// refused before anything is read), opened without blocking, at most `limit` bytes, hashed
// as it is read.
ImpulseRead readImpulse(const std::filesystem::path& path, std::uintmax_t limit) {
    // `O_NONBLOCK` keeps the open of a FIFO with no writer from hanging, and `O_NOCTTY` keeps a
    // terminal from becoming the controlling one; both are then turned away by the `fstat` check.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw std::runtime_error("The file couldn't be opened.");
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    // The check asks the open descriptor, not the path, so the file judged is the file read even
    // when the path is pointed elsewhere in between.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) throw std::runtime_error("That isn't a file that can be read.");
    if (static_cast<std::uintmax_t>(info.st_size) > limit)
        throw std::runtime_error("The file is too large for an impulse response.");
    ImpulseRead out;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("The file couldn't be read.");
        }
        if (n == 0) break;
        // Counted again because the file can grow after `fstat`, and before the append, so
        // `out.bytes` stays within `limit`. With a limit of 100000 and 65536 bytes held, a chunk
        // of 34464 fits exactly and one of 34465 throws.
        if (static_cast<std::uintmax_t>(out.bytes.size()) + static_cast<std::uintmax_t>(n) > limit)
            throw std::runtime_error("The file is too large for an impulse response.");
        out.bytes.append(chunk, static_cast<qsizetype>(n));
        hash.addData(QByteArrayView(chunk, static_cast<qsizetype>(n)));
    }
    out.digest = hash.result().toHex().toStdString();
    return out;
}

}  // namespace

bool PluginsDomain::keyLedgerInForce() const { return around_.sync.inForce && around_.sync.inForce(); }

bool PluginsDomain::keyPending(SyncField field) const {
    return keyLedgerInForce() && around_.sync.pending && around_.sync.pending(field);
}

// The sync hears of the local change on both paths. Without the ledger the body becomes a request
// through `post`; with it no request is made here, and `keyLedgerChanged` later settles the hold.
void PluginsDomain::postSynced(const PluginSlot& slot, const json::Value& body, SyncField field) {
    if (around_.sync.local) around_.sync.local(field, body);
    if (!keyLedgerInForce()) {
        post(slot, body, field);
        return;
    }
    // The sync carries the setting to the daemon; the hold keeps the local value meanwhile.
    PluginHold h = hold(slot);
    h.keyed = field;
    pluginHolds_[slot.id] = h;
    // With nothing pending for the field, no later ledger change need come to free the hold, so it
    // is settled at once.
    if (!keyPending(field)) keyLedgerChanged();
}

// Revisions and parked states of the old connection say nothing about the new one; a `landed` of
// -1 lets in any revision from 0 up. A write in flight and the one queued behind it stay. The mark
// then makes `release` read the state again, unless a later write lands first with a revision.
void PluginsDomain::reconnected() {
    for (auto& [path, h] : pluginHolds_) {
        h.landed = -1;
        h.held.reset();
        h.keyed.reset();
        if (h.sending) h.reconnected = true;
    }
}

// Returns a copy, also for a slot already held: a change to it counts only once the caller stores
// it in `pluginHolds_`.
PluginHold PluginsDomain::hold(const PluginSlot& slot) const {
    if (auto at = pluginHolds_.find(slot.id); at != pluginHolds_.end()) return at->second;
    PluginHold fresh;
    fresh.slot = slot;
    fresh.adopt = slot.adopt;
    return fresh;
}

void PluginsDomain::post(const PluginSlot& slot, const json::Value& value, std::optional<SyncField> synced) {
    const json::Value newBody = value.is_object() ? value : json::Value::object();
    const Plugins now = plugins_.peek().value_or(Plugins{});
    // Decided by comparison, not by the caller: a body equal to the slot's full body replaces
    // whatever is queued, while one naming fewer keys, such as only `extra_loudness_db`, is merged
    // into the queue.
    const bool whole = newBody == slot.body(now);
    const std::set<std::string> keys = synced ? keysOf(newBody) : std::set<std::string>{};
    PluginHold h = hold(slot);
    if (!h.slot.body) h.slot = slot;
    if (!h.adopt) h.adopt = slot.adopt;
    if (!h.sending) {
        h.sending = PluginHold::Post{now, synced, newBody, whole, keys};
        // The hold is stored before the task starts, because `sendPlugin` looks it up by id and
        // ends at once when it finds nothing to send.
        pluginHolds_[slot.id] = h;
        // The lambda captures nothing and takes its values as parameters, which are copied into
        // the coroutine's frame. Captures would live in the closure, which is gone once this
        // function returns, while the request may still be out.
        auto run = [](PluginsDomain* domain, std::string id, bool legacyTracked) -> Task<void> {
            co_await domain->sendPlugin(id);
            if (legacyTracked) {
                --domain->legacyWrites_;
                if (domain->around_.sync.legacyEnded) domain->around_.sync.legacyEnded();
            }
        };
        if (synced) ++legacyWrites_;
        shared_.start(run(this, slot.id, synced.has_value()));
        return;
    }
    // The newest whole value makes anything queued pointless. Example: `enabled` true is in flight
    // and false is queued; setting it to true again matches the write in flight, so the queue is
    // emptied and no second request follows.
    if (whole) {
        // A whole post made from the value in flight has nothing left to send.
        if (h.slot.same(h.sending->plugins, now))
            h.next.reset();
        else
            h.next = PluginHold::Post{now, synced, newBody, true, keys};
    } else {
        // Later values win key by key: with 2 in flight and 3 queued, a new 4 leaves one queued
        // body holding 4. An empty delta against the body in flight clears the queue.
        json::Value merged = h.next ? h.next->body : json::Value::object();
        for (auto it = newBody.begin(); it != newBody.end(); ++it) merged[it.key()] = it.value();
        const json::Value delta = followUpBody(merged, h.slot.body(h.sending->plugins));
        std::set<std::string> mergedKeys;
        const std::set<std::string> left = keysOf(delta);
        for (const std::string& k : keys)
            if (left.contains(k)) mergedKeys.insert(k);
        if (h.next)
            for (const std::string& k : h.next->syncedKeys)
                if (left.contains(k)) mergedKeys.insert(k);
        std::optional<SyncField> carried;
        if (!mergedKeys.empty()) carried = synced ? synced : (h.next ? h.next->synced : std::nullopt);
        if (delta.empty())
            h.next.reset();
        else
            h.next = PluginHold::Post{now, carried, delta, false, mergedKeys};
    }
    pluginHolds_[slot.id] = h;
}

Task<std::optional<std::int64_t>> PluginsDomain::sendPluginBody(std::string id, PluginSlot slot, json::Value body) {
    // A body that is not the settings type's fails here, before any request.
    json::Value request = slot.normal(body);
    auto sending = shared_.client().revisioned<EmptyReply, json::Value>("POST", "/plugins/" + pathSegment(id), request);
    auto reply = co_await std::move(sending);
    co_return reply.revision;
}

// Sends the slot's writes one after another until the queue is empty, then settles the hold.
// `unsent` collects the keys of failed writes, and a later write that lands takes its keys out
// again, so a failure made good by its successor is neither rolled back nor reported.
Task<void> PluginsDomain::sendPlugin(std::string id) {
    std::set<std::string> unsent;
    std::exception_ptr lastFailure;
    for (;;) {
        // Looked up in each round, and again after the request, because the map can change while
        // this coroutine is suspended; the post and the slot are copied for the same reason.
        auto at = pluginHolds_.find(id);
        if (at == pluginHolds_.end() || !at->second.sending) co_return;
        const PluginHold::Post post = *at->second.sending;
        const PluginSlot slot = at->second.slot;
        const std::int64_t connectionBefore = shared_.replyGate().connection;
        // The ledger carries the synced keys while it is in force; else the post is a
        // legacy write of them.
        const bool ledger = keyLedgerInForce();
        const bool legacy = post.synced && !ledger;
        // Worked out at send time, not when queued, because the ledger can come into force or go
        // in between. An empty body skips the request and moves on to the queue.
        const json::Value body =
            bodyToSend(PluginPost{post.synced, post.body, post.syncedKeys}, ledger, at->second.keyed);
        if (!body.empty()) {
            const bool whole = post.whole && body == post.body;
            for (const std::string& k : keysOf(body)) at->second.sent.insert(k);
            if (whole) at->second.sentWhole = true;
            std::optional<std::int64_t> revision;
            std::exception_ptr failure;
            try {
                revision = co_await sendPluginBody(id, slot, body);
            } catch (const Cancelled&) {
                throw;
            } catch (...) {
                failure = std::current_exception();
            }
            if (!failure) {
                if (whole) {
                    unsent.clear();
                } else {
                    for (const std::string& k : keysOf(body)) unsent.erase(k);
                }
                if (legacy && around_.sync.legacyLanded) around_.sync.legacyLanded(revision);
                // A reply from before a reconnection says nothing of this connection's daemon.
                auto live = pluginHolds_.find(id);
                if (shared_.replyGate().connection == connectionBefore && live != pluginHolds_.end()) {
                    // What the daemon is known to hold takes the values of this post, not those on
                    // screen, which may have moved on during the request.
                    slot.copy(engineSaid_, post.plugins,
                              whole ? std::nullopt : std::optional<std::set<std::string>>(keysOf(body)));
                    if (revision) {
                        live->second.landed = std::max(live->second.landed, *revision);
                        live->second.reconnected = false;
                    }
                }
            } else {
                if (legacy && around_.sync.legacyLanded) around_.sync.legacyLanded(std::nullopt);
                lastFailure = failure;
                for (const std::string& k : keysOf(body)) unsent.insert(k);
            }
        }
        auto live = pluginHolds_.find(id);
        if (live == pluginHolds_.end()) co_return;
        live->second.sending = std::move(live->second.next);
        live->second.next.reset();
        if (!live->second.sending) release(id, unsent.empty() ? nullptr : lastFailure, false);
    }
}

// Works on a copy of the plugins and publishes it at most once: first the rollback, then the
// parked state on top, so that a state the daemon sent wins over the remembered one.
void PluginsDomain::release(const std::string& id, std::exception_ptr failure, bool reread) {
    auto at = pluginHolds_.find(id);
    if (at == pluginHolds_.end()) return;
    PluginHold& h = at->second;
    Plugins working = plugins_.peek().value_or(Plugins{});
    // Restores the keys sent since the hold was last free, also ones that landed, for which
    // `engineSaid_` has normally taken the landed value. A key changed on screen but not sent is
    // left alone.
    if (failure && h.slot.copy)
        h.slot.copy(working, engineSaid_, h.sentWhole ? std::nullopt : std::optional<std::set<std::string>>(h.sent));
    if (!h.sending) {
        h.sent.clear();
        h.sentWhole = false;
    }
    const bool busy = h.sending || (h.keyed && keyPending(*h.keyed));
    bool wasReconnected = false;
    std::optional<PluginHold::Held> held;
    if (!busy) {
        wasReconnected = h.reconnected;
        held = std::move(h.held);
        h.held.reset();
        h.reconnected = false;
        // A parked state without a revision is let in. With `landed` at 12, one of revision 11 is
        // dropped and one of 12 adopted. After a reconnection none is adopted and the state is
        // read again below.
        if (!wasReconnected && held && (!held->revision || *held->revision >= h.landed) && h.adopt)
            h.adopt(working, held->plugins);
    }
    // Compared first, so a release that changed nothing does not redraw the curves. From here on
    // only locals are read, not `h`, since these calls may reach the map.
    if (working != plugins_.peek().value_or(Plugins{})) {
        plugins_.set(working);
        around_.curvesChanged();
    }
    if (busy) {
        if (failure) {
            around_.resync();
            reportFailure(failure, AnalyticsAction::pluginSetting);
        }
        return;
    }
    if (failure || reread) {
        around_.resync();
        if (failure) reportFailure(failure, AnalyticsAction::pluginSetting);
    } else if (wasReconnected) {
        around_.resync();
    }
}

// The ids are gathered first and looked up again one by one, because `release` calls out and the
// map may change under a running loop.
void PluginsDomain::keyLedgerChanged() {
    std::vector<std::string> ids;
    for (const auto& [id, h] : pluginHolds_)
        if (h.keyed) ids.push_back(id);
    for (const std::string& id : ids) {
        auto at = pluginHolds_.find(id);
        if (at == pluginHolds_.end() || !at->second.keyed) continue;
        const SyncField field = *at->second.keyed;
        if (keyPending(field)) continue;
        const std::optional<std::int64_t> confirmed =
            around_.sync.confirmed ? around_.sync.confirmed(field) : std::nullopt;
        at->second.keyed.reset();
        if (confirmed) at->second.landed = std::max(at->second.landed, *confirmed);
        release(id, nullptr, false);
    }
}

void PluginsDomain::reportFailure(std::exception_ptr failure, std::optional<AnalyticsAction> action) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        shared_.report(e, action);
    } catch (...) {
        shared_.report(std::runtime_error("unknown failure"), action);
    }
}

void PluginsDomain::setCrossfeed(Crossfeed level) {
    const auto& before = plugins_.peek();
    // No plugins, no crossfeed record and no level all count as off. A move between two levels
    // other than off thus makes no note.
    const bool wasOff = !before || !before->crossfeed || before->crossfeed->level.value_or(Crossfeed::off) == Crossfeed::off;
    if (level != Crossfeed::off && wasOff) {
        const auto& o = around_.output.peek();
        note("crossfeed", !(o && o->kind == OutputKind::speakers));
    }
    Plugins next = before.value_or(Plugins{});
    next.crossfeed = CrossfeedSettings{level};
    plugins_.set(next);
    shared_.usage().capture(events::crossfeedChanged(level));
    const PluginSlot slot = pluginSlot(&Plugins::crossfeed, "crossfeed");
    const json::Value body = slot.body(next);
    postSynced(slot, body, SyncField::crossfeed);
}

// Changes a copy of the record, starting from a default one when there is none, and posts it in
// full with no sync field. `wasOn` is read before `plugins_.set`, as the usage event and the note
// depend on the old value.
template <class S>
void PluginsDomain::setRecord(std::optional<S> Plugins::*member, const std::string& id, AnalyticsSetting setting,
                        const std::function<void(S&)>& change) {
    const auto& before = plugins_.peek();
    const std::optional<S> old = before ? (*before).*member : std::nullopt;
    const bool wasOn = old && switchedOn(old->enabled);
    S settings = old.value_or(S{});
    change(settings);
    Plugins next = before.value_or(Plugins{});
    next.*member = settings;
    plugins_.set(next);
    if (settings.enabled && *settings.enabled != wasOn) shared_.usage().capture(events::settingChanged(setting, *settings.enabled));
    if constexpr (std::is_same_v<S, DacSyncSettings>) {
        if (switchedOn(settings.enabled) && !wasOn) {
            const auto& s = around_.status.peek();
            note("dac-sync", s.availableRates && !s.availableRates->empty() && s.dac.value_or(false));
        }
    }
    post(pluginSlot(member, id), bodyOf(std::optional<S>(settings)), std::nullopt);
}

void PluginsDomain::setWidener(const std::function<void(WidenerSettings&)>& change) {
    setRecord(&Plugins::widener, "widener", AnalyticsSetting::widener, change);
}

void PluginsDomain::setConvolver(const std::function<void(ConvolverSettings&)>& change) {
    setRecord(&Plugins::convolver, "convolver", AnalyticsSetting::convolver, change);
}

void PluginsDomain::setDacSync(const std::function<void(DacSyncSettings&)>& change) {
    setRecord(&Plugins::dacSync, "dac-sync", AnalyticsSetting::dacSync, change);
}

void PluginsDomain::setToggle(std::optional<Toggled> Plugins::*member, const std::string& id, AnalyticsSetting setting,
                        bool on) {
    if (id == "limiter" && around_.userActed) around_.userActed();
    const auto& before = plugins_.peek();
    const std::optional<Toggled> old = before ? (*before).*member : std::nullopt;
    const bool wasOn = old && switchedOn(old->enabled);
    Plugins next = before.value_or(Plugins{});
    // The record's other fields are kept on screen, while the body below names only `enabled`, so
    // this post does not write them again.
    Toggled settings = old.value_or(Toggled{});
    settings.enabled = on;
    next.*member = settings;
    plugins_.set(next);
    if (on != wasOn) shared_.usage().capture(events::settingChanged(setting, on));
    const PluginSlot slot = pluginSlot(member, id);
    const json::Value body{{"enabled", on}};
    const auto synced = syncedSwitches().find(id);
    if (synced == syncedSwitches().end()) {
        post(slot, body, std::nullopt);
        return;
    }
    postSynced(slot, body, synced->second);
}

void PluginsDomain::setExtraLoudness(double db) {
    setLimiterSetting("extra_loudness_db", [db](Toggled& t) { t.extraLoudnessDb = db; }, json::Value(db));
}

void PluginsDomain::setDynamicBass(bool on) {
    setLimiterSetting("dynamic_bass", [on](Toggled& t) { t.dynamicBass = on; }, json::Value(on));
}

// Shares its slot id with the limiter's switch, so both go through one hold: a loudness change
// made while the switch is in flight is merged behind it. The body posted has this one key only.
void PluginsDomain::setLimiterSetting(const std::string& key, const std::function<void(Toggled&)>& change,
                                const json::Value& value) {
    // Neither setting switches the limiter, counts or touches the sync.
    const auto& before = plugins_.peek();
    Plugins next = before.value_or(Plugins{});
    Toggled settings = next.limiter.value_or(Toggled{});
    change(settings);
    next.limiter = settings;
    plugins_.set(next);
    json::Value body = json::Value::object();
    body[key] = value;
    post(pluginSlot(&Plugins::limiter, "limiter"), body, std::nullopt);
}

void PluginsDomain::chooseImpulse() {
    if (!pickImpulse) return;
    const std::optional<std::filesystem::path> chosen = pickImpulse();
    if (!chosen) return;
    adoptImpulse(*chosen);
}

// The convolver's settings do not change until the copy is dealt with: the file is read in full
// before the folder is made, and `setConvolver` comes last, so a failure on the way leaves them as
// they were.
void PluginsDomain::adoptImpulse(const std::filesystem::path& chosen) {
    const UserFolders* folders = around_.folders ? around_.folders() : nullptr;
    if (!folders) return;
    const auto folder = UserFolders::admitted(folders->support / "convolver", "convolver impulse folder");
    if (!folder) return;
    try {
        const ImpulseRead read = readImpulse(chosen, impulseLimit);
        if (UserFolders::mayAct("make folder", *folder, true)) std::filesystem::create_directories(*folder);
        // The same bytes give the same name, so choosing a file again, or a renamed copy of it,
        // finds the existing one and writes nothing. The name ends in .wav whatever the chosen
        // file's extension.
        const std::filesystem::path destination = *folder / (read.digest + ".wav");
        const bool exists = UserFolders::mayAct("exists", destination, false) && std::filesystem::exists(destination);
        if (!exists && UserFolders::mayAct("write", destination, false)) {
            // Written whole: a temporary sibling replaces the target in one step.
            QSaveFile file(QString::fromStdString(destination.string()));
            if (!file.open(QIODevice::WriteOnly) || file.write(read.bytes) != read.bytes.size() || !file.commit())
                throw std::runtime_error("The impulse response couldn't be copied.");
        }
        const std::string path = std::filesystem::absolute(destination).string();
        const std::string name = chosen.filename().string();
        setConvolver([&](ConvolverSettings& c) {
            c.file = path;
            c.name = name;
            c.enabled = true;
        });
    } catch (const std::exception& e) {
        shared_.report(e, AnalyticsAction::pluginSetting);
    }
}

}  // namespace korvel::app
