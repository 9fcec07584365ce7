/*
 * Serves the tone sessions of two features through one service, with a `SweepKind` telling them
 * apart. A request's body is first read into a typed record, and a refusal at that stage ends the
 * request before the service is called. The /sweep-tune paths meet in one dispatcher that knows
 * the caller, while the /sound-check handlers act as the computer. Both work on a single session
 * slot behind a lock, which a background thread also ticks while a session is open.
 */
#include "zov/routes/sweep_tune.h"

#include <thread>

#include "zov/support/threads.h"
#include "zov/sweep_tune/reading.h"
#include "zov/sweep_tune/requests.h"

namespace zov {

namespace json = korvel::json;
using sweep_tune::ApproveRequest;
using sweep_tune::Caller;
using sweep_tune::CheckApprove;
using sweep_tune::CheckHeartbeat;
using sweep_tune::CheckSession;
using sweep_tune::CheckTone;
using sweep_tune::DraftRequest;
using sweep_tune::Heartbeat;
using sweep_tune::SaveRequest;
using sweep_tune::SessionRequest;
using sweep_tune::StopRequest;
using sweep_tune::ToneAsk;
using sweep_tune::ToneRequest;
using sweep_tune::read_body;
using SweepKind = sweep_tune::Kind;

namespace {

// A body's record; a refusal's sentence says where in the body it points.
template <class T>
std::variant<T, StatusText> read(std::string_view body) {
    try {
        return read_body<T>(body, [](const json::Value& value) { return T::read(value); });
    } catch (const json::Error& e) {
        return StatusText{400, std::string("invalid JSON: ") + e.what()};
    }
}

// "mine": whether the open Sweep Tune session is the caller's.
Routed mine(SweepTuneService& sweep, const Caller& caller, Routed routed) {
    // Refusals pass through unchanged. This takes the slot's lock itself, so a caller must not be
    // holding it. The result is false with no session, with a sound check open, or with another
    // caller's session, and the keys are sorted again after the insertion.
    if (auto* document = std::get_if<json::Value>(&routed)) {
        auto slot = sweep.sessions.slot.lock();
        (*document)["mine"] = *slot && (*slot)->kind == SweepKind::sweep_tune && (*slot)->owned_by(caller);
        json::sort_keys(*document);
    }
    return routed;
}

std::string joined(const std::vector<std::string_view>& rest) {
    std::string text;
    for (std::size_t i = 0; i < rest.size(); ++i) text += (i ? "/" : "") + std::string(rest[i]);
    return text;
}

// For GET with the rest ["a", "b"] the sentence reads "no route GET /sweep-tune/a/b".
Routed no_route(std::string_view method, std::string_view first, const std::vector<std::string_view>& rest) {
    return StatusText{404, "no route " + std::string(method) + " /" + std::string(first) + "/" + joined(rest)};
}

// Callers name T, as it cannot be deduced from the text, and `then` runs only once the body has
// been read as one.
template <class T, class Then>
Routed with(std::string_view body, Then then) {
    auto request = read<T>(body);
    if (auto* refusal = std::get_if<StatusText>(&request)) return *refusal;
    return then(std::get<T>(request));
}

Routed stop_with(SweepTuneService& sweep, SweepKind kind, std::string_view body) {
    // Stopping needs no body. One that is sent must still read as a StopRequest, or the stop is
    // refused and nothing is stopped.
    if (!body.empty()) {
        auto request = read<StopRequest>(body);
        if (auto* refusal = std::get_if<StatusText>(&request)) return *refusal;
    }
    return sweep.sweep_stop(kind);
}

}  // namespace

Routed SweepTuneService::sweep_tune_as(const Caller& caller, std::string_view method,
                                       const std::vector<std::string_view>& rest, std::string_view body) {
    const SweepKind kind = SweepKind::sweep_tune;
    if (method == "GET" && rest.empty()) {
        auto slot = sessions.slot.lock();
        // Reconciling and building the document share one lock, so the reply shows the slot just
        // as it was brought up to date.
        sweep_reconcile(*slot, sweep_clock());
        json::Value document = sweep_json(*slot);
        // Given up here because `mine` locks the same slot.
        slot.release();
        return mine(*this, caller, std::move(document));
    }
    // Anything but exactly one segment leaves the action empty, so /sweep-tune/session/x matches
    // no branch and ends as the 404 prepared below.
    const std::string_view action = rest.size() == 1 ? rest[0] : std::string_view();
    // Tested ahead of the body, so a phone gets the 403 whatever it sent.
    if (method == "POST" && action == "approve" && !caller.is_mac()) return StatusText{403, "only the computer approves a tone"};
    Routed routed = no_route(method, "sweep-tune", rest);
    if (method == "POST" && action == "session") {
        routed = with<SessionRequest>(body, [&](const SessionRequest& r) { return sweep_start(caller, kind, r); });
    } else if (method == "DELETE" && action == "session") {
        routed = sweep_cancel(caller, kind);
    } else if (method == "POST" && action == "heartbeat") {
        routed = with<Heartbeat>(body, [&](const Heartbeat& r) { return sweep_heartbeat(caller, kind, r); });
    } else if (method == "POST" && action == "tone") {
        routed = with<ToneRequest>(body, [&](const ToneRequest& r) { return sweep_tone(caller, kind, r.ask); });
    } else if (method == "POST" && action == "stop") {
        routed = stop_with(*this, kind, body);
    } else if (method == "POST" && action == "draft") {
        routed = with<DraftRequest>(body, [&](const DraftRequest& r) { return sweep_draft(caller, r); });
    } else if (method == "POST" && action == "approve") {
        routed = with<ApproveRequest>(body, [&](const ApproveRequest& r) { return sweep_approve(kind, r); });
    } else if (method == "POST" && action == "save") {
        // Returns directly, so a saved result carries no "mine".
        return with<SaveRequest>(body, [&](const SaveRequest& r) { return sweep_save(caller, r); });
    } else {
        return routed;
    }
    // Ownership is looked up after the action, so "mine" speaks of the slot as it stands
    // afterwards, not as the request found it.
    return mine(*this, caller, std::move(routed));
}

void serve_sweep_tune(SweepTuneService& sweep, StreamCall call) {
    auto body = call.request.read_body(Daemon::kBodyLimit);
    if (body.error) return respond(std::move(call.request), StatusText{400, "read body: " + *body.error});
    std::vector<std::string_view> segments = split_segments(call.path);
    // Drops the leading route name: /sweep-tune/session leaves ["session"]. The segments are views
    // into `call.path`, which stays in place while the request is moved.
    segments.erase(segments.begin());
    // Copied beforehand, because the arguments of `respond` have no fixed order of evaluation and
    // one of them moves the request.
    const std::string method = call.request.method();
    respond(std::move(call.request), sweep.sweep_tune_as(Caller{call.caller}, method, segments, body.bytes));
}

Routed sweep_tune_prefix(Daemon& d, const Call& call) {
    std::vector<std::string_view> rest(call.segments.begin() + 1, call.segments.end());
    const Caller caller = FROM_PHONE ? Caller{std::string()} : Caller::mac();
    return d.sweep.sweep_tune_as(caller, call.method, rest, call.body);
}

Routed get_sound_check(SweepTuneService& sweep, const Call&) {
    // One guard covers both the reconciling and the reading. This reply gets no "mine", since
    // these routes act for the computer alone.
    auto slot = sweep.sessions.slot.lock();
    sweep.sweep_reconcile(*slot, sweep.sweep_clock());
    return sweep.check_json(*slot);
}

Routed post_sound_check_session(SweepTuneService& sweep, const Call& call) {
    return with<CheckSession>(call.body, [&](const CheckSession& r) {
        // The body is converted to the session request that /sweep-tune uses, so both features
        // start through the same code and differ by kind.
        return sweep.sweep_start(Caller::mac(), SweepKind::sound_check, r.request());
    });
}

Routed delete_sound_check_session(SweepTuneService& sweep, const Call&) { return sweep.sweep_cancel(Caller::mac(), SweepKind::sound_check); }

Routed post_sound_check_heartbeat(SweepTuneService& sweep, const Call& call) {
    return with<CheckHeartbeat>(call.body, [&](const CheckHeartbeat& r) {
        return sweep.sweep_heartbeat(Caller::mac(), SweepKind::sound_check, r.heartbeat());
    });
}

Routed post_sound_check_tone(SweepTuneService& sweep, const Call& call) {
    // A body that reads well can still be refused when it is turned into a tone. The return type
    // is spelled out because the two returns have different types.
    return with<CheckTone>(call.body, [&](const CheckTone& r) -> Routed {
        auto ask = r.ask();
        if (auto* refusal = std::get_if<StatusText>(&ask)) return *refusal;
        return sweep.sweep_tone(Caller::mac(), SweepKind::sound_check, std::get<ToneAsk>(ask));
    });
}

Routed post_sound_check_stop(SweepTuneService& sweep, const Call& call) { return stop_with(sweep, SweepKind::sound_check, call.body); }

Routed post_sound_check_approve(SweepTuneService& sweep, const Call& call) {
    return with<CheckApprove>(call.body, [&](const CheckApprove& r) { return sweep.sweep_approve(SweepKind::sound_check, r.approve()); });
}

// The thread keeps a reference and its loop never ends, so the service must live as long as the
// thread does.
void start_sweep_tune_worker(SweepTuneService& sweep) {
    // Four ticks a second while a session is open; asleep while none is.
    threads::spawn_critical("sweep-tune", [&sweep] {
        for (;;) {
            if (!sweep.sessions.session_open.load()) {
                // Blocks until an opening is signalled, then discards any further signals, as one
                // wake-up is enough. The flag is tested again before ticking, so a signal left by
                // a session already closed causes no tick.
                sweep.sessions.opened.receive();
                sweep.sessions.opened.drain();
                continue;
            }
            // The sleep comes first, so a session's first tick is about 250 ms after the thread
            // sees it open. The session may close during the sleep, and the tick then still runs
            // once, so it must cope with an empty slot.
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            sweep.sweep_tune_tick_at(sweep.sweep_clock());
        }
    });
}

}  // namespace zov
