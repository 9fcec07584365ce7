/*
 * Drives the reminder from two values in the user's defaults: the start of the off period and a
 * mark that its reminder went out. `followEnabled` and `switched` begin or end a period, and when
 * one is running they lead into `check`, which either sets a timer for the end of the day or hands
 * the notice to the gate. The timer leads back to `check`. The start also travels in the notice as
 * text, and `answered` compares it with the stored one, so that an old notice cannot turn on or
 * silence a newer period.
 */
#include "app/store/domains/reminder_notifier.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "app/client/app_message.h"

namespace korvel::app {

namespace {
constexpr double kDay = 86400;
const char* const kOffSince = "eqOffSince";
const char* const kReminded = "eqOffReminded";
const char* const kIdentifier = "reminder";
}  // namespace

LiveReminderNotifier::LiveReminderNotifier(Inputs inputs) : in_(std::move(inputs)) {}

LiveReminderNotifier::~LiveReminderNotifier() {
    *alive_ = false;
    if (cancelDue_) cancelDue_();
}

double LiveReminderNotifier::now() const {
    return std::chrono::duration<double>(in_.clock().time_since_epoch()).count();
}

std::optional<double> LiveReminderNotifier::offSince() const {
    const auto value = in_.defaults->value(kOffSince);
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

bool LiveReminderNotifier::reminded() const { return in_.defaults->boolean(kReminded).value_or(false); }

bool LiveReminderNotifier::switchOn() const {
    const auto service = in_.gate->notifications();
    return service && service->on(NotificationKind::reminder);
}

std::string LiveReminderNotifier::periodText(double seconds) {
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed);
    std::string out = error == std::errc() ? std::string(text, end) : std::string("0");
    // A whole number comes out of `to_chars` without a point. `answered` compares these texts as
    // strings, so the same start must always give the same text.
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
}

NotificationRequest LiveReminderNotifier::request(double offSince) {
    return NotificationGate::request(kIdentifier, "reminder", localized("korvel is off"),
                                     localized("Your music is playing without your EQ."),
                                     {{"offSince", periodText(offSince)}});
}

void LiveReminderNotifier::withdraw() {
    if (const auto service = in_.gate->notifications()) service->remove(kIdentifier);
}

void LiveReminderNotifier::followEnabled() {
    if (!in_.enabled()) {
        // A start already held is kept, so that repeated calls and restarts do not push the day
        // back.
        if (!offSince()) in_.defaults->set(kOffSince, now());
        check();
        return;
    }
    if (!offSince() && !reminded()) return;
    in_.defaults->set(kOffSince, nullptr);
    in_.defaults->set(kReminded, nullptr);
    unschedule();
    withdraw();
}

// Switching the reminder off only drops the timer; the stored start stays.
void LiveReminderNotifier::switched(bool on) {
    unschedule();
    if (!on || in_.enabled()) return;
    in_.defaults->set(kOffSince, now());  // the day counts afresh
    in_.defaults->set(kReminded, nullptr);
    check();
}

void LiveReminderNotifier::check() {
    if (!switchOn() || in_.enabled()) return;
    const auto off = offSince();
    if (!off || reminded()) return;
    // An off period begun at 1000 is due at 87400: a check at 50000 sets the timer, one at 90000
    // goes on to the notice.
    const double dueAt = *off + kDay;
    if (now() < dueAt) {
        schedule(dueAt);
        return;
    }
    // A reminder that cannot go now goes at the next check that finds music playing.
    if (!in_.playing() || in_.gate->panelOpen() || in_.gate->windowOpen() || asking_) return;
    asking_ = true;
    std::weak_ptr<bool> alive = alive_;
    const double period = *off;
    // `alive` is tested first because the rest reads members. Comparing the start catches an
    // equaliser switched on and off again meanwhile: it is off, but in another period.
    auto current = [this, alive, period] { return !alive.expired() && !in_.enabled() && offSince() == period; };
    in_.gate->send(
        NotificationKind::reminder, current,
        [this, alive] {
            if (!alive.expired()) in_.defaults->set(kReminded, nullptr);  // a later check tries again
        },
        [this, current, period]() -> std::optional<NotificationRequest> {
            if (!current() || reminded() || !in_.playing()) return std::nullopt;
            // Marked before the request is handed over, so that a further check finds the period
            // already reminded; the callback above takes the mark back.
            in_.defaults->set(kReminded, true);
            return request(period);
        },
        [this, alive] {
            if (!alive.expired()) asking_ = false;
        });
}

void LiveReminderNotifier::schedule(double at) {
    // Repeated checks within one period ask for the same time and keep the running timer.
    if (due_ == at) return;
    unschedule();
    due_ = at;
    const std::uint64_t n = serial_;
    std::weak_ptr<bool> alive = alive_;
    // The wait is at least one second: with 0.2 seconds left it still waits 1.
    cancelDue_ = in_.gate->after(NotificationKind::reminder, std::max(at - now(), 1.0), [this, alive, n] {
        if (alive.expired() || serial_ != n) return;
        // Cleared before `check`, which may find the wall clock still short of the due time; with
        // `due_` left set, `schedule` would return early and no timer would run.
        due_.reset();
        cancelDue_ = nullptr;
        check();
    });
}

void LiveReminderNotifier::unschedule() {
    due_.reset();
    ++serial_;
    // The earlier day's timer goes with it: one timer at most, however often the
    // equaliser is switched.
    if (auto cancel = std::exchange(cancelDue_, nullptr)) cancel();
}

void LiveReminderNotifier::answered(const std::string& action, const std::optional<std::string>& period) {
    const auto off = offSince();
    // Both "turnOn" and "keepOff" need this; "off" and the default action work from any notice,
    // however old.
    const bool current = switchOn() && period && !in_.enabled() && off && *period == periodText(*off);
    if (action == "turnOn") {
        if (current && turnOn) turnOn();
    } else if (action == "keepOff") {
        if (!current) return;
        in_.defaults->set(kReminded, true);
        withdraw();
    } else if (action == "off") {
        if (const auto service = in_.gate->notifications()) service->set(NotificationKind::reminder, false);
    } else if (action == kDefaultNotificationAction) {
        openPanel();
    }
}

}  // namespace korvel::app
