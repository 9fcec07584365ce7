#pragma once
// `PluginCardsView`: what the sound cards (the panel's drawer and the editor's plugin list)
// read of the store and the commands they send: the plugin settings, the plugins the daemon
// hosts, the current output, a card's switch, the retry of one plugin or of all the daemon
// started without, the writes of the cards' own controls, and the cards' tips. The store's
// sound domain implements it; a card holds it through `HeldView` and asks `live()` first,
// since the store goes before the panel. Reads are observed (see `PresetsSource`). Main
// thread only.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/store/sources/tips_source.h"
#include "app/store/sources/tone_source.h"
#include "app/store/store_rules.h"
#include "app/store/tip_windows.h"
#include "app/wire/output_profile.h"
#include "app/wire/plugin_info.h"
#include "app/wire/plugins.h"

namespace korvel::app {

class PluginCardsView {
public:
    virtual std::optional<Plugins> plugins() = 0;
    virtual std::vector<PluginInfo> hostedPlugins() = 0;
    // A sound card's plugin on or off.
    virtual void setCardOn(SoundCard card, bool on) = 0;
    virtual void tryAll() = 0;
    // Asks the daemon to start one plugin again (by id), then reads the hosted list again.
    virtual void tryAgain(const std::string& id) = 0;
    // The current output (its name, kind and the plugins held off on it).
    virtual std::optional<OutputProfile> currentOutput() = 0;
    // The versions of the hosted "dac-sync" and "tone" plugins (none: unknown).
    virtual std::optional<std::string> dacSyncVersion() = 0;
    virtual std::optional<std::string> toneVersion() = 0;
    // Why the output stays at its rate for the track that plays (none: it follows), or
    // which program holds it for itself.
    virtual std::optional<std::string> rateNote() { return std::nullopt; }
    // The cards' own controls.
    virtual void setCrossfeed(Crossfeed level) = 0;
    virtual void setWidener(const std::function<void(WidenerSettings&)>& change) = 0;
    virtual void setDacSync(const std::function<void(DacSyncSettings&)>& change) = 0;
    virtual void chooseImpulse() = 0;
    // The tone card: its access to the settings it shows (made afresh for each drawing) and
    // a starting point chosen.
    virtual ToneSource tone(const ToneSettings& shown) = 0;
    virtual void chooseTone(const TonePreset& preset) = 0;
    // The tip each running card shows, by the card's plugin id; and where a card reports
    // the tip it draws while that is on screen.
    virtual std::map<std::string, ShownTip> cardTips() = 0;
    virtual HeldView<TipsView> tips() = 0;

protected:
    ~PluginCardsView() = default;
};

}  // namespace korvel::app
