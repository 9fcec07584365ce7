// Following the engine: a new status and what it moves, the filter design and how a
// clipping frame reaches a phone.

#include <string_view>

#include "eq-macos/supervisor/system_eq.h"
#include "korvel-host/headroom.h"
#include "zov/engine/status.h"
#include "zov/plugins/fanout.h"
#include "zov/services/daemon.h"
#include "zov/support/threads.h"

namespace zov {

namespace json = korvel::json;
using korvel::engine::Status;

namespace {

constexpr std::string_view kClippingHead = "event: clipping\ndata: ";

}  // namespace

bool Daemon::design() { return store.design(); }

std::string Daemon::for_phone(std::string frame) {
    if (!frame.starts_with(kClippingHead)) return frame;
    std::string_view data(frame);
    data.remove_prefix(kClippingHead.size());
    while (!data.empty() && (data.back() == '\n' || data.back() == '\r' || data.back() == ' ' || data.back() == '\t'))
        data.remove_suffix(1);
    json::Value clipping;
    try {
        clipping = json::parse(data);
    } catch (const json::Error&) {
        return frame;
    }
    // Only an object has a region to replace; anything else goes on as it came.
    if (!clipping.is_object()) return frame;
    clipping["region"] = engine.boost_region(true);
    json::sort_keys(clipping);
    return std::string(kClippingHead) + json::write(clipping) + "\n\n";
}

void Daemon::release_handoff(const Status& now) {
    // The engine holds a new output silent until the daemon lets it be heard: first
    // Keep full volume lowers a raise that may still stand on it (and on the device
    // whose volume is read, when that is another); a refusal keeps it silent.
    if (!now.output_device || !now.handoff) return;
    bool agreed = volume.prepare_handoff(*now.output_device);
    if (agreed && now.reading_uid && *now.reading_uid != *now.output_device) agreed = volume.prepare_handoff(*now.reading_uid);
    if (!agreed) return;
    auto held = engine.lock();
    if (*held) (*held)->release_output_handoff(*now.output_device, now.handoff);
}

void Daemon::status_changed(const Status& before, const Status& now) {
    // However it returns, the status has been followed once this ends.
    struct Followed {
        EngineService& engine;
        const Status& now;
        ~Followed() { *engine.followed.lock() = now; }
    } followed{engine, now};
    // A Sweep Tune tone loses its footing when the rate, the output or the running
    // engine changes under it: while a session is open its tone is silenced at once (the
    // next reconcile ends the session when the output changed).
    const bool moved = before.sample_rate != now.sample_rate || before.output_device != now.output_device ||
                       before.running != now.running;
    if (moved && sweep.sessions.session_open.load()) {
        engine.stop_epoch.fetch_add(1);
        engine.silence_tone();
    } else if (moved && engine.tone_sounding.exchange(false)) {
        engine.stop_epoch.fetch_add(1);
    }
    {
        auto serial = engine.status_change_lock.lock();
        auto kept = engine.last_status.lock();
        Status copy = now;
        // A reading older than the one kept for the same device does not replace it.
        if (kept->reading_uid == now.reading_uid && kept->reading_seq > now.reading_seq) {
            copy.volume = kept->volume;
            copy.reading_seq = kept->reading_seq;
            copy.volume_read = kept->volume_read;
        }
        *kept = std::move(copy);
        volume.told_count.fetch_add(1);
    }
    engine.set_running(now.running);
    release_handoff(now);
    // A program took the output for itself, or let it go: what plays is heard there, or
    // not, and the phones' now-playing view says so.
    if (before.output_held != now.output_held)
        hub.send("event: now_playing\ndata: " +
                 json::write(NowPlayingService::heard(now_playing.now_playing_json(), now.output_held)) + "\n\n");

    volume.volume_changed(!(before.output_device && now.output_device && *before.output_device == *now.output_device));
    if (before.reading_uid != now.reading_uid) volume.cap_done.store(false);
    {
        auto serial = volume.output_lock.lock();
        volume.cap_hardware();
    }
    volume.move_gain();
    volume.volume_changed(false);

    const std::optional<std::string> output = event_output(now);
    if (!output) return;
    if (without_reading(before) == without_reading(now) && event_output(before) == output) return;
    const json::Value message = device_event(*output, now);
    // A status that changed only in what the plugins are not told (the engine starting
    // or ending a hand-off, an error or notice) tells them nothing new: told again, each
    // would configure afresh and its stage be built anew, which ends a measurement.
    if (event_output(before) == output && device_event(*output, before) == message) return;
    bool another = false;
    {
        auto current = engine.current_output.lock();
        another = *current != output;
        *current = *output;
    }
    engine.outputs_followed.fetch_add(1);
    auto actions = plugins.tell(message);
    // Only another output brings its own preset back. Told again of the same one (its
    // rate or its running changed), a plugin may answer from a memory that the user's
    // latest choice has not reached yet, and that choice must stand.
    device_actions_at(actions, *output, now.sample_rate && *now.sample_rate > 0.0 ? *now.sample_rate : kDefaultRateHz,
                      std::nullopt, another);
    // The same output offering other rates (the server's allowed rates changed): the
    // plugin that asked for the track's rate hears what plays again, so that its ask,
    // and the status's sentence on it, follow at once rather than at the next track.
    // Told on a thread of its own (one at a time): what it answers is taken with the
    // status followed, which this is still doing.
    if (!another && before.available_rates != now.available_rates)
        if (const std::optional<std::string> asker = rates.lock()->asked_by; asker && !retelling_rates.exchange(true))
            threads::spawn_plain("rates-retell", [this, id = *asker] {
                tell_on_again(id);
                retelling_rates.store(false);
            });
}

}  // namespace zov
