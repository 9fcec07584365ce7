// The store's now-playing, overlay and tone group: the handlers of what plays and of the
// context overlay, which tone fields the daemon's tone plugin knows, the sender that
// carries only the newest tone settings, what happens when it runs dry.
#include "app/store/eq_store.h"

#include <algorithm>

namespace korvel::app {

using Topic = ReplyGate::Topic;

namespace {
constexpr std::int64_t v120[] = {1, 2, 0};
constexpr std::int64_t v130[] = {1, 3, 0};

template <std::size_t N>
bool among(const std::array<ToneSettings::Field, N>& fields, ToneSettings::Field field) {
    return std::find(fields.begin(), fields.end(), field) != fields.end();
}
}  // namespace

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

bool EQStore::toneKnows(ToneSettings::Field field) {
    const auto& version = toneVersion.get();
    if (!ToneSettings::version(version, v120) && among(ToneSettings::pivotFields, field)) return false;
    if (ToneSettings::version(version, v130)) return true;
    return !among(ToneSettings::secondBellFields, field);
}

ToneSettings EQStore::known(const ToneSettings& tone) {
    const auto& version = toneVersion.peek();
    if (ToneSettings::version(version, v130)) return tone;
    if (ToneSettings::version(version, v120)) return tone.withoutSecondBell();
    return tone.withoutPivot();
}

LatestSender<ToneSettings>& EQStore::toneSender() {
    if (!toneSender_)
        toneSender_.emplace(
            main_, [this](ToneSettings tone) { return sendTone(std::move(tone)); },
            [this, alive = alive_] {
                if (!*alive) return;
                toneSending = false;
                toneDrained();
            });
    return *toneSender_;
}

Task<void> EQStore::sendTone(ToneSettings tone) {
    toneSending = true;
    // The store's going cancels a send in flight; one that ended just before still finds
    // the store gone when it resumes, so it checks before touching.
    std::shared_ptr<bool> alive = alive_;
    ToneRequest body{known(tone), ToneSettings::version(toneVersion.peek(), v130)};
    const std::int64_t connectionBefore = gate.connection;
    auto sending = client_.revisioned<ToneSettings, ToneRequest>("POST", "/plugins/tone", body);
    try {
        auto reply = co_await std::move(sending);
        if (!*alive) co_return;
        if (gate.connection == connectionBefore && reply.revision)
            toneRevision = std::max(toneRevision, *reply.revision);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        if (!*alive) co_return;
        toneRevision = -1;
        toneEdited.reset();
        report(e, AnalyticsAction::pluginSetting);
        resync();
    }
}

void EQStore::toneDrained() {
    if (!heldTone) return;
    HeldTone held = *heldTone;
    heldTone.reset();
    if (held.revision && toneRevision >= *held.revision) return;
    const std::optional<ToneSettings> current = plugins.peek() ? plugins.peek()->tone : std::nullopt;
    if (current == held.tone) return;
    Plugins next = plugins.peek().value_or(Plugins{});
    next.tone = held.tone;
    plugins.set(next);
    toneReplaced.set(toneReplaced.peek() + 1);
    fetchPluginCurves();
}

void EQStore::setTone(const std::function<void(ToneSettings&)>& change) {
    const std::optional<ToneSettings> before = plugins.peek() ? plugins.peek()->tone : std::nullopt;
    ToneSettings tone = before.value_or(ToneSettings{});
    change(tone);
    const bool wasOn = before && before->enabled.value_or(false);
    const bool nowOn = tone.enabled.value_or(false);
    if (wasOn != nowOn) analytics->capture(events::settingChanged(AnalyticsSetting::tone, nowOn));
    toneEdited = tone;
    Plugins next = plugins.peek().value_or(Plugins{});
    next.tone = tone;
    plugins.set(next);
    toneSender().submit(tone);
}

void EQStore::chooseTone(const TonePreset& preset) {
    setTone([&](ToneSettings& tone) {
        tone = preset.settings;
        tone.enabled = true;
    });
    toneEdited.reset();
    toneReplaced.set(toneReplaced.peek() + 1);
}

}  // namespace korvel::app
