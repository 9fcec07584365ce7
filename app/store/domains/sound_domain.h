#pragma once
// `SoundDomain`: the output and what the sound chain around the equaliser does on it, as the
// store keeps it: the current output's profile and the writes of its settings, the tone
// settings with the one sender that carries only the newest of them, the clipping the
// daemon reports, and the response curves of the plugin stages, fetched one at a time with
// the newest Sweep Tune preview that came with them. The plugin settings themselves are the
// plugin chain's (`PluginsDomain`); the tone is one of them. It answers the sound cards'
// `PluginCardsView`. Main thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/client/latest_sender.h"
#include "app/runtime/executor.h"
#include "app/runtime/observed.h"
#include "app/runtime/task.h"
#include "app/store/response_curves.h"
#include "app/store/sources/sound_card_source.h"
#include "app/store/sources/sound_source.h"
#include "app/store/store_rules.h"
#include "app/store/store_shared.h"
#include "app/wire/advanced.h"
#include "app/wire/clipping.h"
#include "app/wire/output_profile.h"
#include "app/wire/plugins.h"
#include "app/wire/tone.h"
#include "app/wire/volume.h"

namespace korvel::app {

class PluginsDomain;
class PresetsDomain;
class VolumeDomain;
class WindowsDomain;

class SoundDomain final : public PluginCardsView, public OutputView {
public:
    using Date = std::chrono::system_clock::time_point;

    // What the sound domain reads of the rest of the store.
    struct Around {
        PluginsDomain& chain;
        WindowsDomain& windows;
        PresetsDomain& presets;
        VolumeDomain& volumes;
        // The output's volume as shown; none before it was read.
        std::function<std::optional<Volume>()> volume;
        // A full re-read of the daemon's state.
        std::function<void()> resync;
        // A curves fetch begins: the store notes what the curves are fetched for.
        std::function<void()> curvesFetched;
        // Where a card reports the tip it draws.
        std::function<HeldView<TipsView>()> tips;
        // The settings sync's key ledger: whether it carries the synced settings now, and
        // handing it changed ones (then uploading them); false when it takes no local writes.
        std::function<bool()> ledgerInForce;
        std::function<bool(const std::vector<std::pair<SyncField, bool>>& changed)> toLedger;
        // A write of synced settings while the ledger is not in force (see `EQStore::performLegacy`).
        std::function<void(AnalyticsAction, std::function<void()> otherwise,
                           std::function<Task<std::optional<std::int64_t>>()> write)>
            performLegacy;
    };
    SoundDomain(StoreShared& shared, Around around);
    SoundDomain(const SoundDomain&) = delete;
    SoundDomain& operator=(const SoundDomain&) = delete;

    // The output's transport type (`audio::Transport`) by its uid, none when unknown;
    // unset, none for every output.
    std::function<std::optional<std::uint32_t>(const std::string&)> transportType;
    Observed<std::optional<OutputProfile>> output;
    // The state revision of the output shown; a switch of "Keep full volume" is on its way.
    std::int64_t outputRevision = -1;
    bool gainMovingSending = false;

    // Clipping, the "clipping" events counted and when the last one came.
    Observed<std::optional<Clipping>> clipping;
    Observed<std::int64_t> clippingEvents{0};
    Observed<Date> clippingAt;
    // Whether the menu-bar icon shows clipping.
    bool menuBarClipping();

    // The EQ options and where the output volume is applied, as the daemon last reported
    // them with the local change laid over. Setting where the volume is applied reads the
    // volume again; "matched" and "level-match" are carried by the settings sync too.
    Observed<Advanced> advanced;
    void setVolumeMode(VolumeMode mode) override;
    void setAdvanced(const std::function<void(Advanced&)>& change) override;

    // The tone: as the user last edited it, how often a starting point or the daemon
    // replaced the settings shown, a daemon tone that came while a write was on its way and
    // the revision of the last write that landed.
    struct HeldTone {
        std::optional<ToneSettings> tone;
        std::optional<std::int64_t> revision;
    };
    std::optional<ToneSettings> toneEdited;
    Observed<std::int64_t> toneReplaced{0};
    std::optional<HeldTone> heldTone;
    std::int64_t toneRevision = -1;
    bool toneSending = false;  // the tone sender has a write in flight

    // The response curves of the plugin stages (GET /response), one fetch at a time, the
    // Sweep Tune draft's preview that came with the newest reply, and the plugin settings
    // the curves were last fetched for.
    Observed<std::vector<PluginCurve>> responseCurves;
    Observed<bool> curvesFetching{false};
    Observed<std::optional<ResponsePreview>> sweepPreview;
    Observed<std::optional<Plugins>> curvesPlugins;

    // Makes the daemon's profile the current one unless it is older than what is shown.
    void adoptOutput(const OutputProfile& profile, std::optional<std::int64_t> revision);
    // The output a state reported, taken as `adoptOutput` takes it (none: no output).
    void outputCame(const std::optional<OutputProfile>& profile, std::optional<std::int64_t> revision);
    // Changes one setting of the current output on the daemon; `done` runs once, after
    // the reply was adopted or the change failed, or at once without an output.
    void setOutput(OutputRequest change, std::function<void()> done = {}) override;
    // The current output's "Keep full volume" switch, none without one; switching it, a
    // switch while one is sent being ignored.
    std::optional<GainMovingToggle> gainMovingToggle() override;
    void setGainMoving(bool on) override;

    // A "clipping" event.
    void clippingCame(const Clipping& reported);
    // What a state snapshot says of clipping (none: it says nothing), and of the EQ
    // options: a value equal to the one shown is not set again.
    void clippingStated(const std::optional<Clipping>& stated);
    void advancedCame(const Advanced& stated);
    // The plugin settings the response curves are fetched for, and the fetch.
    void curvesFor(const std::optional<Plugins>& settings);

    // Whether the daemon's tone plugin understands this field, and the settings reduced to
    // what it knows.
    bool toneKnows(ToneSettings::Field field);
    ToneSettings known(const ToneSettings& tone);
    // Applies a change to the tone settings, shows it and sends the newest settings.
    void setTone(const std::function<void(ToneSettings&)>& change);
    // Switches the tone on with a starting point's settings.
    void chooseTone(const TonePreset& preset);
    // The tone a state reported (`shown`, merged), against the one shown now (`current`):
    // one older than the last write that landed, or that came while a write is on its way
    // (then held until the sender runs dry), leaves the shown tone.
    std::optional<ToneSettings> toneCame(const std::optional<ToneSettings>& shown,
                                         const std::optional<ToneSettings>& current,
                                         std::optional<std::int64_t> revision);
    LatestSender<ToneSettings>& toneSender();

    // Fetches the plugin stages' response curves again; a call while a fetch runs asks
    // for one more fetch after it.
    void fetchPluginCurves();
    // Keeps only the newest preview of a Sweep Tune session.
    void adoptPreview(const std::optional<ResponsePreview>& preview);
    // The curves to draw: without the correction's when the preset in effect is the
    // correction itself, and without bypassed plugins'.
    std::vector<PluginCurve> pluginCurves();

    // A new connection: nothing of the daemon before it is newer than what it reports.
    void reconnected();

    // The sound cards' view.
    std::optional<Plugins> plugins() override;
    std::vector<PluginInfo> hostedPlugins() override;
    void setCardOn(SoundCard card, bool on) override;
    void tryAll() override;
    void tryAgain(const std::string& id) override;
    std::optional<OutputProfile> currentOutput() override { return output.get(); }
    // The output view's reads of the clipping and the options.
    std::optional<Clipping> shownClipping() override { return clipping.get(); }
    Advanced options() override { return advanced.get(); }
    std::optional<std::string> dacSyncVersion() override;
    std::optional<std::string> rateNote() override;
    std::optional<std::string> toneVersion() override;
    void setCrossfeed(Crossfeed level) override;
    void setWidener(const std::function<void(WidenerSettings&)>& change) override;
    void setDacSync(const std::function<void(DacSyncSettings&)>& change) override;
    void chooseImpulse() override;
    // The tone card's access, for the settings it shows.
    ToneSource tone(const ToneSettings& shown) override;
    std::map<std::string, ShownTip> cardTips() override;
    HeldView<TipsView> tips() override { return around_.tips ? around_.tips() : HeldView<TipsView>{}; }

private:
    Task<void> sendTone(ToneSettings tone);
    void toneDrained();
    static Task<void> curvesLoop(SoundDomain* domain);
    // A fetch was asked for while one ran: one more follows it.
    Observed<bool> curvesAgain{false};

    StoreShared& shared_;
    Around around_;
    std::optional<LatestSender<ToneSettings>> toneSender_;
};

}  // namespace korvel::app
