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
class VolumeDomain;
class WindowsDomain;

class SoundDomain final : public PluginCardsView, public OutputView {
public:
    using Date = std::chrono::system_clock::time_point;

    // What the sound domain reads of the rest of the store.
    struct Around {
        PluginsDomain& plugins;
        WindowsDomain& windows;
        VolumeDomain& volumes;
        // The id of the preset in effect: the auto preset playing over the selection, else
        // the selection; observed.
        std::function<std::string()> inEffect;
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
    const Observed<std::optional<OutputProfile>>& output() const { return output_; }
    // A switch of "Keep full volume" is on its way.
    bool gainMovingSending() const { return gainMovingSending_; }

    // Clipping, the "clipping" events counted and when the last one came.
    const Observed<std::optional<Clipping>>& clipping() const { return clipping_; }
    const Observed<std::int64_t>& clippingEvents() const { return clippingEvents_; }
    const Observed<Date>& clippingAt() const { return clippingAt_; }
    // Whether the menu-bar icon shows clipping.
    bool menuBarClipping();

    // The EQ options and where the output volume is applied, as the daemon last reported
    // them with the local change laid over. Setting where the volume is applied reads the
    // volume again; "matched" and "level-match" are carried by the settings sync too.
    const Observed<Advanced>& advanced() const { return advanced_; }
    void setVolumeMode(VolumeMode mode) override;
    void setAdvanced(const std::function<void(Advanced&)>& change) override;

    // The tone: as the user last edited it, how often a starting point or the daemon
    // replaced the settings shown, a daemon tone that came while a write was on its way and
    // the revision of the last write that landed.
    struct HeldTone {
        std::optional<ToneSettings> tone;
        std::optional<std::int64_t> revision;
    };
    const std::optional<ToneSettings>& toneEdited() const { return toneEdited_; }
    const Observed<std::int64_t>& toneReplaced() const { return toneReplaced_; }
    const std::optional<HeldTone>& heldTone() const { return heldTone_; }
    std::int64_t toneRevision() const { return toneRevision_; }

    // The response curves of the plugin stages (GET /response), one fetch at a time, and
    // the Sweep Tune draft's preview that came with the newest reply.
    const Observed<std::vector<PluginCurve>>& responseCurves() const { return responseCurves_; }
    const Observed<bool>& curvesFetching() const { return curvesFetching_; }
    const Observed<std::optional<ResponsePreview>>& sweepPreview() const { return sweepPreview_; }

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

    // Whether the daemon's tone plugin understands this field, and the settings reduced to
    // what it knows.
    bool toneKnows(ToneSettings::Field field);
    ToneSettings known(const ToneSettings& tone);
    // Applies a change to the tone settings, shows it and sends the newest settings.
    void setTone(const std::function<void(ToneSettings&)>& change);
    // Switches the tone on with a starting point's settings.
    void chooseTone(const TonePreset& preset);

    // Fetches the plugin stages' response curves again; a call while a fetch runs asks
    // for one more fetch after it.
    void fetchPluginCurves();
    // A reply of GET /response: its curves (a curve list equal to the one shown is not set
    // again) and its Sweep Tune preview.
    void curvesCame(const ResponseCurve& reply);
    // Keeps only the newest preview of a Sweep Tune session.
    void adoptPreview(const std::optional<ResponsePreview>& preview);
    // The curves to draw: without the correction's when the preset in effect is the
    // correction itself, and without bypassed plugins'.
    std::vector<PluginCurve> pluginCurves();

    // A new connection: nothing of the daemon before it is newer than what it reports.
    void reconnected();

    // What the state merge, the connection and the domain links change or read here: what
    // a state says of clipping, the EQ options, the tone and the curves' settings, and the
    // one handler of a change of the output or of the EQ options.
    // The plugin settings the curves were last fetched for.
    const Observed<std::optional<Plugins>>& curvesPlugins() const { return curvesPlugins_; }
    // What a state snapshot says of clipping (none: it says nothing), and of the EQ
    // options: a value equal to the one shown is not set again.
    void clippingStated(const std::optional<Clipping>& stated);
    void advancedCame(const Advanced& stated);
    // The plugin settings the response curves are fetched for, and the fetch.
    void curvesFor(const std::optional<Plugins>& settings);
    // The tone a state reported (`shown`, merged), against the one shown now (`current`):
    // one older than the last write that landed, or that came while a write is on its way
    // (then held until the sender runs dry), leaves the shown tone.
    std::optional<ToneSettings> toneCame(const std::optional<ToneSettings>& shown,
                                         const std::optional<ToneSettings>& current,
                                         std::optional<std::int64_t> revision);
    // What a change of the output or of the EQ options starts elsewhere: the one handler
    // of each, run with the value it replaced.
    void onOutputChange(std::function<void(const std::optional<OutputProfile>& previous)> handler) {
        output_.onChange(std::move(handler));
    }
    void onAdvancedChange(std::function<void(const Advanced& previous)> handler) { advanced_.onChange(std::move(handler)); }

private:
    // `PluginCardsView` and `OutputView`: the sound cards' and the output's view, through
    // them alone.
    std::optional<Plugins> plugins() override;
    std::vector<PluginInfo> hostedPlugins() override;
    void setCardOn(SoundCard card, bool on) override;
    void tryAll() override;
    void tryAgain(const std::string& id) override;
    std::optional<OutputProfile> currentOutput() override { return output_.get(); }
    // The output view's reads of the clipping and the options.
    std::optional<Clipping> shownClipping() override { return clipping_.get(); }
    Advanced options() override { return advanced_.get(); }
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

    LatestSender<ToneSettings>& toneSender();
    Task<void> sendTone(ToneSettings tone);
    void toneDrained();
    static Task<void> curvesLoop(SoundDomain* domain);
    // A fetch was asked for while one ran: one more follows it.
    Observed<bool> curvesAgain{false};

    Observed<std::optional<OutputProfile>> output_;
    // The state revision of the output shown.
    std::int64_t outputRevision_ = -1;
    bool gainMovingSending_ = false;
    Observed<std::optional<Clipping>> clipping_;
    Observed<std::int64_t> clippingEvents_{0};
    Observed<Date> clippingAt_;
    Observed<Advanced> advanced_;
    std::optional<ToneSettings> toneEdited_;
    Observed<std::int64_t> toneReplaced_{0};
    std::optional<HeldTone> heldTone_;
    std::int64_t toneRevision_ = -1;
    bool toneSending_ = false;  // the tone sender has a write in flight
    Observed<std::vector<PluginCurve>> responseCurves_;
    Observed<bool> curvesFetching_{false};
    Observed<std::optional<ResponsePreview>> sweepPreview_;
    Observed<std::optional<Plugins>> curvesPlugins_;

    StoreShared& shared_;
    Around around_;
    std::optional<LatestSender<ToneSettings>> toneSender_;
};

}  // namespace korvel::app
