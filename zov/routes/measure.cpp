// The room measurement's test signal: every play is a short lease that the application
// renews, each renewal optionally tied to one microphone capture by a capture deadline
// and, for a phone-driven run, to the phone measurement controller. Also the room fit,
// which the "personal-autoeq" plugin computes.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "eq-macos/io/stimulus.h"
#include "eq-macos/supervisor/system_eq.h"
#include "zov/measure/controller.h"
#include "zov/routes/fit_call.h"
#include "zov/routes/measure.h"
#include "zov/store/moved.h"
#include "zov/support/log.h"

namespace zov {

namespace json = korvel::json;
using namespace std::chrono_literals;

namespace {

constexpr auto kLease = 1s;
constexpr auto kCaptureLease = std::chrono::nanoseconds(measure::kCaptureLeaseNs);
constexpr double kLoudestDb = -12.0;
// A renewal that spends this long in the daemon is logged: half the capture lease.
constexpr auto kSlowRenewal = 40ms;

StatusText conflict(const char* text) { return StatusText{409, text}; }

long long ms_between(measure::LeaseClock::time_point from, measure::LeaseClock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

}  // namespace

Routed MeasurementService::stimulate(const measure::StimulusRequest& request) {
    // A renewal is judged on the instant it reached the daemon: what it then waits for
    // here is the daemon's doing, not the client's.
    const auto arrived = measure::LeaseClock::now();
    if (!std::isfinite(request.level_db)) return StatusText{400, "level_db must be a number"};
    // A phone-driven run keeps the mailbox to the end, so the controller cannot stop it
    // half way through.
    std::optional<PoisonLock<phone_measure::Mailbox>::Guard> box;
    if (request.controller_generation) {
        box.emplace(mailbox.lock());
        controller_expire(**box);
        if (!phone_measure::serves_stimulus(**box, *request.controller_generation, measure::LeaseClock::now()))
            return conflict("The phone measurement was stopped or disconnected.");
    }
    auto slot = slot_.lock();
    if (slot->closing) return StatusText{503, "zov is quitting"};
    if (!request.confirmed) return conflict("the user hasn't confirmed the test signal");
    {
        auto status = engine_.last_status.lock();
        if (!status->output_device || *status->output_device != request.device)
            return conflict("that output isn't the current one");
    }
    {
        // The committed store is all these checks read: a write saving "zov.json" lets
        // readers in, so a renewal does not wait out the disk.
        auto held = store_.read();
        if (held->draft) return conflict("the preset has unsaved changes: save or discard them first");
        if (held->output_kind(request.device) != OutputKind::Speakers)
            return conflict("only an output set as speakers can be measured");
        if (gain_move::keeps_full_volume(held->output(request.device)))
            return conflict(
                "Keep full volume is on for this output: turn it off on the computer, in Settings, Outputs, to measure");
    }
    if (request.renew && !slot->live(arrived, request.device)) {
        if (slot->lease) {
            const auto now = measure::LeaseClock::now();
            log::line("measure: a renewal came " + std::to_string(ms_between(slot->renewed_at, arrived)) +
                      " ms after the one before and " + std::to_string(ms_between(slot->lease->until, arrived)) +
                      " ms after its lease ended; it waited " + std::to_string(ms_between(arrived, now)) +
                      " ms for the daemon");
        }
        return conflict("the measurement ended: start a new confirmed run");
    }
    std::optional<std::uint64_t> deadline = request.capture_deadline_ns;
    if (deadline && !measure::deadline_fits(*deadline, engine_.stimulus_now()))
        return conflict("capture deadline expired or exceeds its short lease");
    std::uint64_t latest = UINT64_MAX;
    if (box) {
        const phone_measure::Authorization& owner = *(*box)->authorization;
        if (!request.renew && engine_.stimulus_now() >= owner.confirm_by_ns)
            return conflict("The explicit confirmation expired before capture started.");
        deadline = deadline ? std::min(*deadline, owner.expires_ns) : owner.expires_ns;
        latest = owner.expires_ns;
    }
    // A start waits until the daemon has followed the engine onto the output: the chain it
    // hands for the plugins' answers would end the signal a moment after it began.
    if (!request.renew && !engine_.settled_on(request.device)) return conflict("that output isn't the current one");
    if (auto refusal = engine_stimulate(request.device, request.level_db, request.renew, deadline, latest))
        return *refusal;

    std::chrono::nanoseconds length = kLease;
    if (deadline) {
        const std::uint64_t now_ns = engine_.stimulus_now();
        if (now_ns > *deadline) return conflict("capture deadline expired");
        length = std::min<std::chrono::nanoseconds>(std::chrono::nanoseconds(*deadline - now_ns), kCaptureLease);
    }
    const auto granted = measure::LeaseClock::now();
    if (request.renew && granted - arrived >= kSlowRenewal && log::due("measure-slow-renewal", granted))
        log::line("measure: a renewal took " + std::to_string(ms_between(arrived, granted)) +
                  " ms in the daemon, " + std::to_string(ms_between(arrived, slot->lease->until)) +
                  " ms before its lease was to end");
    slot->lease = measure::Lease{request.device, granted + length};
    slot->renewed_at = arrived;
    return json::Value{{"device", request.device},
                       {"level_db", std::min(request.level_db, kLoudestDb)},
                       {"lease_ms", deadline ? 80 : 1000}};
}

std::optional<StatusText> MeasurementService::engine_stimulate(const std::string& device, double level_db,
                                                               bool renew, std::optional<std::uint64_t>& deadline_ns,
                                                               std::uint64_t latest_ns) {
    // A Sweep Tune tone shares the one test signal: it gives way.
    engine_.stop_epoch.fetch_add(1);
    // A phone's run may end seconds ahead; the engine takes capture leases of at most
    // 80 ms, which the client renews like any other.
    std::optional<std::uint64_t> span;
    if (!renew) {
        // A start's noise is made here on this request's thread, not under the engine
        // lock, and the first time in a process it takes a while: a capture lease is then
        // counted from after it, as after a wake, as long as it was asked.
        if (EngineService::Handle eq = *engine_.lock()) {
            const std::uint64_t now = eq->signal_clock_ns();
            if (eq->prepare_measurement_noise() && deadline_ns) span = *deadline_ns > now ? *deadline_ns - now : 0;
        }
    }
    if (deadline_ns) {
        const auto asked = std::chrono::steady_clock::now();
        for (;;) {
            // Why the run ended, logged once the engine is let go.
            std::string ended;
            {
                auto eq = engine_.lock();
                if (!*eq) return StatusText{503, "no audio"};
                const std::uint64_t now = (*eq)->signal_clock_ns();
                // Each ask after a wake (or after the noise was made) is a lease as long
                // as the first, from the moment it is asked.
                if (!span) span = *deadline_ns > now ? *deadline_ns - now : 0;
                else deadline_ns = std::min(latest_ns, now + *span);
                const std::uint64_t end = std::min(*deadline_ns, now + measure::kCaptureLeaseNs);
                std::string why;
                if ((*eq)->capture_stimulus(device, end, renew, level_db, &why)) break;
                // A refused renewal, or a lease with nothing left: the run ended.
                if (renew) ended = "its renewal was refused: " + why;
                else if (end <= now) ended = "its deadline passed before it began";
                else if (std::chrono::steady_clock::now() - asked >= kWakeWithin)
                    ended = "the output did not play the engine within " + std::to_string(kWakeWithin.count()) +
                            " ms of its start";
            }
            if (!ended.empty()) {
                log::line("measure: a capture measurement ended: " + ended);
                return conflict("the capture measurement ended");
            }
            // The refused start woke the output (or asked for the chain again): the engine
            // plays there within a few cycles once the device runs.
            std::this_thread::sleep_for(5ms);
        }
        engine_.signal_sounds();
        return std::nullopt;
    }
    auto eq = engine_.lock();
    if (!*eq) return StatusText{503, "no audio"};
    if (renew) {
        if (!(*eq)->renew_stimulus(device, kLease, level_db))
            return conflict("the measurement ended: start a new confirmed run");
    } else if ((*eq)->stimulate(device, kLease, level_db)) {
        return conflict("the EQ isn't playing on that output");
    }
    engine_.signal_sounds();
    return std::nullopt;
}

json::Value MeasurementService::stop_stimulus(bool closing) {
    auto slot = slot_.lock();
    slot->lease.reset();
    if (closing) slot->closing = true;
    engine_.stop_epoch.fetch_add(1);
    engine_.stop_test_signal();
    return json::Value{{"device", nullptr}, {"level_db", nullptr}, {"lease_ms", 1000}};
}

Routed MeasurementService::room_fit(const room_fit::RoomFitRequest& request) {
    if (!room_fit::bounded(request)) return StatusText{400, "expected a bounded 1/24-octave room correction grid"};
    auto found = plugins_.find("personal-autoeq");
    if (!std::holds_alternative<PluginHandle>(found)) return StatusText{404, "Personal AutoEq isn't installed"};
    // No lock of the daemon's is held across the plugin's answer; its own error text
    // stays in the plugin.
    auto answered = fit_within(std::get<PluginHandle>(found), room_fit::fit_message(request),
                               {"the room fit is still busy with an earlier curve: try again",
                                "the room fit took too long to answer: try again"});
    if (auto* refusal = std::get_if<StatusText>(&answered)) return *refusal;
    auto& fitted = std::get<korvel_host::Result<json::Value>>(answered);
    if (!fitted) return StatusText{400, "room fitting failed"};
    return std::move(*fitted.value);
}

Routed post_measure_stimulus(MeasurementService& measurement, const Call& call) {
    auto body = parse<measure::StimulusRequest>(call.body, measure::StimulusRequest::read);
    if (auto* refusal = std::get_if<StatusText>(&body)) return *refusal;
    return measurement.stimulate(std::get<measure::StimulusRequest>(body));
}

Routed post_measure_stop(MeasurementService& measurement, const Call&) { return measurement.stop_stimulus(false); }

Routed post_measure_fit(MeasurementService& measurement, const Call& call) {
    auto body = parse<room_fit::RoomFitRequest>(call.body, room_fit::RoomFitRequest::read);
    if (auto* refusal = std::get_if<StatusText>(&body)) return *refusal;
    return measurement.room_fit(std::get<room_fit::RoomFitRequest>(body));
}

}  // namespace zov
