#include "app/store/store_rules.h"

#include "app/json/coding.h"
#include "app/store/plugin_slot.h"

namespace korvel::app {

std::string cardID(SoundCard card) {
    switch (card) {
    case SoundCard::tone: return "tone";
    case SoundCard::loudness: return "loudness";
    case SoundCard::crossfeed: return "crossfeed";
    case SoundCard::limiter: return "limiter";
    case SoundCard::widener: return "widener";
    case SoundCard::linearPhase: return "linear-phase";
    case SoundCard::dacSync: return "dac-sync";
    case SoundCard::convolver: return "convolver";
    }
    return {};
}

bool cardHasSettings(SoundCard card, const Plugins& p) {
    switch (card) {
    case SoundCard::tone: return p.tone.has_value();
    case SoundCard::loudness: return p.loudness.has_value();
    case SoundCard::crossfeed: return p.crossfeed.has_value();
    case SoundCard::limiter: return p.limiter.has_value();
    case SoundCard::widener: return p.widener.has_value();
    case SoundCard::linearPhase: return p.linearPhase.has_value();
    case SoundCard::dacSync: return p.dacSync.has_value();
    case SoundCard::convolver: return p.convolver.has_value();
    }
    return false;
}

bool refersTo(const UndoStep& step, const std::string& id) {
    return step.preset.id == id || (step.copy && *step.copy == id);
}

json::Value followUpBody(json::Value merged, const json::Value& inFlight) {
    if (!merged.is_object() || !inFlight.is_object() || inFlight.empty()) return merged;
    for (auto it = merged.begin(); it != merged.end();) {
        auto sent = inFlight.find(it.key());
        // JSON equality compares numbers by value and containers element by element.
        if (sent != inFlight.end() && *sent == it.value())
            it = merged.erase(it);
        else
            ++it;
    }
    return merged;
}

const std::map<std::string, SyncField>& syncedSwitches() {
    static const std::map<std::string, SyncField> table = {{"limiter", SyncField::limiter},
                                                           {"linear-phase", SyncField::linearPhase}};
    return table;
}

json::Value bodyToSend(const PluginPost& post, bool syncAdopted, std::optional<SyncField>& keyed) {
    if (!post.synced || !syncAdopted || !post.body.is_object()) return post.body;
    keyed = post.synced;
    json::Value body = post.body;
    for (const std::string& key : post.syncedKeys) body.erase(key);
    return body;
}

}  // namespace korvel::app
