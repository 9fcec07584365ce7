#pragma once
// `QuietCards`: a sound cards' view that answers nothing and does nothing, for tests that
// script a card's source; each test overrides what its card reads and sends.

#include "app/store/sources/sound_card_source.h"

namespace korvel::app {

struct QuietCards : PluginCardsView {
    std::optional<Plugins> plugins() override { return std::nullopt; }
    std::vector<PluginInfo> hostedPlugins() override { return {}; }
    void setCardOn(SoundCard, bool) override {}
    void tryAll() override {}
    void tryAgain(const std::string&) override {}
    std::optional<OutputProfile> currentOutput() override { return std::nullopt; }
    std::optional<std::string> dacSyncVersion() override { return std::nullopt; }
    std::optional<std::string> toneVersion() override { return std::nullopt; }
    void setCrossfeed(Crossfeed) override {}
    void setWidener(const std::function<void(WidenerSettings&)>&) override {}
    void setDacSync(const std::function<void(DacSyncSettings&)>&) override {}
    void chooseImpulse() override {}
    ToneSource tone(const ToneSettings& shown) override {
        ToneSource bare;
        bare.tone = shown;
        return bare;
    }
    void chooseTone(const TonePreset&) override {}
    std::map<std::string, ShownTip> cardTips() override { return {}; }
    HeldView<TipsView> tips() override { return {}; }
};

}  // namespace korvel::app
