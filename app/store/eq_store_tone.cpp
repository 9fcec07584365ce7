// The store's now-playing and overlay group: the handlers of what plays and of the
// context overlay.
#include "app/store/eq_store.h"

namespace korvel::app {

void EQStore::installToneHandlers() {
    nowPlaying.onChange([this](const std::optional<NowPlayingFormat>& previous) {
        const auto& now = nowPlaying.peek();
        if (previous == now) return;
        const bool contextOn = plugins.peek() && plugins.peek()->contextEQ && pluginEnabled("context-eq");
        playback.notePlaying(contextOn, clock());
        if (checkReminder) checkReminder();
    });
    overlay.onChange([this](const std::optional<ContextOverlay>& previous) {
        if (previous != overlay.peek()) dropEngineGain();
    });
}

}  // namespace korvel::app
