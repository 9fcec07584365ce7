// The phone measurement controller: a phone drives the room measurement that runs on
// the computer through one mailbox. The phone reads the state and posts commands, heartbeats
// and stops; the desktop application polls for the next command and posts its reports.
// Both sides poll: nothing here is published.

#include "zov/measure/controller.h"
#include "zov/routes/measure.h"

namespace zov {

namespace json = korvel::json;

namespace {

// One reading of each clock, taken together for a command, a heartbeat or a stop. Expiry in
// controller_expire is judged by the stimulus clock alone.
phone_measure::Clocks clocks(EngineService& engine) {
    return phone_measure::Clocks{phone_measure::Instant::clock::now(), engine.stimulus_now()};
}

}  // namespace

// The caller holds the mailbox lock. Each method below except controller_stop calls this once it
// has the lock, so a lapse is noticed at the next call from either side, and the stimulus is
// stopped before that call gets its answer.
void MeasurementService::controller_expire(phone_measure::Mailbox& box) {
    if (phone_measure::expire(box, engine_.stimulus_now())) stop_stimulus(false);
}

// The lock lasts from the expiry to the reply, so no command or report can change the mailbox
// between the two.
json::Value MeasurementService::controller_next() {
    auto box = mailbox.lock();
    controller_expire(*box);
    return phone_measure::next(*box, phone_measure::Instant::clock::now());
}

json::Value MeasurementService::controller_state() {
    auto box = mailbox.lock();
    controller_expire(*box);
    return box->state(phone_measure::Instant::clock::now());
}

Routed MeasurementService::controller_command(const phone_measure::Request& request) {
    auto box = mailbox.lock();
    controller_expire(*box);
    // The answer is a variant whose alternatives each convert to Routed; the generic lambda turns
    // whichever one it holds into the reply.
    return std::visit([](auto answer) -> Routed { return answer; }, phone_measure::command(*box, request, clocks(engine_)));
}

Routed MeasurementService::controller_heartbeat(const phone_measure::Heartbeat& beat) {
    auto box = mailbox.lock();
    controller_expire(*box);
    return std::visit([](auto answer) -> Routed { return answer; }, phone_measure::heartbeat(*box, beat, clocks(engine_)));
}

// An invalid report is refused before the lock is taken, so it neither changes the mailbox nor
// sets off an expiry.
Routed MeasurementService::controller_report(phone_measure::Report report) {
    if (!phone_measure::valid(report)) return StatusText{400, "Invalid measurement metadata."};
    auto box = mailbox.lock();
    controller_expire(*box);
    return phone_measure::take_report(*box, std::move(report), phone_measure::Instant::clock::now());
}

// No expiry is needed first, because the stimulus is stopped whatever state the mailbox was in.
// The reply is the state that stop returned, taken before stop_stimulus runs. As in
// controller_expire, stop_stimulus runs with the mailbox locked, so any lock it takes comes after
// the mailbox's.
json::Value MeasurementService::controller_stop() {
    auto box = mailbox.lock();
    json::Value state = phone_measure::stop(*box, clocks(engine_));
    stop_stimulus(false);
    return state;
}

Routed get_measure_controller(MeasurementService& measurement, const Call&) { return measurement.controller_state(); }

Routed post_measure_controller(MeasurementService& measurement, const Call& call) {
    // parse gives either the request or the refusal to send back, so a body that can't be read
    // never reaches the mailbox.
    auto body = parse<phone_measure::Request>(call.body, phone_measure::Request::read);
    if (auto* refusal = std::get_if<StatusText>(&body)) return *refusal;
    return measurement.controller_command(std::get<phone_measure::Request>(body));
}

Routed get_measure_controller_next(MeasurementService& measurement, const Call&) { return measurement.controller_next(); }

Routed post_measure_controller_heartbeat(MeasurementService& measurement, const Call& call) {
    auto body = parse<phone_measure::Heartbeat>(call.body, phone_measure::Heartbeat::read);
    if (auto* refusal = std::get_if<StatusText>(&body)) return *refusal;
    return measurement.controller_heartbeat(std::get<phone_measure::Heartbeat>(body));
}

Routed post_measure_controller_report(MeasurementService& measurement, const Call& call) {
    auto body = parse<phone_measure::Report>(call.body, phone_measure::Report::read);
    if (auto* refusal = std::get_if<StatusText>(&body)) return *refusal;
    // Moved rather than copied: controller_report takes the report by value and passes it on to
    // the mailbox.
    return measurement.controller_report(std::get<phone_measure::Report>(std::move(body)));
}

Routed post_measure_controller_stop(MeasurementService& measurement, const Call&) { return measurement.controller_stop(); }

}  // namespace zov
