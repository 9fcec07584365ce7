/*
 * Drives the window from step to step and turns the user's actions into session requests. The
 * step, the open question, the open fix and the messages are kept here, while tone, level and
 * draft are read from the session; `changed` announces a difference by raising a counter. Actions
 * made of several requests are given to `admit` as one body, which receives a lane and passes it
 * on to the calls inside. `go` revokes before it changes the step, while `resume`, `follow` and
 * `save` set the step directly.
 */
#include "app/ui/sweep_tune/sweep_tune_flow.h"

#include <algorithm>
#include <cmath>

#include "app/client/app_message.h"

namespace korvel::app {

SweepTuneFlow::SweepTuneFlow(SweepTuneSource store, SweepTuneView& session)
    : store_(std::move(store)), session_(session) {
    // The hooks hold `this`, so each first tests this weak pointer: once the flow is gone it has
    // expired, and the hook returns without touching the flow.
    std::weak_ptr<bool> alive = alive_;
    SweepTuneView::Hooks hooks;
    // A level change that needs the user's yes opens the same raise question here as in
    // `setLevel`.
    hooks.drained = [this, alive](SweepTuneReply<SweepTuneView::LevelChange> reply) {
        if (alive.expired()) return;
        if (reply.isApplied() && reply.value == SweepTuneView::LevelChange::needsStopAndConfirmation)
            ask(Asking{Asking::Case::raise, std::nullopt});
        else if (reply.isFailed())
            setFailure(reply.errorText());
    };
    hooks.shown = [this, alive](std::exception_ptr error) {
        if (alive.expired()) return;
        // The error's type picks its slot: no answer goes to one, anything else to the other. The
        // empty catch-all keeps the rethrown error from leaving the hook. `error` must not be
        // null.
        bool none = false;
        try {
            std::rethrow_exception(error);
        } catch (const SweepTuneNoAnswer&) {
            none = true;
        } catch (...) {
        }
        (none ? noAnswer_ : stopFailure_) = describeError(error);
        changed();
    };
    // The old messages belong to what went before, so all three slots are emptied together.
    hooks.began = [this, alive] {
        if (alive.expired()) return;
        noAnswer_.reset();
        failure_.reset();
        stopFailure_.reset();
        changed();
    };
    session_.setHooks(std::move(hooks));
}

SweepTuneFlow::~SweepTuneFlow() { session_.setHooks({}); }

// The number itself means nothing; it only has to differ from the last one.
void SweepTuneFlow::changed() { changes.set(changes.peek() + 1); }

void SweepTuneFlow::setBaseline(SweepTuneBaseline b) {
    baseline_ = b;
    changed();
}
void SweepTuneFlow::setToneMode(SweepTuneToneMode m) {
    toneMode_ = m;
    changed();
}
void SweepTuneFlow::setTyping(bool on) {
    typing_ = on;
    changed();
}
void SweepTuneFlow::ask(std::optional<Asking> question) {
    asking_ = std::move(question);
    changed();
}
void SweepTuneFlow::setFailure(std::optional<std::string> text) {
    failure_ = std::move(text);
    changed();
}

// Joins the slots in a fixed order, one per line. A text already listed is skipped, so the same
// failure held in two slots is shown once.
std::optional<std::string> SweepTuneFlow::message() const {
    std::vector<std::string> lines;
    for (const auto* text : {&noAnswer_, &failure_, &stopFailure_})
        if (*text && std::find(lines.begin(), lines.end(), **text) == lines.end()) lines.push_back(**text);
    if (lines.empty()) return std::nullopt;
    std::string out = lines.front();
    for (std::size_t i = 1; i < lines.size(); ++i) out += "\n" + lines[i];
    return out;
}

// Falls back from the session's name to the store's output, then to a general phrase.
// `store_.output` may be unset, so it is tested before it is called.
std::string SweepTuneFlow::outputName() const {
    const auto& state = session_.state();
    if (state && state->outputName) return *state->outputName;
    if (auto out = store_.output ? store_.output() : std::nullopt; out && out->name) return *out->name;
    return localized("this output");
}

// An approval covers its own level and anything quieter: approved at -20, a selected -25 is
// confirmed and a selected -15 isn't. A pending level change makes this false whatever the
// numbers.
bool SweepTuneFlow::levelConfirmed() const {
    const auto& state = session_.state();
    return state && state->approvedDb && !session_.pendingLevel() && *state->approvedDb >= session_.selected();
}

bool SweepTuneFlow::canNext() const {
    switch (step_) {
    case SweepTuneStep::start: {
        // `active` has to imply that a state exists, since the state is dereferenced next.
        if (session_.active()) {
            if (!session_.state()->kind) return false;
            return true;
        }
        // Next would open a session here, so it needs an output of a known kind and a session
        // state already read.
        auto out = store_.output ? store_.output() : std::nullopt;
        if (!out || !out->kind) return false;
        return !session_.needsUpdate() && session_.state().has_value();
    }
    case SweepTuneStep::level: return levelConfirmed();
    case SweepTuneStep::mark: {
        const auto& state = session_.state();
        return state && state->draft && !state->draft->bells.empty();
    }
    case SweepTuneStep::result: return false;
    }
    return false;
}

// `tryPlay` tests this just before playing, and `confirm` builds it into the check that is made
// again once an approval has come back.
bool SweepTuneFlow::canPlay() const {
    return session_.eligible() && !typing_ && (step_ == SweepTuneStep::level || step_ == SweepTuneStep::mark) &&
           levelConfirmed() && !session_.delegated();
}

// Pairs put aside by `keepBoth` are passed over, so the next candidate comes up; with none left
// there is nothing to offer.
std::optional<std::pair<std::int64_t, std::int64_t>> SweepTuneFlow::mergePair() const {
    for (const auto& pair : session_.marker().mergeCandidates())
        if (!keptApart_.contains(pair)) return pair;
    return std::nullopt;
}

bool SweepTuneFlow::tonePlays() const { return session_.state() && session_.state()->tone; }

// ---- steps ----

Task<void> SweepTuneFlow::go(SweepTuneStep to, Lane in) {
    // The question goes before the wait, so it can't be answered for a step that is being left.
    // The step itself changes only once the revoke is done.
    asking_.reset();
    changed();
    co_await session_.revoke(true, in);
    editing_.reset();
    session_.begin();
    step_ = to;
    changed();
}

Task<void> SweepTuneFlow::next() {
    if (!canNext()) co_return;
    switch (step_) {
    case SweepTuneStep::start: {
        if (session_.active()) {
            co_await go(SweepTuneStep::level);
            co_return;
        }
        // Opening and starting are one action to the user, so they go in as one body. No value or
        // a false one leaves the flow on the start step.
        std::function<Task<bool>(Lane)> body = [this](Lane lane) { return startSession(lane); };
        auto admitted = session_.admit(SweepTuneView::Control::start, body);
        auto started = co_await std::move(admitted);
        if (started && *started) co_await go(SweepTuneStep::level);
        co_return;
    }
    case SweepTuneStep::level: co_await go(SweepTuneStep::mark); co_return;
    case SweepTuneStep::mark: co_await go(SweepTuneStep::result); co_return;
    case SweepTuneStep::result: co_return;
    }
}

// Output and revision are read when the body runs, not when Next was pressed. A failure of either
// request is handed to `failed` and ends the start.
Task<bool> SweepTuneFlow::startSession(Lane lane) {
    auto out = store_.output ? store_.output() : std::nullopt;
    auto revision = store_.storeRevision ? store_.storeRevision() : std::nullopt;
    auto opened = co_await session_.open(out, revision, lane);
    if (!opened.isApplied()) {
        failed(opened);
        co_return false;
    }
    auto begun = co_await session_.start(baseline_, lane);
    if (!begun.isApplied()) {
        failed(begun);
        co_return false;
    }
    // An applied start isn't enough: the step moves on only if the session is active now.
    co_return session_.active();
}

Task<void> SweepTuneFlow::back() {
    switch (step_) {
    case SweepTuneStep::level: co_await go(SweepTuneStep::start); break;
    case SweepTuneStep::mark: co_await go(SweepTuneStep::level); break;
    case SweepTuneStep::result: co_await go(SweepTuneStep::mark); break;
    case SweepTuneStep::start: break;
    }
}

// Brings the step in line with the session. From the start step, an active session leads to the
// mark step if its level is confirmed, otherwise to the level step. Once there is an outcome,
// nothing moves.
void SweepTuneFlow::resume() {
    if (outcome_) return;
    if (!session_.active() || session_.delegated()) {
        // No session runs but a saved one is known, so the flow shows the result just as after a
        // save of its own.
        if (step_ == SweepTuneStep::start && !session_.active() && session_.saved()) {
            step_ = SweepTuneStep::result;
            outcome_ = Outcome::saved;
            savedName_ = session_.saved()->name;
            changed();
        }
        return;
    }
    if (step_ == SweepTuneStep::start) {
        step_ = levelConfirmed() ? SweepTuneStep::mark : SweepTuneStep::level;
        changed();
    } else if ((step_ == SweepTuneStep::mark || step_ == SweepTuneStep::result) && !levelConfirmed()) {
        // Marking and the result rest on an approved level. When the approval no longer holds, the
        // open fix is closed and the user is led back to the level step.
        editing_.reset();
        step_ = SweepTuneStep::level;
        changed();
    }
}

Task<void> SweepTuneFlow::follow() {
    asking_.reset();
    // The new count is stored before the wait, so another call made meanwhile compares with it.
    // The same count with an active session resumes; a different one, say 3 after 2, sends the
    // flow back to the start unless an outcome is shown.
    const std::int64_t now = session_.restarts();
    const std::int64_t old = restartsSeen_;
    restartsSeen_ = now;
    changed();
    co_await session_.letGoAfterChange();
    if (session_.active() && now == old) {
        resume();
    } else if (!outcome_ && step_ != SweepTuneStep::start) {
        editing_.reset();
        step_ = SweepTuneStep::start;
        changed();
    }
}

Task<void> SweepTuneFlow::cancel() {
    asking_.reset();
    changed();
    co_await session_.revoke(true);
    (void)co_await session_.cancel();
}

// ---- actions ----

Task<void> SweepTuneFlow::stopPath() {
    auto reply = co_await session_.stopNow();
    // The reply is passed on whatever it says, so `failed` has to tell success from failure
    // itself.
    failed(reply);
}

Task<void> SweepTuneFlow::setLevel(double level) {
    // Held to the range from -60 to 0: 5 is sent as 0, and -70 as -60.
    auto reply = co_await session_.setLevel(std::clamp(level, -60.0, 0.0));
    if (reply.isApplied() && reply.value == SweepTuneView::LevelChange::needsStopAndConfirmation)
        ask(Asking{Asking::Case::raise, std::nullopt});
    failed(reply);
}

Task<void> SweepTuneFlow::confirmLevel() {
    if (levelConfirmed())
        co_await next();
    else
        ask(Asking{Asking::Case::confirmLevel, std::nullopt});
}

// A playing tone is tested first, so it can be stopped even with unfinished typing or an
// unconfirmed level. Without a confirmed level this only asks; the tone is then started from
// `answer`.
Task<void> SweepTuneFlow::playTone() {
    if (tonePlays())
        co_await stopPath();
    else if (typing_)
        co_return;
    else if (levelConfirmed())
        co_await tryPlay(SweepTuneToneMode::manual);
    else
        ask(Asking{Asking::Case::playTone, std::nullopt});
}

Task<void> SweepTuneFlow::tryPlay(SweepTuneToneMode mode) {
    if (!canPlay()) co_return;
    failed(co_await session_.play(mode, 0));
}

Task<void> SweepTuneFlow::stop() { co_await stopPath(); }

// Uses the chosen tone mode and, unlike `playTone`, asks nothing: when playing isn't possible it
// does nothing.
Task<void> SweepTuneFlow::play() {
    if (tonePlays())
        co_await stopPath();
    else if (canPlay())
        co_await tryPlay(toneMode_);
}

Task<void> SweepTuneFlow::confirm(std::optional<Asking> question) {
    if (!question) co_return;
    // The generation is noted at the moment of the yes. If it was 7 then and is 8 when the
    // approval comes back, something happened in between, and `still` keeps the tone from
    // starting.
    const std::int64_t noted = session_.counters().generation;
    auto still = [this, noted] { return session_.counters().generation == noted && canPlay(); };
    const auto control = question->what == Asking::Case::playTone ? SweepTuneView::Control::play
                                                                   : SweepTuneView::Control::approve;
    const Asking q = *question;
    std::function<bool()> check = still;
    std::function<Task<bool>(Lane)> body = [this, q, check](Lane lane) { return answer(q, check, lane); };
    auto admitted = session_.admit(control, body);
    (void)co_await std::move(admitted);
}

Task<bool> SweepTuneFlow::answer(Asking q, std::function<bool()> still, Lane lane) {
    switch (q.what) {
    case Asking::Case::confirmLevel: {
        auto reply = co_await session_.confirm(session_.selected(), std::nullopt, lane);
        failed(reply);
        // Tested again after the wait, because the selected level may have gone above the approved
        // one meanwhile.
        if (reply.isApplied() && levelConfirmed()) co_await go(SweepTuneStep::mark, lane);
        break;
    }
    case Asking::Case::playTone: {
        auto reply = co_await session_.confirm(session_.selected(), std::nullopt, lane);
        failed(reply);
        if (reply.isApplied() && still()) failed(co_await session_.play(SweepTuneToneMode::manual, lane));
        break;
    }
    case Asking::Case::raise: failed(co_await session_.confirmPending(still, lane)); break;
    case Asking::Case::handTo: {
        std::optional<std::string> phone;
        if (q.phone) phone = q.phone->id;
        auto approving = session_.confirm(session_.selected(), phone, lane);
        failed(co_await std::move(approving));
        break;
    }
    }
    // True means the question was dealt with, not that its request succeeded; failures have
    // already gone to `failed`.
    co_return true;
}

// A raise question stands for a level change the session holds pending, so that is dropped too;
// while one is pending, `levelConfirmed` is false.
void SweepTuneFlow::cancelAsked() {
    if (asking_ && asking_->what == Asking::Case::raise) session_.cancelPending();
    ask(std::nullopt);
}

// Closing the open fix needs no request. Opening one revokes first, and the editor appears only
// after that is done.
Task<void> SweepTuneFlow::edit(std::int64_t bell) {
    if (editing_ == bell) {
        editing_.reset();
        changed();
        co_return;
    }
    asking_.reset();
    changed();
    co_await session_.revoke(true);
    editing_ = bell;
    changed();
}

Task<void> SweepTuneFlow::previewMerge(std::vector<std::int64_t> pair) {
    // Only a pair can be previewed; anything else sends nothing.
    if (pair.size() != 2) co_return;
    failed(co_await session_.draft(SweepTuneCommand::mergeOf(pair[0], pair[1], false), SweepTuneView::Control::draft));
}

Task<void> SweepTuneFlow::acceptMerge() { failed(co_await session_.marker().acceptMerge()); }

// Remembered only in this flow; no request is sent, and both fixes stay in the draft.
void SweepTuneFlow::keepBoth(std::pair<std::int64_t, std::int64_t> pair) {
    keptApart_.insert(pair);
    changed();
}

// An applied save must carry its preset, since the name is read from it. The step is set without
// `go`, so saving revokes nothing here.
Task<bool> SweepTuneFlow::save(Lane in) {
    auto reply = co_await session_.result().save(in);
    if (reply.isApplied()) {
        savedName_ = reply.value->name;
        outcome_ = Outcome::saved;
        step_ = SweepTuneStep::result;
        changed();
        co_return true;
    }
    failed(reply);
    co_return false;
}

// If this fails, the outcome stays as the save left it and the preset's name is kept.
Task<void> SweepTuneFlow::useSaved(Lane in) {
    auto reply = co_await session_.result().useForOutput(in);
    if (reply.isApplied()) {
        outcome_ = Outcome::used;
        changed();
    }
    failed(reply);
}

Task<void> SweepTuneFlow::useAsCorrection() {
    std::function<Task<bool>(Lane)> body = [this](Lane lane) { return saveAndUse(lane); };
    auto admitted = session_.admit(SweepTuneView::Control::use, body);
    (void)co_await std::move(admitted);
}

Task<bool> SweepTuneFlow::saveAndUse(Lane lane) {
    // The save's answer is held before the use is awaited: GCC 12 builds a coroutine
    // that awaits inside the condition of an if that awaits again into a trap.
    const bool saved = co_await save(lane);
    // After a failed save there is no new preset to use, and `save` has already passed on the
    // failure.
    if (saved) co_await useSaved(lane);
    co_return true;
}

Task<void> SweepTuneFlow::saveOnly() {
    std::function<Task<bool>(Lane)> body = [this](Lane lane) { return save(lane); };
    auto admitted = session_.admit(SweepTuneView::Control::save, body);
    (void)co_await std::move(admitted);
}

Task<void> SweepTuneFlow::sweepAgain() {
    std::function<Task<bool>(Lane)> body = [this](Lane lane) { return again(lane); };
    auto admitted = session_.admit(SweepTuneView::Control::sweepAgain, body);
    (void)co_await std::move(admitted);
}

// An active session still has its draft, so the user goes straight back to marking. Otherwise the
// outcome is cleared before a new open, because `resume` and `follow` leave the step alone while
// one is set.
Task<bool> SweepTuneFlow::again(Lane lane) {
    if (session_.active()) {
        co_await go(SweepTuneStep::mark, lane);
        co_return true;
    }
    outcome_.reset();
    savedName_.reset();
    changed();
    auto out = store_.output ? store_.output() : std::nullopt;
    auto revision = store_.storeRevision ? store_.storeRevision() : std::nullopt;
    (void)co_await session_.open(out, revision, lane);
    // Reached whether or not the open succeeded; `canNext` then decides if the user can go on.
    co_await go(SweepTuneStep::start, lane);
    co_return true;
}

}  // namespace korvel::app
