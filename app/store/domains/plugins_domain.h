#pragma once
// `PluginsDomain`: the plugin chain as the store keeps it: the plugin settings as shown, the
// plugins the daemon hosts and lists with the generations that keep a slower read from
// undoing a newer one, the stages just switched on, and every write of a stage: a setting's
// change shows at once and goes out through its slot's hold (one write in flight per slot,
// at most one merged write behind it), a bypass, a retry of one plugin or of all waiting
// ones under one deadline, and a convolver impulse copied into the application's folder.
// Settings the cloud sync also carries go through its key ledger while that is in force;
// the domain reaches the ledger only through `Sync`. Main thread only.

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/runtime/executor.h"
#include "app/runtime/observed.h"
#include "app/runtime/task.h"
#include "app/store/plugin_slot.h"
#include "app/store/restart_needs.h"
#include "app/store/sources/sound_source.h"
#include "app/store/store_rules.h"
#include "app/store/store_services.h"
#include "app/store/store_shared.h"
#include "app/usage/analytics.h"
#include "app/wire/device_status.h"
#include "app/wire/output_profile.h"
#include "app/wire/plugin_info.h"
#include "app/wire/plugins.h"

namespace korvel::app {

class RemoteDomain;
class VolumeDomain;
struct UserFolders;

class PluginsDomain final : public PluginSwitchesView {
public:
    // The cloud sync's key ledger as the plugin writes see it. Unset members answer that no
    // ledger is in force and do nothing.
    struct Sync {
        // Whether the ledger carries the synced settings now, and whether it still has a
        // write of the setting pending.
        std::function<bool()> inForce;
        std::function<bool(SyncField)> pending;
        // Hands a local change of a synced setting to the ledger and uploads it; does
        // nothing without a ledger that takes local writes.
        std::function<void(SyncField, const json::Value&)> local;
        // The revision at which the ledger's write of the setting landed on this daemon's
        // adopted snapshot; none when it is pending, unconfirmed or of another snapshot.
        std::function<std::optional<std::int64_t>(SyncField)> confirmed;
        // A write made while the ledger was not in force landed at the revision (none:
        // unknown, or it failed).
        std::function<void(std::optional<std::int64_t>)> legacyLanded;
        // Such a write ended: the first adoption of the daemon's sync state may go on.
        std::function<void()> legacyEnded;
    };
    // What the plugin chain reads of the rest of the store.
    struct Around {
        const Observed<std::optional<OutputProfile>>& output;
        const Observed<DeviceStatus>& status;
        RemoteDomain& remotes;
        Sync sync;
        // A full re-read of the daemon's state (which takes back a failed local change);
        // the response curves fetched again; the user acted on the limiter.
        std::function<void()> resync;
        std::function<void()> curvesChanged;
        std::function<void()> userActed;
        // The application's folders; none: it has none.
        std::function<const UserFolders*()> folders;
    };
    PluginsDomain(StoreShared& shared, Around around);
    PluginsDomain(const PluginsDomain&) = delete;
    PluginsDomain& operator=(const PluginsDomain&) = delete;

    const Observed<std::optional<Plugins>>& plugins() const { return plugins_; }
    const Observed<std::map<std::string, std::string>>& pluginErrors() const { return pluginErrors_; }
    const Observed<std::vector<PluginInfo>>& hostedPlugins() const { return hostedPlugins_; }
    const Observed<std::optional<std::set<std::string>>>& listedPlugins() const { return listedPlugins_; }
    // The stages the user has just switched on.
    const Observed<std::set<std::string>>& turnedOnNow() const { return turnedOnNow_; }
    // The plugin ids a state listed, with the hosted plugins' ids added; the stages just
    // switched on are forgotten (the user looked at them).
    void listedCame(std::set<std::string> ids);
    // Plugin-list generations: every fetch and every local change of a hosted entry takes
    // the next one; `pluginsRead` is the newest fetch taken, `pluginsWritten` per plugin
    // the generation of its last local change.
    const Observed<std::int64_t>& pluginsGeneration() const { return pluginsGeneration_; }
    const Observed<std::int64_t>& pluginsRead() const { return pluginsRead_; }
    // The versions of the hosted "tone" and "dac-sync" plugins; none: unknown.
    const Observed<std::optional<std::string>>& toneVersion() const { return toneVersion_; }
    const Observed<std::optional<std::string>>& dacSyncVersion() const { return dacSyncVersion_; }
    // Plugin settings the user changed, held by slot, and what the daemon is taken to run,
    // with settings confirmed by newer write replies.
    const std::map<std::string, PluginHold>& pluginHolds() const { return pluginHolds_; }
    const Plugins& engineSaid() const { return engineSaid_; }
    // Set by the composition root, or by a test before it acts: the deadline of a retry of
    // every waiting plugin, the application's open panel for impulse files (unset: nothing
    // is chosen) and the largest impulse file taken.
    Executor::Duration tryAllWithin = std::chrono::seconds(60);
    std::function<std::optional<std::filesystem::path>()> pickImpulse;
    std::uintmax_t impulseLimit = 64u << 20;

    // Shows these settings (a state's, merged), announced also when they equal the shown.
    void showSettings(const std::optional<Plugins>& shown);

    // GET /plugins: the hosted list, the listed ids and the tone and RER odud versions.
    Task<void> fetchPluginVersions();
    // A hosted plugin's entry changed here, after a plugin action.
    void hosted(const PluginInfo& plugin);
    // Adopts a freshly read list of the hosted plugins.
    void received(const std::vector<PluginInfo>& list);
    // Whether the hosted plugin with this id is enabled (true when it is not hosted).
    bool pluginEnabled(const std::string& id);
    // The hosted plugins that wait for the user to retry them.
    std::vector<PluginInfo> waitingPlugins();
    // Records that the stage was just switched on, or no longer is.
    void note(const std::string& id, bool on);
    // Whether the stage with this plugin id is switched on and runs (on the current output
    // too, with `here`).
    bool stageRuns(const std::string& id, bool here);
    bool limiterOn();
    // Bypasses or restores a hosted plugin; nothing changes here before the reply.
    void setBypass(const std::string& id, bool bypass);
    // Retries one plugin, or every waiting one in turn under one deadline, then reads the
    // list again.
    void tryAgain(const std::string& id) override;
    void tryAll() override;
    // The phone remote follows the "remote" plugin's switch, and comes back on with it.
    void remoteFollows(bool enabled);

    // The setters: each change shows at once and is written through the slot's hold. The
    // crossfeed card passes its last level when switched on, "off" when off.
    void setCrossfeed(Crossfeed level);
    void setWidener(const std::function<void(WidenerSettings&)>& change);
    void setConvolver(const std::function<void(ConvolverSettings&)>& change);
    void setDacSync(const std::function<void(DacSyncSettings&)>& change);
    // Switches an on/off stage ("limiter", "loudness", "per-device", "linear-phase").
    void setToggle(std::optional<Toggled> Plugins::*member, const std::string& id, AnalyticsSetting setting, bool on);
    // The limiter's extra loudness and dynamic bass: shown at once and written alone,
    // without switching the limiter.
    void setExtraLoudness(double db) override;
    void setDynamicBass(bool on) override;

    // The panel's and the settings' switch of one stage.
    void switchPlugin(const std::string& id, bool on) override;
    // Asks `pickImpulse` for a WAV file and makes its copy the convolver's impulse.
    void chooseImpulse();
    // Copies the chosen file into the "convolver" folder under the SHA-256 of its bytes
    // (regular files of at most `impulseLimit` bytes) and points the convolver at the copy;
    // a failure is reported and leaves the settings as they were.
    void adoptImpulse(const std::filesystem::path& chosen);

    // Queues a write of a plugin slot's settings (`value`: the slot's whole settings or
    // only the keys to change) and starts its sending when nothing of the slot is in flight.
    void post(const PluginSlot& slot, const json::Value& value, std::optional<SyncField> synced);
    // A new connection: no hold has landed on its daemon, and a write in flight is from
    // before it.
    void reconnected();
    // What a change of the settings or of the hosted plugins starts elsewhere: the engine
    // gain drops, the remote's streaming follows, a stage switched off is no longer just
    // switched on, the restarts the hosted plugins need follow them on the daemon's run
    // (`engine`), and whoever keeps the limiter's frames hears that it is off (`limiterOff`,
    // wired by the composition root).
    struct Followers {
        VolumeDomain& volumes;
        RestartNeeds& restarts;
        std::function<RestartNeeds::Engine()> engine;
        std::function<void()> followStreaming;
        std::function<void()> limiterOff;
    };
    void follow(Followers followers);

    // What the state merge, the store and the neighbouring domains change or read here:
    // the daemon's plugin settings and errors, the tone and the auto presets' settings
    // shown, the key ledger saved, the rate note, the failures reported.
    void forgetTurnedOn() {
        if (!turnedOnNow_.peek().empty()) turnedOnNow_.set({});
    }
    // Why the output stays at its rate for the track, as the engine says; observed.
    // A program holding the output for itself comes first: no rate is followed under it.
    std::optional<std::string> rateNote() {
        const auto& status = around_.status.get();
        return status.outputHeld && !status.outputHeld->empty() ? status.outputHeld : status.rateNote;
    }
    // Writes of synced settings that run while the key ledger is not in force; the first
    // adoption of the daemon's sync state waits for them.
    std::int64_t legacyWrites() const { return legacyWrites_; }
    // The plugin settings of a state snapshot (`daemon`, at `revision`): what the engine
    // runs is noted, with the values of newer write replies laid over it; a hold whose
    // write is in flight, or whose synced setting the ledger still uploads (`uploading`),
    // parks the daemon's settings and keeps the user's value. Answers the settings to show.
    Plugins settingsCame(const Plugins& daemon, std::optional<std::int64_t> revision,
                         const std::function<bool(SyncField)>& uploading);
    // A state's plugin errors; equal ones are not set again.
    void errorsCame(const std::map<std::string, std::string>& errors);
    // Shows the tone settings in place of the shown ones (none: no tone).
    void showTone(const std::optional<ToneSettings>& tone);
    // Shows `shown` as the auto presets' settings; nothing before the settings were read,
    // nor when they show it already.
    void showContextSettings(const std::optional<ContextEQSettings>& shown);
    // The key ledger was saved: holds it no longer keeps pending are released.
    void keyLedgerChanged();
    // Shows a failure of a plugin action.
    void reportFailure(std::exception_ptr failure, std::optional<AnalyticsAction> action);

private:
    // `PluginSwitchesView`: the panel's and the settings' view of the stages, through it alone.
    std::optional<Plugins> shownPlugins() override { return plugins_.get(); }
    std::vector<PluginInfo> hostedList() override { return hostedPlugins_.get(); }
    std::optional<std::set<std::string>> listed() override { return listedPlugins_.get(); }
    std::map<std::string, std::string> errors() override { return pluginErrors_.get(); }
    bool enabled(const std::string& id) override { return pluginEnabled(id); }
    void setLimiter(bool on) override { setToggle(&Plugins::limiter, "limiter", AnalyticsSetting::limiter, on); }
    void setPerDevice(bool on) override {
        setToggle(&Plugins::perDevice, "per-device", AnalyticsSetting::perDevice, on);
    }
    const Observed<std::map<std::string, std::int64_t>>& pluginsWritten() const { return pluginsWritten_; }
    // Whether the last hosted list adopted showed or hid the retry notice.
    bool hostedAnimated() const { return hostedAnimated_; }
    PluginHold hold(const PluginSlot& slot) const;
    Task<void> sendPlugin(std::string id);
    Task<std::optional<std::int64_t>> sendPluginBody(std::string id, PluginSlot slot, json::Value body);
    void release(const std::string& id, std::exception_ptr failure, bool reread);
    bool keyLedgerInForce() const;
    bool keyPending(SyncField field) const;
    // Hands a synced setting to the ledger, or posts it while the ledger is not in force.
    void postSynced(const PluginSlot& slot, const json::Value& body, SyncField field);
    template <class S>
    void setRecord(std::optional<S> Plugins::*member, const std::string& id, AnalyticsSetting setting,
                   const std::function<void(S&)>& change);
    void setLimiterSetting(const std::string& key, const std::function<void(Toggled&)>& change,
                           const json::Value& value);
    Task<void> retry(std::string id);
    // Runs the work until the deadline; false when the deadline came first and the work
    // was stopped.
    Task<bool> within(std::shared_ptr<Task<void>> work, Executor::TimePoint deadline);

    StoreShared& shared_;
    Around around_;
    Observed<std::optional<Plugins>> plugins_;
    Observed<std::map<std::string, std::string>> pluginErrors_;
    Observed<std::vector<PluginInfo>> hostedPlugins_;
    Observed<std::optional<std::set<std::string>>> listedPlugins_;
    Observed<std::set<std::string>> turnedOnNow_;
    Observed<std::int64_t> pluginsGeneration_{0};
    Observed<std::int64_t> pluginsRead_{0};
    Observed<std::map<std::string, std::int64_t>> pluginsWritten_;
    Observed<std::optional<std::string>> toneVersion_;
    Observed<std::optional<std::string>> dacSyncVersion_;
    bool hostedAnimated_ = false;
    std::map<std::string, PluginHold> pluginHolds_;
    Plugins engineSaid_;
    std::int64_t legacyWrites_ = 0;
};

}  // namespace korvel::app
