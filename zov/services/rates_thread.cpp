// The "rates" thread: carries out the rate asks one at a time through the engine, at
// least 3 s apart, and plays the player paused for a switch again once it is over.

#include <algorithm>
#include <cstdio>
#include <memory>

#include "eq-macos/supervisor/system_eq.h"
#include "zov/rates/rates.h"
#include "zov/services/daemon.h"
#include "zov/support/log.h"

namespace zov {

namespace {

using Clock = std::chrono::steady_clock;

std::string app_text(const now_playing::State& state) { return state.app.value_or("-"); }

std::string one_decimal(double seconds) {
    char text[40];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

std::string optional_seconds(const std::optional<double>& seconds) {
    if (!seconds) return "None";
    return "Some(" + rates::rate_text(*seconds) + ")";
}

}  // namespace

bool Daemon::nothing_plays() {
    if (playback.playing_state().playing) return false;
    const auto apps = volume.running_apps();
    return std::none_of(apps.begin(), apps.end(), [](const korvel::engine::apps::App& app) { return app.playing; });
}

void Daemon::rate_plugin_off(const std::string& id) {
    std::shared_ptr<korvel::engine::SystemEq> eq = *engine.lock();
    if (!eq) return;
    eq->forget_rate_note();
    auto record = rates.lock();
    if (record->asked_by != id) return;
    record->asked_by.reset();
    const std::optional<double> own = eq->graph_rate(), now = eq->output_rate();
    if (!own || !now || *own == *now) {
        if (record->pending && !record->pending->idle) record->pending.reset();
        return;
    }
    log::line("zov: " + id + " went off: asking for the graph's own " + rates::rate_text(*own) + " Hz again");
    record->ask(rates::RateAsk{std::nullopt, std::nullopt, std::nullopt, *own, true}, Clock::now());
    rates_wake.notify_all();
}

bool Daemon::resume_step() {
    if (!playback.paused.lock()->has_value()) return false;
    std::shared_ptr<korvel::engine::SystemEq> eq = *engine.lock();
    const bool steady = !eq || eq->steady();
    const std::optional<std::string> device = engine.volume_device();
    const now_playing::State state = playback.playing_state();
    auto record = playback.paused.lock();
    if (!*record) return false;
    if (auto seek = (*record)->observe(state)) {
        log::line("zov: seek " + std::string(seek->name()) + ": elapsed " + one_decimal(seek->position()) +
                  " s as " + app_text(state) + " plays the track again");
    }
    const auto now = Clock::now();
    const pause::Resume resume = (*record)->next(now, steady, device);
    if (resume.kind == pause::Resume::Kind::Wait) return true;
    log::line("zov: the pause for the switch: " + resume.debug() + " (switch over " + (steady ? "true" : "false") + ", " +
              (*record)->describe(now) + "; now playing " + app_text(state) + " " + (state.playing ? "playing" : "paused") +
              " at " + optional_seconds(state.elapsed) + " s)");
    switch (resume.kind) {
    case pause::Resume::Kind::Wait: return true;
    case pause::Resume::Kind::Drop: record->reset(); return false;
    case pause::Resume::Kind::GiveUp:
        log::line("zov: the player stayed paused after the switch; pressed play 2 times");
        record->reset();
        return false;
    case pause::Resume::Kind::Play: break;
    }
    record.release();
    if (resume.seek) {
        if (auto failure = media_seek ? media_seek(0.01) : std::optional<std::string>("now playing is unavailable")) {
            log::line("zov: seek: " + *failure + "; the track plays on from where it was paused");
        } else {
            log::line("zov: seek: asked " + app_text(state) + " to take the track back to its start");
        }
    }
    if (auto failure = playback.send_media("play")) {
        log::line("zov: playing after the switch: " + *failure);
    } else {
        log::line("zov: play: pressed");
    }
    return true;
}

void Daemon::set_rates() {
    for (;;) {
        const bool polling = resume_step();
        auto record = rates.lock();
        const auto now = Clock::now();
        if (!record->pending) {
            if (polling) {
                rates_wake.wait_for(record.raw(), rates::kPoll);
            } else {
                rates_wake.wait(record.raw());
            }
            continue;
        }
        const rates::Instant due = record->effective_due();
        if (now < due) {
            rates_wake.wait_until(record.raw(), polling ? std::min(due, now + rates::kPoll) : due);
            continue;
        }
        const rates::RateAsk ask = *record->pending;
        record->pending.reset();
        record.release();
        const std::string hz = rates::rate_text(ask.rate);
        log::line("zov: setting " + hz + " Hz, as asked");

        enum class End { Switched, Drop, Again } end = End::Drop;
        std::shared_ptr<korvel::engine::SystemEq> eq;
        // Told as the ask was: from the engine's own status, which the daemon's copy of it
        // follows only a moment later.
        // An idle return asked before the engine named its output (korveld started while
        // music played) is for whatever output plays: its rate is the one to come back to.
        const bool any_output = (ask.idle && !ask.output) || ask.give_back;
        // A track's ask made before the engine named any output (korveld started while a
        // track played) is the track's on the output that plays now: it is asked again
        // there. An ask for an output that was left is dropped.
        rates::RateAsk again = ask;
        if (!any_output && (again.output = engine.playing_output()) != ask.output) {
            log::line("zov: " + hz + " Hz not set: the output changed since");
            if (!ask.idle && !ask.output && again.output) end = End::Again;
        } else if (ask.idle && !nothing_plays()) {
            log::line("zov: " + hz + " Hz not set: something plays, the idle return waits");
            end = End::Again;
        } else if (!(eq = *engine.lock())) {
            log::line("zov: " + hz + " Hz not set: no audio");
        } else {
            auto switched =
                eq->set_sample_rate([this, &ask] { playback.pause(pause::Switch{ask.output, ask.pause}); }, ask.rate);
            if (auto* failure = std::get_if<korvel::engine::Error>(&switched)) {
                log::line("zov: setting the sample rate to " + hz + " Hz: " + failure->text());
                // The player resumes promptly: the switch it waited for will not come.
                auto held = playback.paused.lock();
                if (*held) {
                    (*held)->play_after = std::chrono::nanoseconds(0);
                    (*held)->paused_at = Clock::now();
                    (*held)->over_at.reset();
                    (*held)->pressed_at.reset();
                }
            } else if (std::get<std::optional<double>>(switched)) {
                end = End::Switched;
            }
        }
        if (end == End::Switched) {
            rates.lock()->last_switch = now;
            continue;
        }
        if (eq || (eq = *engine.lock())) eq->unhush_ahead();
        if (end == End::Again) {
            auto record_again = rates.lock();
            if (!record_again->pending) record_again->ask(again, Clock::now());
        }
    }
}

}  // namespace zov
