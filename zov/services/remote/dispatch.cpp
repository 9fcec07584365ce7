// A phone's request: the gate on the listener's thread, then the dispatcher on a
// "remote-request" thread, which identifies the phone again against the store and hands
// what its role and level allow to the local interface's router. Also the phones' event
// streams and the application's routes under "/remote".

#include <fstream>
#include <sstream>

#include "zov/http/hub.h"
#include "zov/support/quoted.h"
#include "zov/remote/access.h"
#include "zov/remote/phone_page.h"
#include "zov/services/remote/remote.h"
#include "zov/remote/secrets.h"
#include "zov/engine/status.h"
#include "zov/store/settings_records.h"
#include "zov/http/reply.h"
#include "zov/http/reply_slots.h"
#include "zov/http/serving_thread.h"
#include "zov/http/router.h"
#include "zov/http/gate.h"

namespace zov::remote {
namespace json = korvel::json;

namespace {

// Takes a phone's request from its first checks to its answer. remote_gate looks the cookie up in
// `remote.members` and hands the request back with an access class, or answers it on the spot.
// dispatch_remote then tries the routes from the least guarded to the most: page and sign-in, open
// routes, public files, a member's stop, the phone's own routes, and last what the access rules
// let through to the Daemon. The first match answers and consumes the request, so the order of
// these steps decides who reaches what.
constexpr std::size_t kBodyLimit = 1024 * 1024;
// On a quiet hub this is also how long an unpaired phone's stream can linger: the wait in
// serve_phone_events ends after these 15 seconds, and the pairing is checked then.
constexpr auto kKeepAliveAfter = std::chrono::seconds(15);

// Without a `?`, find gives npos and substr keeps the whole target; `/pair?x=1` gives `/pair`. The
// gate compares exact paths, so a query left on would make an open route ask for a cookie.
std::string path_only(std::string_view target) { return std::string(target.substr(0, target.find('?'))); }

void refuse(request::Request request, const Refusal& refusal) {
    respond(std::move(request), StatusText{refusal.status, refusal.sentence});
}

// Looks for the file in the directory of the configured page. With no page set, a page path
// without a directory, or a file that can't be opened, `bytes` stays unset and the phone gets a
// 404 naming the file. A served file may be cached for 86400 seconds, one day, so a replaced one
// can take that long to reach a phone; files marked fresh go through serve_page_script instead.
void serve_public_file(Remote& remote, request::Request request, const PublicFile& file) {
    std::optional<std::string> bytes;
    if (remote.page && remote.page->has_parent_path()) {
        std::ifstream in(remote.page->parent_path() / std::string(file.file), std::ios::binary);
        if (in) {
            std::ostringstream out;
            out << in.rdbuf();
            if (in.good() || in.eof()) bytes = out.str();
        }
    }
    if (!bytes) return respond(std::move(request), StatusText{404, std::string(file.file) + " isn't installed"});
    std::move(request).respond({200,
                                {{"Content-Type", std::string(file.content_type)},
                                 {"Cache-Control", "max-age=86400"},
                                 {"X-Content-Type-Options", "nosniff"}},
                                std::move(*bytes)});
}

// Narrows a guest's use of the player before the router sees it: a string `command` has to be in
// the list below, so `play` goes on and `stop` gets a 404. The parsed value serves this check
// alone; the router is handed the original bytes.
void guest_media(Daemon& daemon, request::Request request) {
    auto body = request.read_body(kBodyLimit);
    if (body.error) return respond(std::move(request), StatusText{400, "read body: " + *body.error});
    json::Value parsed;
    try {
        parsed = json::parse(body.bytes);
    } catch (const json::Error&) {
        parsed = nullptr;
    }
    if (parsed.is_object() && parsed.contains("command") && parsed["command"].is_string()) {
        const std::string command = parsed["command"].get<std::string>();
        static const std::array<std::string_view, 5> allowed = {"play", "pause", "toggle", "next", "previous"};
        if (std::find(allowed.begin(), allowed.end(), command) == allowed.end())
            return respond(std::move(request), StatusText{404, "guests can't send " + quote(command)});
    }
    clear_reply_slots();
    // Raised for the router call alone and lowered before the answer goes out.
    FROM_PHONE = true;
    Routed routed = daemon.handle("POST", "/media", "", body.bytes);
    FROM_PHONE = false;
    respond(std::move(request), std::move(routed));
}

// GET /events for a phone: the opening frames its level may see, then every frame of
// the hub that it hears, until it is no longer paired or goes.
void serve_phone_events(Daemon& daemon, request::Request request, const Caller& who) {
    // Subscribes before reading any state, so a change made while the opening is put together
    // waits in the subscription. Subscribing afterwards would lose it; this way a frame may at
    // worst repeat what the opening said.
    auto subscription = std::make_shared<Subscription>(daemon.hub.subscribe());
    const std::optional<Level> level = guest_level(daemon.store, who.id);
    // A missing level counts like Full and gets all six opening frames. Music gets `now_playing`
    // and `playing` alone; any other level gets `volume` as well.
    const bool whole = !level || *level == Level::Full;
    std::string opening;
    if (whole) {
        auto store = daemon.store.lock();
        opening = event_frame("state", store->revision, daemon.state(*store));
    }
    // One snapshot feeds the status, now_playing and clipping frames, so the opening doesn't
    // contradict itself about held output or clipping.
    const korvel::engine::Status engine_now = daemon.engine.status();
    if (whole) opening += event_frame("status", status_json(engine_now, daemon.meters.level()));
    opening += event_frame("now_playing",
                           NowPlayingService::heard(daemon.now_playing.now_playing_json(), engine_now.output_held));
    opening += event_frame("playing", daemon.playback.playing_json());
    if (whole) opening += event_frame("clipping", daemon.meters.clipping(engine_now.clipped, true));
    if (!level || *level != Level::Music) {
        std::optional<VolumeState> published = *daemon.volume.last_volume.lock();
        opening += event_frame("volume", published ? volume_state_to_json(*published) : json::Value());
    }
    // The thread outlives this call, so it shares ownership of the request and the subscription
    // and keeps its own id and level. `d` is a bare pointer: the Daemon has to outlive the stream.
    auto owned = std::make_shared<request::Request>(std::move(request));
    Daemon* d = &daemon;
    spawn_serving("events", owned, [d, owned, subscription, id = who.id, level, opening = std::move(opening)] {
        std::unique_ptr<request::Stream> stream = std::move(*owned).take_over();
        if (!stream) return;
        if (!stream->write(opening)) return;
        for (;;) {
            if (subscription->overflowed()) return;
            auto next = subscription->next(kKeepAliveAfter, *stream);
            if (next.kind == Subscription::Next::Kind::Ended) return;
            std::string frame = next.kind == Subscription::Next::Kind::Frame ? next.text() : std::string(kKeepAlive);
            // Asked after the wait and before the write, so a frame that comes in once the phone
            // is unpaired isn't sent to it. A frame the level may not hear is skipped and the
            // stream goes on.
            if (!still_paired(d->store, id)) return;
            if (!phone_hears(level, frame)) continue;
            if (!stream->write(d->for_phone(std::move(frame)))) return;
        }
    });
}

constexpr std::string_view kControllerStop = "/measure/controller/stop";

// A stop: the room measurement's or Sweep Tune's, answered with the revision it set.
void answer_stop(Daemon& daemon, request::Request request, const std::string& path) {
    // The revision comes back beside the value, in a reply slot. Clearing first keeps a revision
    // left by earlier work out of this answer, and it is taken right after the stop that set it.
    clear_reply_slots();
    json::Value value = path == kControllerStop ? daemon.measurement.controller_stop()
                                                : daemon.sweep.sweep_stop(sweep_tune::Kind::sweep_tune);
    auto revision = take_reply_revision();
    respond_json(std::move(request), 200, std::move(value), revision);
}

// Routes served to anyone, before identification.
struct OpenRoute {
    std::string_view method;
    std::string_view path;
    void (*serve)(Remote&, request::Request);
};
const OpenRoute kOpenRoutes[] = {
    // method  path            handler
    {"POST",   "/pair",        pair_phone},
    {"POST",   "/pair/guest",  pair_guest},
};

// The phone's own routes, served to an identified phone before the access rules.
struct PhoneRoute {
    std::string_view method;
    std::string_view path;
    // A guest asking for a members-only row isn't refused here: the row doesn't match, and the
    // request goes on to guest_allowed like any other.
    bool members_only;
    void (*serve)(Remote&, request::Request, const std::string& id);
};
const PhoneRoute kPhoneRoutes[] = {
    // method  path               members only  handler
    {"GET",    "/remote/me",      false,        me},
    {"POST",   "/remote/me",      false,        rename_me},
    {"POST",   "/pair/link",      true,         link_phone},
    {"POST",   "/remote/invite",  true,         invite},
    {"DELETE", "/remote/invite",  true,         end_invites},
};

}  // namespace

// Either answers the request and returns Answered, or gives it back inside Admitted with its
// access class. The request is moved in both cases, so the caller has only what is returned.
remote_http::Gated remote_gate(Remote& remote, request::Request request) {
    if (auto refusal = remote_guard(request)) {
        refuse(std::move(request), *refusal);
        return remote_http::Answered{};
    }
    const std::string path = path_only(request.target());
    const std::string& method = request.method();
    // A phone that isn't paired yet has no cookie, so these go through without one. They mirror
    // what dispatch_remote serves before identification: an open route added there but not here
    // would get a 401 from the gate.
    if ((method == "GET" && (path == "/" || public_file(path) || sign_in_return(path))) ||
        (method == "POST" && (path == "/pair" || path == "/pair/guest")))
        return remote_http::Admitted{std::move(request), AccessClass::Open};
    auto hash = cookie_hash(request.headers(), request.secure());
    std::optional<Found> found;
    if (hash) found = remote.members.find(*hash);
    if (!found) {
        respond(std::move(request), StatusText{401, std::string(kNotPaired)});
        return remote_http::Answered{};
    }
    // A guest record without a level is treated as Music, the fallback dispatch_remote uses too,
    // so both stages agree on such a phone.
    AccessClass access = found->role == Role::Member ? AccessClass::Member : access_class(found->level.value_or(Level::Music));
    return remote_http::Admitted{std::move(request), access};
}

void dispatch_remote(Daemon& daemon, Remote& remote, request::Request request) {
    if (auto refusal = remote_guard(request)) return refuse(std::move(request), *refusal);
    auto [path, query] = split_target(request.target());
    // A copy, because the 404 texts below are built from it in the same call that moves the
    // request away.
    const std::string method = request.method();
    if (method == "GET" && path == "/") return serve_page(daemon.phone_page, std::move(request));
    if (method == "GET" && sign_in_return(path)) {
        // Only the page answers it: nothing of the address is read, echoed or followed
        // here; the page takes the state and code to the sign-in's finish.
        if (request.target().size() > kSignInReturnLimit)
            return respond(std::move(request), StatusText{414, "That sign-in came back too long. Sign in again."});
        return serve_page(daemon.phone_page, std::move(request));
    }
    for (const OpenRoute& route : kOpenRoutes)
        if (method == route.method && path == route.path) return route.serve(remote, std::move(request));
    if (method == "GET")
        if (auto file = public_file(path))
            return file->fresh ? serve_page_script(daemon.phone_page, file->file, std::move(request))
                               : serve_public_file(remote, std::move(request), *file);

    // The short way is for members alone. A guest, or a phone `members` doesn't find, goes on to
    // identification, and the controller's stop is then answered further down if the access rules
    // allow it.
    const bool stop = method == "POST" && (path == kControllerStop || sweep_tune_stop(path));
    if (stop) {
        // A member's stop needs no identification against the store, nor its body.
        auto hash = cookie_hash(request.headers(), request.secure());
        auto found = hash ? remote.members.find(*hash) : std::nullopt;
        if (found && found->role == Role::Member) return answer_stop(daemon, std::move(request), path);
    }

    auto identified = caller(remote, request);
    if (auto* refusal = std::get_if<std::string>(&identified)) return respond(std::move(request), StatusText{401, *refusal});
    const Caller who = std::get<Caller>(identified);
    const bool member = who.role == Role::Member;
    for (const PhoneRoute& route : kPhoneRoutes)
        if (method == route.method && path == route.path && (member || !route.members_only))
            return route.serve(remote, std::move(request), who.id);

    // A route the phone may not use and one that doesn't exist both end in the same 404, so the
    // answer doesn't tell a guest which it was.
    const bool allowed_route = member ? allowed(method, path) : guest_allowed(who.level.value_or(Level::Music), method, path);
    if (!allowed_route) return respond(std::move(request), StatusText{404, "no route " + method + " " + path});
    if (method == "POST" && path == kControllerStop) return answer_stop(daemon, std::move(request), path);
    if (!member && method == "POST" && path == "/media") return guest_media(daemon, std::move(request));
    if (!member && method == "GET" && path == "/response") {
        // A guest hears nothing of a Sweep Tune preview.
        FROM_PHONE = true;
        daemon.finish_with(std::move(request), path, query, [](json::Value& value) {
            if (value.is_object()) value["preview"] = nullptr;
        });
        FROM_PHONE = false;
        return;
    }
    // The leading segment is dropped before the call: `/sweep-tune/a/b` hands on `a` and `b`, with
    // the method, the body and the phone's id as the caller.
    std::vector<std::string_view> segments = split_segments(path);
    if (!segments.empty() && segments.front() == "sweep-tune") {
        if (!member) return respond(std::move(request), StatusText{404, "no route " + method + " " + path});
        auto body = request.read_body(kBodyLimit);
        if (body.error) return respond(std::move(request), StatusText{400, "read body: " + *body.error});
        segments.erase(segments.begin());
        return respond(std::move(request), daemon.sweep.sweep_tune_as(sweep_tune::Caller{who.id}, method, segments, body.bytes));
    }
    if (method == "POST" && path == "/remote/analytics") {
        auto body = request.read_body(kBodyLimit);
        if (body.error) return respond(std::move(request), StatusText{400, "read body: " + *body.error});
        auto failure = phone_analytics(remote, who.id, body.bytes);
        return respond_empty(std::move(request), failure);
    }
    // Has to stand before the catch-all below, which would take the request past the level filter
    // of serve_phone_events.
    if (method == "GET" && path == "/events") return serve_phone_events(daemon, std::move(request), who);
    daemon.serve(std::move(request), path, query, who.id);
}

// Counts under one fixed limiter key, since the call brings no phone id. Senders on this route
// share that allowance, apart from the phones, whose keys are their ids.
void post_analytics(Remote& remote, StreamCall call) {
    auto body = call.request.read_body(kBodyLimit);
    if (body.error) return respond(std::move(call.request), StatusText{400, "read body: " + *body.error});
    respond_empty(std::move(call.request), phone_analytics(remote, "127.0.0.1", body.bytes));
}

// Reads the event before asking the limiter, so a malformed one gets a 400 and uses up none of the
// sender's allowance. An event over the limit is dropped without an error: the sender gets the
// same empty answer as for one that reached the hub.
std::optional<StatusText> phone_analytics(Remote& remote, const std::string& key, std::string_view body) {
    analytics::PhoneEvent event;
    try {
        event = analytics::PhoneEvent::read(body);
    } catch (const json::Error& e) {
        return StatusText{400, std::string("not an analytics event: ") + e.what()};
    }
    if (remote.limiter.take(key, analytics::Limiter::Clock::now())) remote.hub.send(analytics::analytics_frame(event));
    return std::nullopt;
}

}  // namespace zov::remote
