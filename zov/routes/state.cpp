#include "zov/routes/state.h"

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "zov/engine/status.h"
#include "zov/http/serving_thread.h"
#include "zov/services/state_snapshot.h"
#include "zov/services/write_transaction.h"
#include "zov/support/pacing.h"

namespace zov {

namespace json = korvel::json;

namespace {

// One required member of an object body, read through `read` (which throws for a value
// of the wrong type).
template <class T>
std::variant<T, StatusText> member(std::string_view body, const char* name, T (*read)(const json::Value&, std::string_view)) {
    return parse<T>(body, [&](const json::Value& value) {
        json::expect_object(value, "body");
        return read(json::need(value, name), name);
    });
}

}  // namespace

Routed post_enabled(Daemon& daemon, const Call& call) {
    auto enabled = member<bool>(call.body, "enabled", json::to_bool);
    if (auto* refusal = std::get_if<StatusText>(&enabled)) return *refusal;
    const bool on = std::get<bool>(enabled);
    // Switching off ends the audition; switching on leaves it alone.
    std::function<void()> after;
    if (!on) after = [&daemon] { daemon.measurement.end_audition(); };
    return daemon.update(Change{[on](Store& next) -> Routed {
                                    next.enabled = on;
                                    return next.state();
                                },
                                false, std::move(after)});
}

Routed post_select(Daemon& daemon, const Call& call) {
    auto id = member<std::string>(call.body, "id", json::to_string);
    if (auto* refusal = std::get_if<StatusText>(&id)) return *refusal;
    // A choice made by hand holds what plays now, for the per-track overlays.
    if (daemon.store.lock()->get(std::get<std::string>(id)) != nullptr) daemon.now_playing.hold_selection();
    return daemon.update(Change{[id = std::get<std::string>(id)](Store& next) -> Routed {
                                    if (next.get(id) == nullptr) return StatusText{404, "no preset " + quoted_id(id)};
                                    next.selected = id;
                                    // A choice made by hand plays: the context overlay goes.
                                    next.overlay.reset();
                                    return next.state();
                                },
                                false, [&daemon] { daemon.measurement.end_audition(); }});
}

Routed post_advanced(Daemon& daemon, const Call& call) {
    auto parsed = parse_json(call.body);
    if (auto* refusal = std::get_if<StatusText>(&parsed)) return *refusal;
    json::Value posted = std::get<json::Value>(std::move(parsed));
    if (!posted.is_object()) return StatusText{400, "expected a JSON object"};
    // Automatic preamps are resolved for the rate the output plays at (48 kHz without
    // an engine).
    const double sample_rate_hz = daemon.engine.sample_rate();
    // The volume setting moves where the volume is applied: held against volume
    // requests until the engine has the new software levels and a cap is enforced.
    auto serial = daemon.volume.output_lock.lock();
    const VolumeMode mode_before = daemon.store.lock()->advanced.volume;
    Routed outcome = daemon.update(Change{[posted = std::move(posted), sample_rate_hz](Store& next) -> Routed {
                                    json::Value merged = advanced_to_json(next.advanced);
                                    for (const auto& [name, value] : posted.items()) merged[name] = value;
                                    try {
                                        next.advanced = advanced_from_json(merged);
                                    } catch (const json::Error& e) {
                                        return StatusText{400, std::string("invalid advanced options: ") + e.what()};
                                    }
                                    // Presets' preamps change only with "matched" or the rate.
                                    next.resolve_preamps_if_changed(next.advanced.matched, sample_rate_hz);
                                    return advanced_to_json(next.advanced);
                                },
                                true, nullptr});
    if (refused(outcome)) return outcome;
    daemon.volume.software_changed();
    if (daemon.store.lock()->advanced.volume != mode_before) {
        daemon.volume.cap_done.store(false);
        daemon.volume.cap_hardware();
    }
    return outcome;
}

void Daemon::serve_events(request::Request request) {
    // Subscribe before reading any state, so that nothing published from here on is missed.
    auto subscription = std::make_shared<Subscription>(hub.subscribe());
    std::string opening;
    {
        auto store_guard = store.lock();
        opening = event_frame("state", store_guard->revision, state(*store_guard));
        opening += event_frame("sync", store_guard->revision, store.sync_snapshot(*store_guard));
    }
    // The services behind the later frames fill them in as they join the daemon.
    const korvel::engine::Status engine_now = engine.status();
    opening += event_frame("status", status_json(engine_now, meters.level()));
    opening += event_frame("now_playing", NowPlayingService::heard(now_playing.now_playing_json(), engine_now.output_held));
    opening += event_frame("playing", playback.playing_json());
    opening += event_frame("clipping", meters.clipping(engine_now.clipped, false));
    opening += event_frame("apps", volume.apps_info());
    {
        std::optional<VolumeState> published = *volume.last_volume.lock();
        opening += event_frame("volume", published ? volume_state_to_json(*published) : json::Value());
    }

    auto owned = std::make_shared<request::Request>(std::move(request));
    spawn_serving("events", owned, [owned, subscription, opening = std::move(opening)] {
        std::unique_ptr<request::Stream> stream = std::move(*owned).take_over();
        if (!stream) return;
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
            "Connection: close\r\n\r\n";
        if (!stream->write(head) || !stream->write(opening)) return;
        for (;;) {
            if (subscription->overflowed()) return;
            auto next = subscription->next(pacing().keep_alive, *stream);
            if (next.kind == Subscription::Next::Kind::Ended) return;
            const bool written = next.kind == Subscription::Next::Kind::Frame ? stream->write(*next.frame)
                                                                                : stream->write(kKeepAlive);
            if (!written) return;
        }
    });
}

Routed get_state(Daemon& daemon, const Call&) { return state_reply(daemon); }

void get_events(Daemon& daemon, StreamCall call) { daemon.serve_events(std::move(call.request)); }

}  // namespace zov
