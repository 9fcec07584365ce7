// The session's test tone: the level's confirmation, playing, the level and frequency
// changes, the renewals and stopping.
#include "app/store/domains/sweep_tune_session.h"

#include <QLocale>

#include <algorithm>

#include "app/client/app_message.h"
#include "app/client/zov_error.h"
#include "app/store/store_tasks.h"
#include "app/support/format.h"

namespace korvel::app {

// Speakers get the higher ceiling of -12; every other kind, an unset one included, falls to the
// lower -20, so a missing kind can't raise the limit.
double SweepTuneView::ceiling(std::optional<OutputKind> kind) {
    return kind == OutputKind::speakers ? -12.0 : -20.0;
}

// Builds the question put before a tone is approved. The session document's kind and name come
// first, and those of the opened output fill in when it has none.
std::string SweepTuneSession::confirmation(double levelDb) const {
    std::optional<OutputKind> kind = state_ && state_->kind ? state_->kind : (output_ ? output_->kind : std::nullopt);
    // `levelDb` counts from the ceiling, not from full scale: headphones at -10 give -20 + -10 =
    // -30 dBFS, speakers at -10 give -22.
    const double top = ceiling(kind) + levelDb;
    std::string name = state_ && state_->outputName ? *state_->outputName
                       : output_ && output_->name   ? *output_->name
                                                    : localized("this output");
    std::string word = kind == OutputKind::headphones ? localized("headphones")
                       : kind == OutputKind::speakers ? localized("speakers")
                                                      : localized("output kind not set");
    std::string phone;
    if (state_ && state_->owner)
        phone = "“" + state_->owner->name +
                localized("” controls it from the phone; this computer keeps it playing only while this window is open and "
                          "the phone stays connected. ");
    return localized("Play a test tone on “") + name + "” (" + word + localized(") rising to ") +
           // The tone's level is its RMS; a sine's peaks stand 3 dB above it, and the
           // question says so rather than pass the RMS off as the highest sample.
           Format::db(top, false, QLocale()) + localized(" dBFS RMS at most, its peaks 3 dB higher? ") + phone +
           localized("Set your normal music volume first. dBFS is the digital level, not the level at your ears: a "
                     "powerful DAC or sensitive headphones can be loud even below it. ") +
           localized("It starts quietly and rises slowly. Keep passes short and press Stop (Space or Escape) at any "
                     "discomfort, ringing or fatigue. ") +
           localized("Never turn the volume up to chase a sound you can't hear.");
}

// Without a lane this calls itself again through `command`, and the second pass holds the new lane
// and does the sending. Eligibility is therefore checked twice, the second time after any wait for
// a read or renewal. A refused lane comes back as discarded.
Task<SweepTuneSession::Reply> SweepTuneSession::toneRequest(std::string path, Kind kind, Control control,
                                                            std::function<json::Value()> body, Lane in) {
    if (!eligible_) co_return Reply::discarded();
    if (!inLane(in)) {
        std::function<Task<Reply>(Lane)> again = [this, path, kind, control, body](Lane lane) {
            return toneRequest(path, kind, control, body, lane);
        };
        auto admitted = command<Reply>(control, again);
        auto inner = co_await std::move(admitted);
        co_return inner ? *inner : Reply::discarded();
    }
    // `outstanding_` counts tone posts without an answer, and `letGoAfterChange` reads it to learn
    // whether a tone may be on its way. Approvals don't count.
    const std::int64_t noted = generation_;
    const bool tone = path == "tone";
    if (tone) ++outstanding_;
    Reply reply = Reply::discarded();
    std::exception_ptr error;
    try {
        std::function<Task<SweepTuneState>()> fetch = [this, path, body] { return post("/sweep-tune/" + path, body); };
        auto sending = request(kind, control, fetch, in);
        reply = co_await std::move(sending);
    } catch (...) {
        // The error is kept rather than let through, so that the count below is settled on a
        // failed request too.
        error = std::current_exception();
    }
    // A request begun under an earlier generation leaves the count alone; taking one off here
    // would subtract from a count that belongs to the newer generation.
    if (tone && generation_ == noted) --outstanding_;
    if (error) std::rethrow_exception(error);
    co_return reply;
}

// Takes the stop epoch as it stands at the call; `confirmPending` goes to `playAt` directly,
// because it must send the epoch noted before its approval.
Task<SweepTuneSession::Reply> SweepTuneSession::play(SweepTuneToneMode mode, Lane in) {
    if (!state_) co_return Reply::discarded();
    co_return co_await playAt(mode, state_->stopEpoch, in);
}

Task<SweepTuneSession::Reply> SweepTuneSession::playAt(SweepTuneToneMode mode, std::int64_t epoch, Lane in) {
    // A level waiting for confirmation blocks playing, and so does a selected level above the
    // approved one: approved -30 with selected -25 is discarded, while -30 itself passes.
    if (needsUpdate_ || delegated() || pendingLevel_ || !state_ || !state_->session || !state_->device ||
        !state_->approvedDb || selected_ > *state_->approvedDb)
        co_return Reply::discarded();
    // These values are fixed before any wait for the lane, so a frequency or level changed during
    // that wait isn't in this request. Only the sequence number is drawn later, each time the body
    // is built.
    json::Value fixed{{"device", *state_->device},
                      {"session", *state_->session},
                      {"draft_revision", state_->draftRevision},
                      {"action", "play"},
                      {"mode", json::write(mode)},
                      {"frequency_hz", frequency_},
                      {"level_db", selected_},
                      {"confirmed", true},
                      {"stop_epoch", epoch}};
    std::function<json::Value()> body = [this, fixed] {
        json::Value stamped = fixed;
        stamped["sequence"] = next();
        return stamped;
    };
    auto playing = toneRequest("tone", Kind::toneCommand, Control::play, body, in);
    co_return co_await std::move(playing);
}

// Asks the daemon to approve `levelDb` for the current device, session and output kind, so an
// output whose kind isn't set can't be approved. Changes neither the selected nor the pending
// level; that is left to `confirmPending`.
Task<SweepTuneSession::Reply> SweepTuneSession::confirm(double levelDb, std::optional<std::string> phone, Lane in) {
    if (needsUpdate_ || !state_ || !state_->session || !state_->device || !state_->kind) co_return Reply::discarded();
    json::Value body{{"device", *state_->device},
                     {"session", *state_->session},
                     {"kind", json::write(*state_->kind)},
                     {"level_db", levelDb},
                     {"confirmed", true}};
    // A phone passed in wins over the session's owner; with neither, the request carries no phone
    // at all.
    if (phone)
        body["phone"] = *phone;
    else if (state_->owner)
        body["phone"] = state_->owner->id;
    std::function<json::Value()> make = [body] { return body; };
    auto approving = toneRequest("approve", Kind::toneCommand, Control::approve, make, in);
    co_return co_await std::move(approving);
}

// Approves the pending level and, if a tone was stopped to ask for it, plays again. What the
// decision rests on is copied before the await, since the user or the daemon can change all of it
// meanwhile.
Task<SweepTuneSession::Reply> SweepTuneSession::confirmPending(std::function<bool()> still, Lane in) {
    if (!pendingLevel_) co_return Reply::discarded();
    const double p = *pendingLevel_;
    const std::int64_t noted = generation_;
    const std::optional<std::int64_t> epoch = state_ ? std::optional(state_->stopEpoch) : std::nullopt;
    const std::optional<SweepTuneToneMode> mode = resume_;
    const double chosen = selected_;
    auto reply = co_await confirm(p, std::nullopt, in);
    // A failed approval keeps the pending level and the mode to resume, so the same question can
    // be answered again; a discarded one drops both.
    if (reply.isFailed()) co_return reply;
    if (reply.isDiscarded()) {
        cancelPending();
        changed();
        co_return reply;
    }
    // A level chosen during the wait wins: with -30 selected and -20 pending, moving to -35
    // meanwhile leaves -35 selected.
    if (selected_ == chosen) selected_ = p;
    // Must come before `playAt`, which refuses while a level is pending. The mode survives in the
    // local copy.
    cancelPending();
    changed();
    // Any stop or change since the question was answered leaves the level approved but the tone
    // silent. The old epoch is sent along, so the request stays tied to that moment.
    if (mode && generation_ == noted && epoch && state_ && state_->stopEpoch == *epoch && (!still || still()))
        co_return co_await playAt(*mode, *epoch, in);
    co_return Reply::applied();
}

void SweepTuneSession::cancelPending() {
    pendingLevel_.reset();
    resume_.reset();
}

// With the lane free, or from inside it, the change runs now; otherwise it is queued and reported
// as such.
Task<SweepTuneReply<SweepTuneSession::LevelChange>> SweepTuneSession::setLevel(double level, Lane in) {
    using Change = SweepTuneReply<LevelChange>;
    if (needsUpdate_) co_return Change::discarded();
    if (!busy_ || inLane(in)) {
        std::optional<double> now = state_ && state_->tone ? std::optional(state_->tone->levelDb)
                                    : state_               ? state_->approvedDb
                                                           : std::nullopt;
        // A rise takes the lane as a user's action. Anything else goes as a renewal, which later
        // actions wait for instead of being refused, and which doesn't call `begin`.
        const Control control = now && level > *now ? Control::level : Control::renew;
        std::function<Task<Change>(Lane)> change = [this, level](Lane lane) { return changeLevel(level, lane); };
        auto admitted = command<Change>(control, change, in);
        auto inner = co_await std::move(admitted);
        co_return inner ? *inner : Change::discarded();
    }
    // Only the latest level is kept, and `command` drains it once the running body ends without an
    // error. A lower level counts at once, a higher one doesn't: from -30, asking for -40 selects
    // -40 immediately, asking for -20 leaves -30.
    queuedLevel_ = level;
    if (level < selected_) selected_ = level;
    changed();
    co_return Change::applied(LevelChange::queued);
}

// Compares again with the level now in force, as it may have changed before the lane was granted.
// A rise is never sent from here: it becomes a pending level for `confirmPending`. A fall or an
// equal level is selected and, with a tone held, renewed.
Task<SweepTuneReply<SweepTuneSession::LevelChange>> SweepTuneSession::changeLevel(double level, Lane in) {
    using Change = SweepTuneReply<LevelChange>;
    std::optional<double> now = state_ && state_->tone ? std::optional(state_->tone->levelDb)
                                : state_               ? state_->approvedDb
                                                       : std::nullopt;
    if (now && level > *now) {
        if (holding()) {
            // Read before the stop, whose answer may replace the document and its tone. With a
            // tone at -30 and -24 asked for, the tone stops, -24 becomes pending and this mode is
            // what resumes.
            const std::optional<SweepTuneToneMode> mode = state_->tone->mode;
            auto stopped = co_await stopTone();
            if (stopped.isFailed()) co_return Change::failed(stopped.error);
            if (stopped.isDiscarded()) co_return Change::discarded();
            pendingLevel_ = level;
            resume_ = mode;
        } else {
            // No tone was held, so approval alone must not start one.
            pendingLevel_ = level;
            resume_.reset();
        }
        changed();
        co_return Change::applied(LevelChange::needsStopAndConfirmation);
    }
    // Set before renewing, because `renew` sends `selected_`.
    selected_ = level;
    changed();
    if (holding()) {
        auto renewed = co_await renew(in);
        if (renewed.isApplied()) co_return Change::applied(LevelChange::sent);
        if (renewed.isFailed()) co_return Change::failed(renewed.error);
        co_return Change::discarded();
    }
    co_return Change::applied(LevelChange::set);
}

// Extends the held tone at this computer's own frequency and level, unless a phone controls the
// session.
Task<SweepTuneSession::Reply> SweepTuneSession::renew(Lane in) {
    if (delegated()) co_return co_await renewForPhone(in);
    if (needsUpdate_ || !holding() || !state_->session || !state_->device || !state_->tone) co_return Reply::discarded();
    co_return co_await renewAt(frequency_, selected_, in);
}

// Requires the owning phone to be present, so a tone isn't kept going for one that has left.
Task<SweepTuneSession::Reply> SweepTuneSession::renewForPhone(Lane in) {
    if (needsUpdate_ || !holding() || !state_->session || !state_->device || !state_->tone || !state_->approvedDb ||
        !state_->owner || !state_->owner->present)
        co_return Reply::discarded();
    // The phone's tone is extended as it is.
    co_return co_await renewAt(state_->tone->frequencyHz, state_->tone->levelDb, in);
}

// Reads the document, its device, session and tone unchecked; both callers test them first.
Task<SweepTuneSession::Reply> SweepTuneSession::renewAt(double hz, double level, Lane in) {
    const std::int64_t epoch = state_->stopEpoch;
    json::Value fixed{{"device", *state_->device},
                      {"session", *state_->session},
                      {"draft_revision", state_->draftRevision},
                      {"action", "renew"},
                      {"tone", state_->tone->generation},
                      {"mode", json::write(state_->tone->mode)},
                      {"frequency_hz", hz},
                      {"level_db", level},
                      {"stop_epoch", epoch}};
    std::function<json::Value()> body = [this, fixed] {
        json::Value stamped = fixed;
        stamped["sequence"] = next();
        return stamped;
    };
    auto renewing = toneRequest("tone", Kind::sessionBound, Control::renew, body, in);
    auto reply = co_await std::move(renewing);
    // A failed renewal counts as letting go of the tone at the epoch it was sent under. The
    // maximum keeps the mark from moving back: 7 stays 7 after a failure at 5.
    if (reply.isFailed()) letGo_ = std::max(letGo_, epoch);
    co_return reply;
}

// The frequency is stored whatever follows. When the lane is busy or refused nothing is queued,
// and the answer is still applied, since the next play or renewal reads the stored value.
Task<SweepTuneSession::Reply> SweepTuneSession::setFrequency(double hz, Lane in) {
    frequency_ = hz;
    changed();
    if (!holding() || (busy_ && !inLane(in))) co_return Reply::applied();
    std::function<Task<Reply>(Lane)> renewal = [this](Lane lane) { return renew(lane); };
    auto admitted = command<Reply>(Control::renew, renewal, in);
    auto inner = co_await std::move(admitted);
    co_return inner ? *inner : Reply::applied();
}

// Goes out with no control and no lane, so it doesn't wait for a running action and `changeLevel`
// can call it from inside its own. The tone is marked as let go before the request leaves, not
// when it is answered.
Task<SweepTuneSession::Reply> SweepTuneSession::stopTone() {
    letGo_ = std::max(letGo_, state_ ? state_->stopEpoch : -1);
    ++stopsOut_;
    changed();
    std::function<Task<SweepTuneState>()> fetch = [this] { return post("/sweep-tune/stop", [] { return json::Value::object(); }); };
    auto stopping = request(Kind::toneCommand, std::nullopt, fetch, 0);
    auto reply = co_await std::move(stopping);
    --stopsOut_;
    changed();
    co_return reply;
}

Task<SweepTuneSession::Reply> SweepTuneSession::stopNow() {
    // Not a coroutine: the lane is taken back at the call, before the stop is awaited.
    begin();
    // The result, which says whether a stop must follow, isn't needed: one is sent in every case.
    takeBack(true);
    return stopTone();
}

Task<void> SweepTuneSession::letGoAfterChange() {
    // Decided before `bump`, which forgets the requests in flight. A play still unanswered counts
    // as well, as its tone may start after this check.
    const bool stops = holding() || outstanding_ > 0;
    bump();
    if (stops) (void)co_await stopTone();
}

}  // namespace korvel::app
