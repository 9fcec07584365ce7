/*
 * Drives the measuring window as a state machine: `after` holds the allowed screen changes, and
 * `apply` makes one or ignores the event. `start` hands the measurement to the session and spawns
 * a task that waits for its outcome; `finished` turns that outcome into a screen, a message and
 * curves. `choose`, `measureAgain` and `close` pass the user's decision on to the session. Code
 * that touches the object again after a wait first checks `alive_`, which the destructor sets to
 * false.
 */
#include "app/measurement/measure_room.h"

#include <algorithm>

#include <QDate>
#include <QLocale>

#include "app/measurement/measurement_error.h"
#include "app/measurement/room_fit.h"
#include "app/support/log.h"

namespace korvel::app {

namespace {

// Reasons are compared by their exact text, so the strings passed in here must stay equal to those
// put into `RoomConfidence::reasons`.
bool holds(const RoomConfidence& confidence, const char* reason) {
    return std::find(confidence.reasons.begin(), confidence.reasons.end(), reason) != confidence.reasons.end();
}

}  // namespace

MeasureRoom::MeasureRoom(Collaborators collaborators, Executor& main)
    : c_(std::move(collaborators)), main_(main), calibrationStore_(c_.defaults) {
    if (!c_.permission) c_.permission = std::make_shared<SessionMicPermission>();
    // Without a way to ask, each preset counts as still listed, and `shown` then hides no choice.
    if (!c_.listed) c_.listed = [](const std::string&) { return true; };
    if (!c_.date) c_.date = &MeasureRoom::today;
    access.set(c_.permission->status());
    microphones.set(c_.inputs ? c_.inputs() : std::vector<MeasurementInput>{});
    if (!microphones.peek().empty()) inputUID.set(microphones.peek().front().uid);
}

// `allowMicrophone` and `choose` share the flag and can read it after the object is gone. The
// callbacks made in `start` watch it weakly; an expired pointer means the same to them as false.
MeasureRoom::~MeasureRoom() { *alive_ = false; }

std::string MeasureRoom::today() {
    return QLocale().toString(QDate::currentDate(), QStringLiteral("d MMM yyyy")).toStdString();
}

std::optional<OutputProfile> MeasureRoom::output() const { return c_.output ? c_.output() : std::nullopt; }

std::optional<OutputProfile> MeasureRoom::speakers() const {
    auto out = output();
    if (out && out->kind == OutputKind::speakers) return out;
    return std::nullopt;
}

// Looks the uid up in the current list, so a microphone that has gone yields nothing even while
// `inputUID` still names it.
std::optional<MeasurementInput> MeasureRoom::selected() {
    const auto& uid = inputUID.get();
    if (!uid) return std::nullopt;
    for (const auto& mic : microphones.get())
        if (mic.uid == *uid) return mic;
    return std::nullopt;
}

double MeasureRoom::progress() {
    RoomFlow& room = c_.session->room();
    // The room's value may be left over from an earlier run, so it counts only during a capture.
    return room.capturing().get() ? room.progress().get() : 0;
}

double MeasureRoom::levelDB() {
    RoomFlow& room = c_.session->room();
    return room.capturing().get() ? room.levelDB().get() : -120;
}

// The user's choice, unless the preset it led to is no longer listed. The choice then counts as
// not made, which also lets `choose` run again after a use.
std::optional<MeasureRoom::Choice> MeasureRoom::shown() {
    const auto& choice = chosen.get();
    if (!choice) return std::nullopt;
    const auto& result = c_.session->room().result();
    if (result && !result->preset.id.empty() && !c_.listed(result->preset.id)) return std::nullopt;
    return choice;
}

// An event that does not fit the screen gives nothing, so a late one cannot move the window:
// `stopped` arriving after `close` leaves it closed.
std::optional<MeasureRoom::Screen> MeasureRoom::after(Screen from, Event event) {
    using S = Screen;
    switch (event) {
    case Event::next: return from == S::setUp ? std::optional(S::place) : std::nullopt;
    case Event::start: return from == S::place ? std::optional(S::firstRun) : std::nullopt;
    case Event::firstRunDone: return from == S::firstRun ? std::optional(S::secondRun) : std::nullopt;
    case Event::reliable: return from == S::secondRun ? std::optional(S::result) : std::nullopt;
    case Event::unreliable: return from == S::secondRun ? std::optional(S::unreliable) : std::nullopt;
    case Event::stopped: return from == S::firstRun || from == S::secondRun ? std::optional(S::place) : std::nullopt;
    case Event::failed: return from == S::firstRun || from == S::secondRun ? std::optional(S::failed) : std::nullopt;
    case Event::again:
        return from == S::result || from == S::unreliable || from == S::failed ? std::optional(S::setUp) : std::nullopt;
    case Event::close: return from != S::closed ? std::optional(S::closed) : std::nullopt;
    }
    return std::nullopt;
}

void MeasureRoom::apply(Event event) {
    if (auto to = after(screen.peek(), event)) screen.set(*to);
}

AppMessage MeasureRoom::messageFor(std::exception_ptr error, const std::vector<std::string>& playing) {
    // What other apps played is what the microphone heard besides the test signal, when
    // it heard too much or could not make the signal out.
    if (!playing.empty()) {
        // Another kind of error, or another type of exception, falls through to the second rethrow
        // below and is worded without the names of the apps.
        try {
            std::rethrow_exception(error);
        } catch (const MeasurementError& e) {
            if (e.kind == MeasurementError::Kind::unsafeInput || e.kind == MeasurementError::Kind::notHeard ||
                e.kind == MeasurementError::Kind::invalidRun) {
                std::string names;
                for (const std::string& name : playing) names += (names.empty() ? "" : ", ") + name;
                return AppMessage::filled("%@ played during the measurement, so the microphone heard more than the "
                                          "test signal and it stopped. Pause it, then measure again.",
                                          {names});
            }
        } catch (...) {
        }
    }
    try {
        std::rethrow_exception(error);
    } catch (const MeasurementError& e) {
        switch (e.kind) {
        case MeasurementError::Kind::unavailable:
            return AppMessage::make(AppText::microphoneUnusable);
        case MeasurementError::Kind::unsafeInput:
            return AppMessage::make(AppText::microphoneStopped);
        case MeasurementError::Kind::notHeard:
            return AppMessage::make(AppText::microphoneNotHeard);
        case MeasurementError::Kind::serverGone:
            return AppMessage::make(AppText::microphoneServerGone);
        case MeasurementError::Kind::microphoneGone:
            return AppMessage::make(AppText::microphoneGone);
        // Reached by `busy`, `notConfirmed` and `trialLapsed`, and by `invalidRun` when no other
        // app was playing.
        default:
            return AppMessage::make(AppText::measurementUnfinished);
        }
    } catch (const std::exception& e) {
        return AppMessage::failure(e);
    } catch (...) {
        return AppMessage::make(AppText::somethingWentWrong);
    }
}

// Gives both curves relative to the room's own middle range, so that they show its shape and not
// how loud the run was.
MeasureRoom::Curves MeasureRoom::curvesOf(const RoomRun& baseline, const std::vector<Band>& previous,
                                          const std::vector<Band>& result) {
    const auto& f = RoomRun::frequencies();
    const auto& db = baseline.db();
    double sum = 0;
    int n = 0;
    // The mean from 500 to 2000 Hz, both ends included, becomes the 0 dB line: with a mean of -30
    // dB, a point at -24 dB is drawn at +6. Without a point in that range the values stay as
    // measured.
    for (std::size_t i = 0; i < f.size() && i < db.size(); ++i)
        if (f[i] >= 500 && f[i] <= 2000) sum += db[i], ++n;
    const double reference = n > 0 ? sum / n : 0;
    Curves curves;
    for (double v : db) curves.measured.push_back(v - reference);
    const auto now = room_fit::response(result, f), before = room_fit::response(previous, f);
    const std::size_t size = std::min({curves.measured.size(), now.size(), before.size()});
    // The baseline was heard through `previous`, so only the change from those bands to the new
    // ones is added. A point at +6 dB, with -5 dB from the new bands and -2 dB from the old, comes
    // to 6 + (-5 + 2) = 3 dB.
    for (std::size_t i = 0; i < size; ++i) curves.corrected.push_back(curves.measured[i] + (now[i] - before[i]));
    return curves;
}

// The first three checks are listed whether they pass or not; the one about deep dips appears only
// when it applies.
std::vector<MeasureRoom::Check> MeasureRoom::checks(const RoomConfidence& confidence) {
    std::vector<Check> out;
    out.push_back(holds(confidence, "Runs disagree") ? Check{false, localized("The two runs disagree")}
                                                      : Check{true, localized("Both runs agree")});
    out.push_back(holds(confidence, "Microphone level is low") ? Check{false, localized("The microphone level was low")}
                                                                : Check{true, localized("Good microphone level")});
    out.push_back(holds(confidence, "No microphone calibration")
                      ? Check{false, localized("No calibration file, so treble is less certain")}
                      : Check{true, localized("Calibrated microphone")});
    if (holds(confidence, "Deep nulls were left unboosted"))
        out.push_back(Check{false, localized("Some deep dips were left as they are")});
    return out;
}

// The first match wins, so disagreeing runs hide a low level. A missing calibration and unboosted
// dips bring no advice, as measuring again would not change them.
std::optional<std::string> MeasureRoom::advice(const RoomConfidence& confidence) {
    if (holds(confidence, "Runs disagree")) return localized("Close doors and windows, then measure again.");
    if (holds(confidence, "Microphone level is low"))
        return localized("Move the microphone closer to your speakers, then measure again.");
    return std::nullopt;
}

void MeasureRoom::refresh() {
    access.set(c_.permission->status());
    microphones.set(c_.inputs ? c_.inputs() : std::vector<MeasurementInput>{});
    const auto& mics = microphones.peek();
    const auto& uid = inputUID.peek();
    // A choice that is still in the list stays. Otherwise the first microphone is taken, or none
    // when the list is empty.
    if (uid && std::any_of(mics.begin(), mics.end(), [&](const auto& m) { return m.uid == *uid; })) return;
    inputUID.set(mics.empty() ? std::nullopt : std::optional(mics.front().uid));
}

Task<void> MeasureRoom::allowMicrophone() {
    if (access.peek() == MicAccess::allowed) co_return;
    auto alive = alive_;
    const bool granted = co_await c_.permission->request();
    if (!*alive) co_return;
    access.set(granted ? MicAccess::allowed : MicAccess::denied);
}

// Calibrations are kept by microphone uid, so without a selected microphone nothing is stored and
// nothing is returned. Success clears an earlier message, so an empty answer can mean either.
std::optional<AppMessage> MeasureRoom::addCalibration(const std::string& text) {
    const auto mic = selected();
    if (!mic) return std::nullopt;
    try {
        calibrationStore_.set(text, mic->uid);
        calibrations.set(calibrations.peek() + 1);
        message.set(std::nullopt);
    } catch (const MeasurementError&) {
        message.set(AppMessage::make(AppText::notCalibrationFile));
    }
    return message.peek();
}

void MeasureRoom::next() {
    if (screen.peek() != Screen::setUp || access.peek() != MicAccess::allowed || !speakers() || !selected()) return;
    message.set(std::nullopt);
    apply(Event::next);
}

void MeasureRoom::start() {
    const auto mic = selected();
    const auto out = speakers();
    // Output and microphone are looked up again although `next` did so, because either may have
    // changed on the place screen. `work_` refuses a second start while an outcome is still
    // awaited.
    if (screen.peek() != Screen::place || work_ || !out || !mic) return;
    measured.set(out);
    message.set(std::nullopt);
    confidence.set(std::nullopt);
    savedName.set(std::nullopt);
    curves.set(std::nullopt);
    chosen.set(std::nullopt);
    // Comes before the calibration is read, because `failed` is accepted only from the two run
    // screens; from `place` it would be ignored and the message would have no page.
    apply(Event::start);
    std::optional<MicCalibration> calibration;
    try {
        calibration = calibrationStore_.get(mic->uid);
    } catch (...) {
        message.set(messageFor(std::current_exception()));
        apply(Event::failed);
        return;
    }
    const double tilt = target.peek() == Target::gentleTilt ? -0.5 : 0;
    std::weak_ptr<bool> alive = alive_;
    auto outcome = c_.session->measure(mic->uid, *out, std::move(calibration), tilt, c_.date(), [this, alive] {
        if (alive.lock() && *alive.lock() && screen.peek() == Screen::firstRun) apply(Event::firstRunDone);
    });
    // The values come in as parameters and so live in the coroutine's frame. `self` is a bare
    // pointer, used only once the flag has shown that the object still exists.
    work_ = spawn(main_, [](MeasureRoom* self, std::weak_ptr<bool> alive,
                            Task<MeasureRoomSession::Outcome> waiting) -> Task<void> {
        auto outcome = co_await std::move(waiting);
        if (auto a = alive.lock(); a && *a) self->finished(std::move(outcome));
    }(this, alive, std::move(outcome)));
}

void MeasureRoom::finished(MeasureRoomSession::Outcome outcome) {
    work_.reset();
    const bool asked = stopping.peek();
    // Lowered for each kind of outcome, since a run may finish or fail before the stop reaches it.
    stopping.set(false);
    switch (outcome.kind) {
    case MeasureRoomSession::Outcome::Kind::failed: {
        // The page says why, and so does the log, in the same words.
        const AppMessage why = messageFor(outcome.error, c_.playing ? c_.playing() : std::vector<std::string>{});
        appLog("korvel: the room measurement stopped: " + why.english);
        message.set(why);
        apply(Event::failed);
        break;
    }
    case MeasureRoomSession::Outcome::Kind::stopped:
        // Closing does not set `stopping` but has already moved the screen to `closed`, which is
        // how the reasons are told apart. The event below then changes nothing.
        appLog(std::string("korvel: the room measurement stopped: ") +
               (asked                              ? "the user stopped it"
                : screen.peek() == Screen::closed ? "its window was closed"
                                                   : "korvel stopped it"));
        apply(Event::stopped);
        break;
    case MeasureRoomSession::Outcome::Kind::result: {
        const RoomResult& result = *outcome.result;
        confidence.set(result.confidence);
        savedName.set(result.preset.name);
        RoomFlow& room = c_.session->room();
        if (auto baseline = room.baseline())
            curves.set(curvesOf(*baseline, room.previous(), result.preset.bands));
        else
            curves.set(std::nullopt);
        // A verified score of 50 is reliable and one of 49 is not, the same limit `accept` sets
        // for one click. An unverified result is unreliable at any score.
        apply(result.confidence.verified && result.confidence.score > 49 ? Event::reliable : Event::unreliable);
        break;
    }
    }
}

// Only asks for the stop: the screen stays as it is until `finished` receives the outcome, and
// `stopping` tells it then that the user wanted this.
void MeasureRoom::stop() {
    if (screen.peek() != Screen::firstRun && screen.peek() != Screen::secondRun) return;
    stopping.set(true);
    c_.session->stop();
}

Task<void> MeasureRoom::choose(bool use) {
    const Screen s = screen.peek();
    if ((s != Screen::result && s != Screen::unreliable) || busy.peek()) co_return;
    // Saving again after a save goes on; nothing goes on after a use.
    if (shown() == Choice::used) co_return;
    auto alive = alive_;
    busy.set(true);
    // One co_await per statement: g++ 12 frees the result of a co_await inside a
    // conditional expression before the copy out of it is read.
    std::exception_ptr error;
    if (use)
        error = co_await c_.session->use();
    else
        error = co_await c_.session->save();
    if (!*alive) co_return;
    if (error) {
        // `chosen` keeps its value on an error, so a use that fails after a save still shows as
        // saved.
        message.set(messageFor(error));
    } else {
        chosen.set(use ? Choice::used : Choice::saved);
        message.set(std::nullopt);
    }
    busy.set(false);
}

Task<void> MeasureRoom::use() { return choose(true); }
Task<void> MeasureRoom::saveOnly() { return choose(false); }

Task<void> MeasureRoom::measureAgain() {
    const Screen s = screen.peek();
    if ((s != Screen::result && s != Screen::unreliable && s != Screen::failed) || busy.peek()) co_return;
    message.set(std::nullopt);
    confidence.set(std::nullopt);
    savedName.set(std::nullopt);
    curves.set(std::nullopt);
    chosen.set(std::nullopt);
    apply(Event::again);
    // Comes last: the object is not touched after this wait, so the flag need not be checked.
    co_await c_.session->discard();
}

Task<void> MeasureRoom::close() {
    if (screen.peek() == Screen::closed) co_return;
    // Moved to `closed` before the run is stopped, so that the outcome of that run cannot bring a
    // page back.
    apply(Event::close);
    // The copy keeps the session in existence through the wait below, even if this object goes
    // first.
    auto session = c_.session;
    session->stop();
    co_await session->discard();
}

}  // namespace korvel::app
