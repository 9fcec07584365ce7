// The store's plugin settings setters: each shows the change at once in `plugins`, counts a
// switch that changed, and queues the write through the slot's hold. The crossfeed, which
// the iCloud sync also carries, goes through the sync's key ledger while that is in force.
// An impulse file is copied into the convolver folder under the SHA-256 of its bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QSaveFile>

#include "app/store/eq_store.h"
#include "app/system/user_folders.h"

namespace korvel::app {

namespace {

// Changes plugin settings in response to the user and gets each change to the daemon. A setter
// copies the current `plugins`, edits the copy, sets it back and only then calls post(), because
// post() reads `plugins` again to judge whether the body covers the whole slot. Synced settings
// are also handed to the key ledger's local applier when there is one; if the ledger is in force
// it replaces the post, and the hold is marked as keyed. Choosing an impulse file ends in the same
// path, through setConvolver().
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
    // O_NONBLOCK matters before the type check: opening a FIFO for reading would otherwise wait
    // for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw std::runtime_error("The file couldn't be opened.");
    // Closes the descriptor on each way out below, the throws included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) throw std::runtime_error("That isn't a file that can be read.");
    // Refuses an oversized file before reading any of it.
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
        // The file can grow after fstat(), so the limit is checked again before each chunk is
        // kept. A file of exactly `limit` bytes passes.
        if (static_cast<std::uintmax_t>(out.bytes.size()) + static_cast<std::uintmax_t>(n) > limit)
            throw std::runtime_error("The file is too large for an impulse response.");
        out.bytes.append(chunk, static_cast<qsizetype>(n));
        hash.addData(QByteArrayView(chunk, static_cast<qsizetype>(n)));
    }
    out.digest = hash.result().toHex().toStdString();
    return out;
}

}  // namespace

void EQStore::setCrossfeed(Crossfeed level) {
    const auto& before = plugins.peek();
    // Missing plugins, a missing crossfeed record and a missing level all count as off. Moving
    // between two levels that are not off therefore makes no note.
    const bool wasOff = !before || !before->crossfeed || before->crossfeed->level.value_or(Crossfeed::off) == Crossfeed::off;
    if (level != Crossfeed::off && wasOff) {
        const auto& o = output.peek();
        // An unknown output passes true; only one known to be speakers passes false.
        note("crossfeed", !(o && o->kind == OutputKind::speakers));
    }
    Plugins next = before.value_or(Plugins{});
    next.crossfeed = CrossfeedSettings{level};
    plugins.set(next);
    analytics->capture(events::crossfeedChanged(level));
    const PluginSlot slot = pluginSlot(&Plugins::crossfeed, "crossfeed");
    const json::Value body = slot.body(next);
    // Read before local() runs, so that what the call does to the ledger cannot change which route
    // this write takes.
    const bool ledger = keyLedgerInForce();
    if (keySync && keySync->keys && keySync->keys->local) {
        keySync->keys->local(SyncField::crossfeed, body);
        keySync->uploads();
    }
    if (!ledger) {
        post(slot, body, SyncField::crossfeed);
        return;
    }
    // Nothing is posted on this route. The keyed mark keeps the hold busy while the ledger's key
    // is pending, so release() does not let a parked daemon state replace the value just shown.
    PluginHold h = hold(slot);
    h.keyed = SyncField::crossfeed;
    pluginHolds[slot.id] = h;
    // If the key is already settled there is nothing to wait for, and keyLedgerChanged() clears
    // the mark and releases the hold at once.
    if (!keyPending(SyncField::crossfeed)) keyLedgerChanged();
}

// Shared path of the settings that are posted as a whole record and not synced. `change` edits a
// copy of the current record, or a default one if there is none, so fields it leaves alone keep
// their values.
template <class S>
void EQStore::setRecord(std::optional<S> Plugins::*member, const std::string& id, AnalyticsSetting setting,
                        const std::function<void(S&)>& change) {
    const auto& before = plugins.peek();
    const std::optional<S> old = before ? (*before).*member : std::nullopt;
    const bool wasOn = old && switchedOn(old->enabled);
    S settings = old.value_or(S{});
    change(settings);
    Plugins next = before.value_or(Plugins{});
    next.*member = settings;
    plugins.set(next);
    // An unset switch counts as off beforehand: going from unset to false captures nothing, from
    // unset to true captures one event. A record left without `enabled` captures none.
    if (settings.enabled && *settings.enabled != wasOn) analytics->capture(events::settingChanged(setting, *settings.enabled));
    if constexpr (std::is_same_v<S, DacSyncSettings>) {
        if (switchedOn(settings.enabled) && !wasOn) {
            const auto& s = status.peek();
            // The second argument is true only if the status lists at least one available rate and
            // reports a DAC.
            note("dac-sync", s.availableRates && !s.availableRates->empty() && s.dac.value_or(false));
        }
    }
    post(pluginSlot(member, id), bodyOf(std::optional<S>(settings)), std::nullopt);
}

void EQStore::setWidener(const std::function<void(WidenerSettings&)>& change) {
    setRecord(&Plugins::widener, "widener", AnalyticsSetting::widener, change);
}

void EQStore::setConvolver(const std::function<void(ConvolverSettings&)>& change) {
    setRecord(&Plugins::convolver, "convolver", AnalyticsSetting::convolver, change);
}

void EQStore::setDacSync(const std::function<void(DacSyncSettings&)>& change) {
    setRecord(&Plugins::dacSync, "dac-sync", AnalyticsSetting::dacSync, change);
}

// The preset replaces the whole tone record, so `enabled` has to be set after the assignment or
// the preset's own value would stand.
void EQStore::chooseTone(const TonePreset& preset) {
    setTone([&](ToneSettings& tone) {
        tone = preset.settings;
        tone.enabled = true;
    });
    toneEdited.reset();
    toneReplaced.set(toneReplaced.peek() + 1);
}

// Switches a plugin on or off and picks the carrier: a plain post if the id is not in
// syncedSwitches(), otherwise the key ledger when in force, or a post tagged with its field when
// not.
void EQStore::setToggle(std::optional<Toggled> Plugins::*member, const std::string& id, AnalyticsSetting setting,
                        bool on) {
    if (id == "limiter" && userActed) userActed();
    const auto& before = plugins.peek();
    const std::optional<Toggled> old = before ? (*before).*member : std::nullopt;
    const bool wasOn = old && switchedOn(old->enabled);
    Plugins next = before.value_or(Plugins{});
    Toggled settings = old.value_or(Toggled{});
    settings.enabled = on;
    next.*member = settings;
    plugins.set(next);
    if (on != wasOn) analytics->capture(events::settingChanged(setting, on));
    const PluginSlot slot = pluginSlot(member, id);
    // Only the switch is sent, so the slot's other settings, such as the limiter's extra loudness,
    // are not rewritten by a toggle.
    const json::Value body{{"enabled", on}};
    const auto synced = syncedSwitches().find(id);
    if (synced == syncedSwitches().end()) {
        post(slot, body, std::nullopt);
        return;
    }
    const SyncField field = synced->second;
    if (keySync && keySync->keys && keySync->keys->local) {
        keySync->keys->local(field, body);
        keySync->uploads();
    }
    if (!keyLedgerInForce()) {
        post(slot, body, field);
        return;
    }
    // The sync carries the switch to the daemon; the hold keeps the local value meanwhile.
    PluginHold h = hold(slot);
    h.keyed = field;
    pluginHolds[slot.id] = h;
    if (!keyPending(field)) keyLedgerChanged();
}

void EQStore::setExtraLoudness(double db) {
    setLimiterSetting("extra_loudness_db", [db](Toggled& t) { t.extraLoudnessDb = db; }, json::Value(db));
}

void EQStore::setDynamicBass(bool on) {
    setLimiterSetting("dynamic_bass", [on](Toggled& t) { t.dynamicBass = on; }, json::Value(on));
}

// Sends just the one key. While a write is in flight, post() merges later keys into the waiting
// body and the newest value of a key wins: loudness 3 and then 4 leaves 4 waiting.
void EQStore::setLimiterSetting(const std::string& key, const std::function<void(Toggled&)>& change,
                                const json::Value& value) {
    // Neither setting switches the limiter, counts or touches the sync.
    const auto& before = plugins.peek();
    Plugins next = before.value_or(Plugins{});
    Toggled settings = next.limiter.value_or(Toggled{});
    change(settings);
    next.limiter = settings;
    plugins.set(next);
    json::Value body = json::Value::object();
    body[key] = value;
    post(pluginSlot(&Plugins::limiter, "limiter"), body, std::nullopt);
}

bool EQStore::limiterOn() {
    const auto& p = plugins.get();
    return p && p->limiter && p->limiter->enabled.value_or(false);
}

void EQStore::chooseImpulse() {
    if (!pickImpulse) return;
    const std::optional<std::filesystem::path> chosen = pickImpulse();
    if (!chosen) return;
    adoptImpulse(*chosen);
}

// Copies the file first and changes the settings last, so a failed read or copy is reported and
// leaves the convolver as it was. Without folders, or with a folder that is not admitted, it
// returns without a report.
void EQStore::adoptImpulse(const std::filesystem::path& chosen) {
    if (!folders) return;
    const auto folder = UserFolders::admitted(folders->support / "convolver", "convolver impulse folder");
    if (!folder) return;
    try {
        const ImpulseRead read = readImpulse(chosen, impulseLimit);
        if (UserFolders::mayAct("make folder", *folder, true)) std::filesystem::create_directories(*folder);
        const std::filesystem::path destination = *folder / (read.digest + ".wav");
        // The name comes from the content, so choosing the same bytes again, even under another
        // file name, finds the earlier copy and skips the write.
        const bool exists = UserFolders::mayAct("exists", destination, false) && std::filesystem::exists(destination);
        if (!exists && UserFolders::mayAct("write", destination, false)) {
            // Written whole: a temporary sibling replaces the target in one step.
            QSaveFile file(QString::fromStdString(destination.string()));
            // A short write counts as failure. Without commit() the QSaveFile discards its
            // temporary file and the target stays untouched.
            if (!file.open(QIODevice::WriteOnly) || file.write(read.bytes) != read.bytes.size() || !file.commit())
                throw std::runtime_error("The impulse response couldn't be copied.");
        }
        const std::string path = std::filesystem::absolute(destination).string();
        // The digest names the copy, so the chosen file's own name is kept separately in the
        // settings.
        const std::string name = chosen.filename().string();
        setConvolver([&](ConvolverSettings& c) {
            c.file = path;
            c.name = name;
            c.enabled = true;
        });
    } catch (const std::exception& e) {
        report(e, AnalyticsAction::pluginSetting);
    }
}

}  // namespace korvel::app
