/*
 * Moves a phone-driven measurement through its phases by editing the `Mailbox` it is handed, with
 * no state or lock of its own. A phone's request passes the checks in `command`, becomes the
 * pending command through `issue`, and leaves with the application's next poll in `next`; progress
 * comes back through `take_report`. Each `issue` starts a new generation without an authorisation,
 * so heartbeats, reports and stimulus requests that name an earlier generation stop matching.
 */
#include "zov/measure/controller.h"

#include <algorithm>
#include <optional>
#include <string>

#include "base/json.h"
#include "zov/support/pacing.h"

namespace zov::phone_measure {

namespace json = korvel::json;

namespace {

StatusText conflict(const char* text) { return StatusText{409, text}; }

// Whether the last command was issued less than the gap between commands (2 s) ago.
bool too_soon(const std::optional<Instant>& last, Instant now) {
    // Before the first command there is no instant to compare, so nothing is held back.
    return last && now - *last < pacing().measure_action_gap;
}

// How long a phone's authorisation lasts after its command or heartbeat, on the stimulus
// clock.
std::uint64_t authorization_ns() {
    return static_cast<std::uint64_t>(std::chrono::nanoseconds(pacing().measure_authorization).count());
}

bool offers(const Report& report, const std::optional<std::string>& uid) {
    // A missing uid matches nothing, which refuses a "start" that names no input.
    return uid && std::any_of(report.inputs.begin(), report.inputs.end(),
                              [&](const Input& input) { return input.uid == *uid; });
}

// The phase a command leads to, or none when its rule fails.
std::optional<std::string> phase_after(const Report& report, const Request& request) {
    // An unknown action falls through to none, so `command` answers it with the same 409 as a
    // failed rule.
    const std::string& action = request.action;
    if (action == "start") {
        if (offers(report, request.input_uid)) return "starting";
    } else if (action == "verify") {
        if (report.result && !report.result->verified) return "verifying";
    } else if (action == "accept") {
        const auto& result = report.result;
        // A verified score of 49 can be accepted in the ordinary way but not by one click, which
        // needs 50 and the result's own permission.
        if (result && result->verified && (!request.one_click || (result->one_click_apply && result->score >= 50)))
            return "accepting";
    } else if (action == "restore") {
        if (report.restoration_needed) return "stopping";
    }
    return std::nullopt;
}

}  // namespace

bool well_formed_token(const std::optional<std::string>& token) {
    return token && token->size() == 32 &&
           std::all_of(token->begin(), token->end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool expire(Mailbox& box, std::uint64_t now_ns) {
    // The end instant itself counts as expired. `issue` drops the authorisation, so a further call
    // returns false and one lapse issues one "stop".
    if (!box.authorization || now_ns < box.authorization->expires_ns) return false;
    box.issue("stop", std::nullopt, false, true, now_ns);
    box.report.phase = "stopping";
    // Set after `issue`, which clears the error.
    box.report.error = "Phone authorisation expired after three seconds without a heartbeat.";
    return true;
}

json::Value next(Mailbox& box, Instant now) {
    box.last_poll = now;
    json::Value command = box.pending ? box.pending->to_json() : json::Value();
    // Later polls get a null command until another is issued.
    box.pending.reset();
    return json::Value{{"generation", box.generation}, {"sequence", box.report.sequence}, {"command", std::move(command)}};
}

Answer command(Mailbox& box, const Request& request, Clocks at) {
    // The checks only read the mailbox, so a refused command leaves the revision, the pending
    // command and the start of the two-second gap as they were.
    if (!polled_recently(box.last_poll, at.now)) return StatusText{503, "Open korvel on the computer to measure."};
    if (!request.confirmed) return conflict("Confirm this action explicitly before continuing.");
    // Must match exactly: a report that changed the state after the phone last read it makes the
    // command stale.
    if (request.revision != box.revision) return conflict("Measurement changed. Check the latest result before confirming.");
    if (busy(box.report.phase)) return conflict("Stop or finish the current measurement first.");
    if (box.report.restoration_needed && request.action != "restore")
        return conflict("Restore the previous correction on the computer first.");
    // "accept" and "restore" need no token and leave the mailbox without an authorisation, even
    // when one is sent.
    const bool owned = request.action == "start" || request.action == "verify";
    if (owned && !well_formed_token(request.authorization)) return conflict("A phone-owned run authorisation is required.");
    const std::optional<std::string> phase = phase_after(box.report, request);
    if (!phase) return conflict("This action needs a valid input or the required confirmed runs.");
    if (too_soon(box.last_action, at.now)) return StatusText{429, "Wait two seconds before another measurement action."};

    box.last_action = at.now;
    // Comes before the authorisation and the phase are set, since `issue` would wipe an
    // authorisation stored earlier.
    box.issue(request.action, request.input_uid, true, request.one_click, at.stimulus_ns);
    if (owned)
        box.authorization = Authorization{*request.authorization, at.stimulus_ns + authorization_ns(),
                                          at.stimulus_ns + kCommandNs};
    box.report.phase = *phase;
    // "verify" keeps the result, because that is what it confirms; only a new run clears it.
    if (request.action == "start") {
        box.report.result.reset();
        box.report.progress = 0.0;
    }
    return box.state(at.now);
}

Answer heartbeat(Mailbox& box, const Heartbeat& beat, Clocks at) {
    if (beat.generation != box.generation || !box.authorization || box.authorization->token != beat.authorization)
        return conflict("This phone no longer owns an active measurement.");
    // Counted from now and not added to the old end, so heartbeats in quick succession do not pile
    // up time.
    box.authorization->expires_ns = at.stimulus_ns + authorization_ns();
    return box.state(at.now);
}

json::Value take_report(Mailbox& box, Report report, Instant now) {
    // With sequence 4 kept, a report numbered 4 or 3 is a repeat or late and changes nothing.
    if (report.generation == box.generation && report.sequence > box.report.sequence) {
        Report same = report;
        // Levelled so the comparison sees only the other members; a bare sequence step leaves the
        // phone's revision current.
        same.sequence = box.report.sequence;
        if (!(same == box.report)) ++box.revision;
        if (!busy(report.phase)) box.authorization.reset();
        box.report = std::move(report);
    }
    return box.state(now);
}

json::Value stop(Mailbox& box, Clocks at) {
    // Issued in any phase, even at rest. The new generation makes `take_report` ignore late
    // reports of the stopped run.
    box.issue("stop", std::nullopt, false, true, at.stimulus_ns);
    box.report.phase = "stopping";
    return box.state(at.now);
}

bool serves_stimulus(const Mailbox& box, std::uint64_t generation, Instant now) {
    const std::string& phase = box.report.phase;
    // "stopping" and "accepting" are busy but play no test signal. The authorisation's end is not
    // compared here; `expire` is what removes a lapsed one.
    return generation == box.generation && (phase == "starting" || phase == "measuring" || phase == "verifying") &&
           polled_recently(box.last_poll, now) && box.authorization.has_value();
}

}  // namespace zov::phone_measure
