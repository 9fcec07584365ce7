/*
 * Answers the playback routes, either at once with a document built from the playback service or
 * on a thread of their own where the work may wait. Reports from the player replace what is stored
 * per service and then wake the code that follows it. Changes to settings or to the player's
 * status go out on the hub as a "streaming" event carrying the same document as the reply. The
 * player stream attaches to the player first, then forwards frames until either side ends, and
 * detaches on the way out. Requests relayed to the player share a counter that bounds how many
 * wait at once.
 */
#include "zov/routes/streaming.h"

#include <chrono>

#include "zov/http/hub.h"
#include "zov/http/route_inputs.h"
#include "zov/playback/section.h"
#include "zov/services/remote/remote.h"
#include "zov/support/pacing.h"
#include "zov/support/quoted.h"
#include "zov/http/serving_thread.h"

namespace zov {

namespace {

namespace json = korvel::json;

// Stores one player's report under its service, in three maps that are each locked for a single
// statement. A reader can therefore see the new state beside the old app or bus for a moment.
// `music` tells which of the two routes was called, and with it where the service comes from.
Routed player_report(PlaybackService& playback, const Call& call, bool music) {
    auto report = parse<queue::PlayerReport>(call.body, queue::read_player_report);
    if (auto* refusal = std::get_if<StatusText>(&report)) return *refusal;
    const auto& body = std::get<queue::PlayerReport>(report);
    // Music's route implies the service, so a body that names one is refused there, while the
    // other route cannot do without it. Past these two checks `*body.service` is read just where
    // it is known to be set.
    if (music && body.service) return StatusText{400, "Music's state names no service"};
    if (!music && !body.service) return StatusText{400, "expected a service"};
    const queue::Service service = music ? queue::Service::Apple : *body.service;
    (*playback.player_states.lock())[service] = {body.state, std::chrono::steady_clock::now()};
    // A report replaces the previous one whole: an app left out is erased, not kept from earlier.
    // The same holds for the bus below.
    if (body.app) {
        (*playback.player_apps.lock())[service] = *body.app;
    } else {
        playback.player_apps.lock()->erase(service);
    }
    if (body.player) {
        (*playback.player_buses.lock())[service] = *body.player;
    } else {
        playback.player_buses.lock()->erase(service);
    }
    // Runs after the maps are written, so that `followed_player` chooses with this report
    // included. The callback may be unset.
    if (playback.follow_player) playback.follow_player(playback.followed_player());
    playback.feed_nudge.send(Nudge{});
    return json::Value::object();
}

}  // namespace

void delete_streaming_login(PlaybackService& playback, StreamCall call) {
    // Needs a route with at least one path parameter, since `front` on an empty list is undefined.
    const std::string& service = call.params.front();
    if (service != "apple" && service != "tidal") {
        respond_empty(std::move(call.request), StatusText{400, "no service " + quote(service) + ": apple or tidal"});
        return;
    }
    // Only a phone holds sign-ins of its own, kept by the application: it is told to
    // forget this one (nothing happens while no application holds the player stream).
    if (call.caller)
        playback.player->logout(*call.caller, service == "apple" ? queue::Service::Apple : queue::Service::Tidal);
    respond_empty(std::move(call.request), std::nullopt);
}

Routed get_playing(PlaybackService& playback, const Call&) { return playback.playing_json(); }

// The temporary guard lives until the return value is built, so the whole view is taken under the
// queue's lock.
Routed get_streaming_queue(PlaybackService& playback, const Call&) { return playback.queue.lock()->public_view(); }

Routed get_streaming_history(PlaybackService& playback, const Call&) {
    return queue::public_view(playback.queue.lock()->history);
}

Routed get_streaming(PlaybackService& playback, const Call&) { return playback.streaming_info(); }

Routed post_streaming_settings(StoreService& store, PlaybackService& playback, Hub& hub, const Call& call) {
    // An empty member means that the body left the setting out or gave it as null. {"autoplay":
    // false, "protect_playing": null} yields autoplay = false and an empty protect_playing.
    struct Change {
        std::optional<bool> protect_playing;
        std::optional<bool> autoplay;
    };
    auto change = parse<Change>(call.body, [](const json::Value& value) {
        json::expect_object(value, "struct PlaybackChange");
        Change out;
        for (auto it = value.begin(); it != value.end(); ++it) {
            // Has to come before the assignment below, which takes every key but "autoplay" for
            // "protect_playing". It also precedes the null test, so an unknown key is reported
            // even when its value is null.
            if (it.key() != "protect_playing" && it.key() != "autoplay")
                json::unknown_field(it.key(), {"protect_playing", "autoplay"});
            if (it.value().is_null()) continue;
            (it.key() == "autoplay" ? out.autoplay : out.protect_playing) = json::to_bool(it.value(), it.key());
        }
        return out;
    });
    if (auto* refusal = std::get_if<StatusText>(&change)) return *refusal;
    const auto& posted = std::get<Change>(change);
    // A refusal here returns before the live queue is touched and before an event is sent.
    if (auto refusal = playback.persist(posted.protect_playing, posted.autoplay)) return *refusal;
    playback::Settings settings;
    {
        // Both settings are read back from the store because the body may have given just one. The
        // block ends the store's lock before the queue's is taken, so the two are not held
        // together.
        auto store_guard = store.lock();
        settings = playback::settings_of(store_guard->streaming);
    }
    // The queue keeps the opposite sense: autoplay = true in the settings becomes autoplay_off =
    // false.
    playback.queue.lock()->autoplay_off = !settings.autoplay;
    json::Value info = playback.streaming_info();
    hub.send(event_frame("streaming", info));
    return info;
}

Routed post_player_status(PlaybackService& playback, Hub& hub, const Call& call) {
    auto outcome = playback.player->status(call.body);
    if (auto* refusal = std::get_if<queue::Failure>(&outcome)) return as_status(*refusal);
    json::Value info = playback.streaming_info();
    hub.send(event_frame("streaming", info));
    return info;
}

Routed post_player_result(PlaybackService& playback, const Call& call) {
    auto body = parse_json(call.body);
    if (auto* refusal = std::get_if<StatusText>(&body)) return *refusal;
    auto& value = std::get<json::Value>(body);
    const json::Value* seq = json::find(value, "seq");
    // A negative, fractional or quoted number is refused too, as the answer is matched by an
    // unsigned 64-bit value.
    if (seq == nullptr || !seq->is_number_unsigned()) return StatusText{400, "expected a seq"};
    playback.player->answer(seq->get<std::uint64_t>(), std::move(value));
    return json::Value::object();
}

Routed post_player_state(PlaybackService& playback, const Call& call) { return player_report(playback, call, false); }

Routed post_player_music(PlaybackService& playback, const Call& call) { return player_report(playback, call, true); }

void get_streaming_player(StoreService& store, PlaybackService& playback, Hub& hub, StreamCall call) {
    std::optional<std::string> storefront = form_value(call.query, "storefront");
    std::optional<std::string> why = form_value(call.query, "why");
    // `generation` identifies this attachment and must go back to `detach` exactly once, from the
    // thread or, if it never starts, from the end of this function.
    auto [generation, frames] =
        playback.player->attach_with_phones(std::move(storefront), std::move(why), remote::paired_ids(store));
    hub.send(event_frame("streaming", playback.streaming_info()));
    auto owned = std::make_shared<request::Request>(std::move(call.request));
    const bool started = spawn_serving("player-stream", owned, [&store, &playback, &hub, owned, generation, frames] {
        std::unique_ptr<request::Stream> stream = std::move(*owned).take_over();
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
            "Connection: close\r\n\r\n";
        // The paired phones were just passed at attaching, so the first refresh is due a second
        // from now.
        auto refreshed = std::chrono::steady_clock::now();
        // A missing stream or a failed write skips the loop but still reaches the cleanup after
        // it; returning here would leave the player attached.
        bool open = stream && stream->write(head);
        while (open) {
            auto frame = frames->receive_for(pacing().keep_alive);
            if (frame) {
                open = stream->write(*frame);
            } else {
                // No frame means that the wait ran out or that the channel closed. Just the first
                // case, with the listener still there, gets a keep-alive.
                if (frames->closed() || stream->gone()) break;
                open = stream->write(kKeepAlive);
            }
            // About once a second the player hears which phones are still paired, so that
            // a guest whose time ran out is signed out as a removed phone is.
            const auto now = std::chrono::steady_clock::now();
            // Checked once per pass, so a quiet stream refreshes no sooner than its wait ends.
            // With a wait of 400 ms, passes end at 400, 800 and 1200 ms, and the third refreshes.
            if (open && now - refreshed >= std::chrono::seconds(1)) {
                refreshed = now;
                playback.player->paired(remote::paired_ids(store));
            }
        }
        // The event comes last so that its document describes the player after this stream has
        // detached.
        frames->close();
        playback.player->detach(generation);
        hub.send(event_frame("streaming", playback.streaming_info()));
    });
    // The closure never ran, so its cleanup is done here.
    if (!started) {
        frames->close();
        playback.player->detach(generation);
        hub.send(event_frame("streaming", playback.streaming_info()));
    }
}

void get_streaming_artwork(PlaybackService& playback, StreamCall call) {
    std::string address;
    // The last "url" wins; without one the address stays empty and the lookup decides the answer.
    for (auto& [key, value] : form_pairs(call.query))
        if (key == "url") address = std::move(value);
    auto owned = std::make_shared<request::Request>(std::move(call.request));
    spawn_serving("artwork", owned, [&playback, owned, address = std::move(address)] {
        auto got = playback.pictures.get(address);
        if (auto* refusal = std::get_if<StatusText>(&got)) {
            respond(std::move(*owned), *refusal);
            return;
        }
        auto& picture = std::get<streaming::Picture>(got);
        request::Reply reply;
        reply.status = 200;
        // The type is copied into the headers before the bytes are moved out. A browser may reuse
        // the picture for 86400 seconds, one day, but shared caches may not store it.
        reply.headers = {{"Content-Type", picture.type},
                         {"Cache-Control", "private, max-age=86400"},
                         {"X-Content-Type-Options", "nosniff"}};
        reply.body = std::move(picture.bytes);
        std::move(*owned).respond(std::move(reply));
    });
}

void relay_to_player(PlaybackService& playback, StreamCall call) {
    playback.ask_player(std::move(call.request), std::move(call.path), std::move(call.query), std::move(call.caller));
}

void PlaybackService::ask_player(request::Request request, std::string path, std::string query,
                                 std::optional<std::string> caller) {
    // `fetch_add` returns the count before the increment. With a limit of 4, requests that see 0
    // to 3 go on, and one that sees 4 gives its place back and gets the 503. Each admitted request
    // must release its place once, so a new early return in the thread below has to do so too.
    if (player_waiting.fetch_add(1) >= kMaxPlayerWaiting) {
        player_waiting.fetch_sub(1);
        respond(std::move(request), StatusText{503, "busy with other requests for the player"});
        return;
    }
    // Host and scheme are read before the request is moved away, and the header is copied because
    // the pointer refers into the request.
    std::optional<std::string> host;
    if (const std::string* value = request.header("Host")) host = *value;
    const bool secure = request.secure();
    auto owned = std::make_shared<request::Request>(std::move(request));
    // The thread uses `this` after the function has returned, so the service must outlive it. The
    // strings are moved in for the same reason.
    const bool started = spawn_serving("player-request", owned, [this, owned, path = std::move(path), query = std::move(query),
                                                                 host = std::move(host), secure, caller = std::move(caller)] {
        Routed outcome;
        if (path == "/streaming/me") {
            outcome = streaming_me(caller);
        } else if (path == "/streaming/search" || path == "/streaming/browse") {
            // A key given twice keeps its last value.
            std::map<std::string, std::string> form;
            for (auto& [key, value] : form_pairs(query)) form[key] = std::move(value);
            if (path == "/streaming/search") {
                // `form[...]` yields an empty string for a key that was not given.
                auto found = player->search(form["service"], form["q"]);
                if (auto* refusal = std::get_if<queue::Failure>(&found)) outcome = as_status(*refusal);
                else outcome = std::move(std::get<korvel::json::Value>(found));
            } else {
                outcome = browse(form, caller);
            }
            // Their pictures may be asked for next.
            if (const auto* answer = std::get_if<korvel::json::Value>(&outcome)) pictures.note(*answer);
        } else if (request::BodyRead read = owned->read_body(Daemon::kBodyLimit); read.error) {
            outcome = StatusText{400, "read body: " + *read.error};
        } else if (path == "/streaming/login/finish") {
            outcome = finish_login(read.bytes, caller);
        } else if (path == "/streaming/login") {
            outcome = login(read.bytes, caller, host ? &*host : nullptr, secure);
        } else if (path == "/streaming/queue") {
            outcome = edit_queue(read.bytes, caller);
        } else {
            // Any path not matched above is played, so another relayed route needs its own branch
            // before this one.
            outcome = play(read.bytes, caller);
        }
        // The place is held until the reply has been handed over, so slow replies count towards
        // the limit too.
        respond(std::move(*owned), std::move(outcome));
        player_waiting.fetch_sub(1);
    });
    if (!started) player_waiting.fetch_sub(1);
}

}  // namespace zov
