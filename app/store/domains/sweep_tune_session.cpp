/*
 * Runs a Sweep Tune session against the daemon and decides which answers still count. A user
 * action enters through a lane, which send checks, then runRequest notes the counters in an
 * Attempt, bounded races the exchange against a timer, take stores a newer document, and current
 * compares the counters again. Stops, restarts and closings do not wait for requests in flight:
 * they raise counters so that old answers are discarded. Since everything runs on one thread,
 * state can change only across a co_await or a call that resumes others, so what was read before
 * one must be compared again after it.
 */
#include "app/store/domains/sweep_tune_session.h"

#include <QLocale>

#include <algorithm>
#include <cstdio>
#include <random>

#include "app/client/app_message.h"
#include "app/client/zov_error.h"
#include "app/store/store_tasks.h"
#include "app/support/format.h"

namespace korvel::app {

namespace {

using Clock = Executor::Clock;

// Four draws of eight zero-padded hex digits give 32 characters: a draw of 255 adds 000000ff. The
// ninth char of the buffer is for the terminator.
std::string drawNonce() {
    std::random_device random;
    std::string out;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
        out += part;
    }
    return out;
}

// Tells a cancelled request, which ends quietly as discarded, from a failure the user should see.
bool isCancelled(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const Cancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

const SweepTuneAdvice& SweepTuneAdvice::earGain() {
    static const SweepTuneAdvice advice{
        localized("Keep some ear gain. Try a shallower cut."),
        localized("Ears are naturally most sensitive around 2–5 kHz. A sine that sounds flat everywhere is not the "
                  "target: cutting this region away dulls music."),
        true};
    return advice;
}

SweepTuneSession::SweepTuneSession(ZovClient client, Executor& main)
    : client_(std::move(client)), main_(main), nonce_(drawNonce()) {}

// The flag shared with timers and coroutines is cleared first, so whatever resumes after the
// cancels below sees that the session is gone and leaves its members alone.
SweepTuneSession::~SweepTuneSession() {
    *alive_ = false;
    for (const ScopedJob& job : jobs_) job.cancel();
    if (keeping_) keeping_->cancel();
    if (transport_) transport_->cancel();
}

// Counting up gives changes_ a different value on each call, whatever it was that changed.
void SweepTuneSession::changed() { changes_.set(changes_.peek() + 1); }

void SweepTuneSession::spawnHere(Task<void> task) {
    // Its first step comes from the queue, maybe after the session went (the store ended
    // meanwhile): the session's destructor cancels its jobs, and a cancelled one never begins.
    startKept(main_, jobs_, std::move(task));
}

void SweepTuneSession::setSelected(double level) {
    selected_ = std::clamp(level, -60.0, 0.0);
    changed();
}

// ---- derived values ----

std::optional<SweepTuneSession::Control> SweepTuneSession::working() const {
    // Reads and renewals are not the user's work, and a lane that is ending no longer counts, so
    // key and takeBack do not see them as something to stop.
    if (!busy_ || *busy_ == Control::read || *busy_ == Control::renew || ending_) return std::nullopt;
    return busy_;
}

bool SweepTuneSession::active() const { return state_ && state_->status == SweepTuneState::Status::active; }
bool SweepTuneSession::delegated() const { return active() && state_->owner.has_value(); }
bool SweepTuneSession::isSweeping() const {
    return state_ && state_->tone && state_->tone->mode == SweepTuneToneMode::sweep;
}
SweepTuneSession::Counters SweepTuneSession::counters() const {
    return {generation_, outstanding_, sequence_, letGo_, nonce_, holding()};
}

bool SweepTuneSession::holding() const {
    // A tone counts as held until its stop epoch has been let go: with letGo_ at 3 and the state
    // at epoch 3 it is not held, and a document with epoch 4 makes it held again. A stop still out
    // also rules it out.
    return state_ && state_->tone && stopsOut_ == 0 && letGo_ < state_->stopEpoch;
}

SweepTuneSession::Screen SweepTuneSession::screen() const {
    // The order is the rule: an active session hides an earlier saved result, which shows again
    // once no session is active.
    if (needsUpdate_) return Screen::updatePage;
    if (delegated()) return Screen::phonePage;
    if (active()) return Screen::stepsPage;
    if (result_.saved()) return Screen::savedPage;
    return Screen::startPage;
}

std::vector<SweepTuneAdvice> SweepTuneSession::notes() const {
    std::vector<SweepTuneAdvice> out;
    if (!state_) return out;
    const auto& w = state_->warnings;
    if (std::find(w.begin(), w.end(), "ear_gain") != w.end()) out.push_back(SweepTuneAdvice::earGain());
    if (std::find(w.begin(), w.end(), "tone_limited") != w.end())
        out.push_back({localized("Turned down for safety here. Check it with music."),
                       localized("The safety limit turned the tone down here, so it sounds flatter than it is. That "
                                 "flattening is not a sign that a dip is corrected."),
                       true});
    return out;
}

// A playing tone's own level wins over the selected one, which may differ from it.
double SweepTuneSession::level() const { return state_ && state_->tone ? state_->tone->levelDb : selected_; }

// ---- the gate ----

void SweepTuneSession::begin() {
    // Raising cleared_ makes failures of requests sent before this action come back as discarded,
    // so an old error does not show over a new action.
    ++cleared_;
    if (hooks_.began) hooks_.began();
}

void SweepTuneSession::wake() {
    // The list is moved out first, because a resumed waiter may add itself to freed_ again while
    // this loop runs.
    auto waiting = std::move(freed_);
    freed_.clear();
    for (auto& point : waiting) point.resolve();
}

// Outdates what is in flight and returns whether there is something to stop. With `lane` the work
// in the lane is taken back too, and its later requests are refused by send.
bool SweepTuneSession::takeBack(bool lane) {
    bool working = false;
    if (lane) {
        ++toneCommands_;
        ++takebacks_;
        wake();
        // Read before the flag is set below, so the same work counts once: a second call while it
        // unwinds does not report it again.
        working = this->working().has_value() && !takenBack_;
        if (busy_) takenBack_ = true;
    }
    // Must come before bump, which sets outstanding_ to zero.
    const bool answer = holding() || outstanding_ > 0 || (lane && working);
    bump();
    changed();
    return answer;
}

void SweepTuneSession::bump() {
    // Work of the old generation no longer counts as outstanding, and a queued level or mark must
    // not be sent after a stop.
    ++generation_;
    outstanding_ = 0;
    cancelPending();
    queuedLevel_.reset();
    queuedMark_.reset();
}

// take raises the counter to the daemon's: with 4 here and 9 in a document, the next request gets
// 10.
std::int64_t SweepTuneSession::next() { return ++sequence_; }

SweepTuneSession::Attempt SweepTuneSession::attempt(Kind kind) {
    // Counted before the snapshot, so the newest tone command matches its own count and each
    // earlier one is outdated.
    if (kind == Kind::toneCommand) ++toneCommands_;
    return {kind,
            state_ ? state_->session : std::nullopt,
            moved_,
            toneCommands_,
            replaced_,
            runs_,
            state_ ? std::optional<std::string>(state_->run) : std::nullopt,
            cleared_};
}

// Decides whether the answer to an attempt still matters, given the session id its document
// carried, if any.
bool SweepTuneSession::current(const Attempt& a, std::optional<std::int64_t> answer) const {
    // Whatever the kind, an answer from before a closing, a loss of eligibility or a daemon
    // restart is old.
    if (moved_ != a.moved || runs_ != a.runs) return false;
    // How many new sessions have arrived since the attempt began.
    const std::int64_t d = replaced_ - a.replaced;
    const std::optional<std::int64_t> now = state_ ? state_->session : std::nullopt;
    const bool same = now == a.session;
    const bool answered = now == answer;
    switch (a.kind) {
    case Kind::sessionBound: return d == 0 && same;
    case Kind::toneCommand: return d == 0 && same && toneCommands_ == a.toneCommands;
    // The session may already be gone, which is what closing wants; a different one in its place
    // makes the answer old.
    case Kind::closing: return d == 0 && (!now || same);
    // An opening's own answer may have raised replaced_ by one in take. Starting from no session,
    // an answer with session 7 gives a difference of 1 and a held session of 7, which is still
    // current; a second arrival is not.
    case Kind::opening: return (d == 0 && (same || answered)) || (d == 1 && answered);
    case Kind::unbound: return true;
    }
    return false;
}

// Runs one exchange with a time limit and gives a value, an error or a late outcome. It throws
// Cancelled instead when the session has gone or the caller was cancelled, so code after the await
// may use the session.
template <class T>
Task<SweepTuneSession::Outcome<T>> SweepTuneSession::bounded(Way way, std::function<void()> atBound,
                                                               std::function<Task<T>()> op) {
    // Shared, because the timer and the cancel functions hold it as well as this frame.
    auto transport = std::make_shared<Transport>();
    CancelToken token;
    std::uint64_t timer = 0;
    auto alive = alive_;
    // The exchange is sent from the queue: a session that went before then sends nothing,
    // for `op` reads the session (its client, its counters).
    auto runner = [](std::shared_ptr<bool> alive, std::function<Task<T>()> op, Completion<T> done) -> Task<void> {
        if (!*alive) {
            done.fail(std::make_exception_ptr(Cancelled()));
            co_return;
        }
        try {
            done.resolve(co_await op());
        } catch (...) {
            done.fail(std::current_exception());
        }
    };
    // Until the wait below begins there is no completion to fail, so this first form only cancels
    // the token.
    transport->cancel = [token] { token.cancel(); };
    // Registered before the first suspension, so a restart, a closing or the destructor can reach
    // the exchange. One outside the lane is not registered.
    if (way == Way::withinLane) transport_ = transport;
    if (way == Way::keepAlive) keeping_ = transport;
    const Duration span = way == Way::keepAlive ? timing.keepAliveBound : timing.bound;
    Outcome<T> outcome;
    try {
        Async<T> waiting([&](Completion<T> done, Executor& executor) -> std::function<void()> {
            spawn(executor, runner(alive, op, done), token);
            timer = executor.schedule(executor.now() + span, [this, alive, transport, token, way, atBound, done] {
                // The timer may fire after the answer was handled; `over` makes that a no-op.
                if (!*alive || transport->over) return;
                // Set before the wait is failed, as it is what later tells a missed bound from a
                // plain cancellation.
                transport->late = true;
                if (way == Way::withinLane)
                    noAnswer(true);
                else if (atBound)
                    atBound();
                token.cancel();
                done.fail(std::make_exception_ptr(Cancelled()));
            });
            Executor* at = &executor;
            std::uint64_t* id = &timer;
            if (way == Way::keepAlive)
                transport->cancel = [token, at, id = *id, done] {
                    // The timer goes too, so that a cancelled heartbeat cannot reach its bound and
                    // be reported as unanswered before the waiter resumes.
                    at->cancelTimer(id);
                    token.cancel();
                    done.fail(std::make_exception_ptr(Cancelled()));
                };
            else
                transport->cancel = [token, done] {
                    token.cancel();
                    done.fail(std::make_exception_ptr(Cancelled()));
                };
            (void)id;
            return [token] { token.cancel(); };
        });
        T value = co_await waiting;
        outcome.value.emplace(std::move(value));
    } catch (...) {
        outcome.error = std::current_exception();
    }
    // A session that went meanwhile is left alone: its waiters unwind; so does a caller
    // that was itself cancelled (a window that went).
    if (!*alive) throw Cancelled();
    CancelToken caller = co_await currentToken();
    if (caller.cancelled()) {
        transport->over = true;
        main_.cancelTimer(timer);
        if (way == Way::withinLane && transport_ == transport) transport_.reset();
        if (way == Way::keepAlive && keeping_ == transport) keeping_.reset();
        throw Cancelled();
    }
    transport->over = true;
    main_.cancelTimer(timer);
    // A newer request may have registered its own transport meanwhile, so each slot is cleared
    // only if it still holds this one.
    if (way == Way::withinLane && transport_ == transport) transport_.reset();
    if (way == Way::keepAlive && keeping_ == transport) keeping_.reset();
    // Once the bound has passed, a value that still arrived is dropped: the user has been told
    // there was no answer, and the lane may have been taken back.
    if (transport->late) {
        outcome.value.reset();
        outcome.error = std::make_exception_ptr(Cancelled());
        outcome.late = true;
    }
    co_return outcome;
}

template <class T>
Task<SweepTuneReply<T>> SweepTuneSession::runRequest(Kind kind, Way way, std::function<Task<T>()> op) {
    // Taken before the first await; everything after it is judged against this snapshot.
    const Attempt a = attempt(kind);
    Outcome<T> outcome = co_await bounded<T>(way, {}, op);
    if (outcome.late)
        co_return cleared_ == a.cleared ? SweepTuneReply<T>::failed(std::make_exception_ptr(SweepTuneNoAnswer()))
                                        : SweepTuneReply<T>::discarded();
    std::optional<std::int64_t> answer;
    if constexpr (std::is_same_v<T, SweepTuneState>) {
        if (outcome.value) {
            const SweepTuneState& document = *outcome.value;
            // A document is stored only if it belongs to the run held now and the attempt began in
            // that run, or before any state was known. Otherwise a slow answer from before a
            // restart would replace the newer state.
            if (!state_ || (document.run == state_->run && (!a.run || *a.run == state_->run))) take(document);
            answer = document.session;
        }
    }
    // Checked after take, for the document just stored may itself have changed the session.
    if (!current(a, answer)) co_return SweepTuneReply<T>::discarded();
    if (outcome.value) co_return SweepTuneReply<T>::applied(std::move(*outcome.value));
    if (isCancelled(outcome.error)) co_return SweepTuneReply<T>::discarded();
    co_return cleared_ == a.cleared ? SweepTuneReply<T>::failed(outcome.error) : SweepTuneReply<T>::discarded();
}

// Chooses the way to send: without a control, outside the lane; from a caller in the lane,
// directly; otherwise it asks for the lane and calls itself again with it.
template <class T>
Task<SweepTuneReply<T>> SweepTuneSession::send(Kind kind, std::optional<Control> control, std::function<Task<T>()> op,
                                               Lane in) {
    if (!control) co_return co_await runRequest<T>(kind, Way::outsideLane, op);
    if (inLane(in)) {
        // Work already taken back must not send its next request, though it still holds the lane.
        if (takenBack_ || ending_) co_return SweepTuneReply<T>::discarded();
        co_return co_await runRequest<T>(kind, Way::withinLane, op);
    }
    std::function<Task<SweepTuneReply<T>>(Lane)> body = [this, kind, control, op](Lane lane) {
        return send<T>(kind, control, op, lane);
    };
    auto admitted = command<SweepTuneReply<T>>(*control, body);
    auto inner = co_await std::move(admitted);
    co_return inner ? std::move(*inner) : SweepTuneReply<T>::discarded();
}

Task<SweepTuneSession::Reply> SweepTuneSession::request(Kind kind, std::optional<Control> control,
                                                        std::function<Task<SweepTuneState>()> fetch, Lane in) {
    auto reply = co_await send<SweepTuneState>(kind, control, fetch, in);
    // The document is dropped here, since runRequest has already stored it where it applied.
    if (reply.isApplied()) co_return Reply::applied();
    if (reply.isFailed()) co_return Reply::failed(reply.error);
    co_return Reply::discarded();
}

void SweepTuneSession::noAnswer(bool ending) {
    takeBack(true);
    // Set after takeBack, which asks working() and would find nothing once ending_ is true.
    if (ending) ending_ = true;
    if (hooks_.shown) hooks_.shown(std::make_exception_ptr(SweepTuneNoAnswer()));
    auto alive = alive_;
    // The session and its flag are parameters rather than captures, because the closure is gone
    // before the coroutine ends. The flag is read before the session, which may go while the stop
    // is out.
    spawnHere([](SweepTuneSession* self, std::shared_ptr<bool> alive) -> Task<void> {
        auto reply = co_await self->stopTone();
        if (*alive && reply.isFailed() && self->hooks_.shown) self->hooks_.shown(reply.error);
    }(this, alive));
    changed();
}

Task<SweepTuneState> SweepTuneSession::post(std::string path, std::function<json::Value()> body) {
    const std::string method = "POST";
    // The body is built only now, so a sequence number drawn inside it follows the order of
    // sending, not of queueing.
    std::optional<json::Value> sent = body();
    auto exchange = client_.revisioned<SweepTuneState, json::Value>(method, path, sent);
    auto reply = co_await std::move(exchange);
    co_return std::move(reply.reply);
}

Task<SweepTuneState> SweepTuneSession::fetchDocument(std::string method, std::string path) {
    auto exchange = client_.revisioned<SweepTuneState>(method, path);
    auto reply = co_await std::move(exchange);
    co_return std::move(reply.reply);
}

// ---- lifecycle ----

Task<SweepTuneSession::Reply> SweepTuneSession::open(std::optional<OutputProfile> output,
                                                     std::optional<std::int64_t> revision, Lane in) {
    // Kept before the read, as start needs both the output and its revision.
    output_ = std::move(output);
    revision_ = revision;
    std::function<Task<SweepTuneState>()> fetch = [this] { return fetchDocument("GET", "/sweep-tune"); };
    auto reading = request(Kind::opening, Control::read, fetch, in);
    auto reply = co_await std::move(reading);
    if (reply.isFailed()) {
        bool missing = false;
        try {
            std::rethrow_exception(reply.error);
        } catch (const ZovError& e) {
            // A daemon without this path answers 404; that leads to the update page and blocks
            // start, draft and the renewals.
            missing = e.status == 404;
        } catch (...) {
        }
        if (missing) {
            needsUpdate_ = true;
            note_ = localized("Update korvel to use Sweep Tune.");
        } else {
            note_ = reply.errorText();
        }
        changed();
    }
    co_return reply;
}

Task<SweepTuneSession::Reply> SweepTuneSession::start(SweepTuneBaseline baseline, Lane in) {
    // Starting needs a first document with no active session, and the output and revision given to
    // open.
    if (needsUpdate_ || !state_ || active() || !output_ || !revision_) co_return Reply::discarded();
    json::Value body{{"device", output_->uid},
                     {"baseline", json::write(baseline)},
                     {"expected_revision", *revision_},
                     {"nonce", nonce_}};
    std::function<Task<SweepTuneState>()> fetch = [this, body] { return post("/sweep-tune/session", [body] { return body; }); };
    auto starting = request(Kind::opening, Control::start, fetch, in);
    co_return co_await std::move(starting);
}

Task<SweepTuneSession::Reply> SweepTuneSession::cancel() {
    // Outdates all earlier requests at once. The closing request is sent after this, so its own
    // attempt carries the new count.
    ++moved_;
    if (keeping_) keeping_->cancel();
    takeBack(true);
    std::function<Task<SweepTuneState>()> fetch = [this] { return fetchDocument("DELETE", "/sweep-tune/session"); };
    // No control, so the closing does not wait for a busy lane.
    auto closing = request(Kind::closing, std::nullopt, fetch, 0);
    co_return co_await std::move(closing);
}

Task<void> SweepTuneSession::close() {
    // Set directly, because setEligible would also send a stop of its own.
    eligible_ = false;
    if (keeping_) keeping_->cancel();
    // A session with an owner elsewhere only has its tone stopped; this computer's own is deleted.
    if (delegated())
        co_await revoke(true);
    else
        (void)co_await cancel();
}

Task<void> SweepTuneSession::revoke(bool ending, Lane in) {
    bool takeLane = false;
    if (ending) {
        ++moved_;
        // A caller that already works in the lane must not take its own work back.
        takeLane = !inLane(in);
    }
    // The stop is sent only if takeBack found a tone, a request or work to stop.
    if (takeBack(takeLane)) (void)co_await stopTone();
}

void SweepTuneSession::adopt(const json::Value& document) {
    try {
        adopt(json::read<SweepTuneState>(document));
    } catch (const json::CodingError&) {
        // A document that does not read is passed over.
    }
}

void SweepTuneSession::adopt(const SweepTuneState& document) {
    if (state_ && document.run != state_->run) {
        // Runs left behind are remembered. After a change from run A to run B, a late document of
        // A is ignored instead of counting as another restart.
        if (oldRuns_.contains(document.run)) return;
        oldRuns_.insert(state_->run);
        restarted();
    }
    take(document);
}

void SweepTuneSession::restarted() {
    ++runs_;
    if (keeping_) keeping_->cancel();
    ++restarts_;
    // Epochs are compared within a run: a 5 kept from the old run would make a tone at epoch 0 of
    // the new one look let go.
    letGo_ = -1;
    takeBack(true);
    if (busy_) {
        // The lane's exchange belongs to the old run, so it is cancelled and its lane closes
        // without further requests.
        ending_ = true;
        if (transport_) transport_->cancel();
    }
    changed();
}

void SweepTuneSession::take(const SweepTuneState& document) {
    // Versions order documents within one run only; an equal version is stored again, and a new
    // run is taken whatever its number.
    if (state_ && document.run == state_->run && document.version < state_->version) return;
    std::optional<std::int64_t> held;
    if (state_ && state_->session) held = *state_->session;
    const bool sessionChanged = held.has_value() != document.session.has_value() || (held && *held != *document.session);
    const std::int64_t heldEpoch = state_ ? state_->stopEpoch : 0;
    // A changed session or a higher stop epoch means that requests sent earlier, and anything
    // queued, no longer apply.
    if (sessionChanged || document.stopEpoch > heldEpoch) bump();
    if ((sessionChanged || document.status != SweepTuneState::Status::active) && keeping_) keeping_->cancel();
    // Counts arrivals, not endings: 7 to none leaves it, none to 8 adds one. That lets current
    // accept a closing whose session has gone.
    if (document.session && (!held || *held != *document.session)) ++replaced_;
    state_ = document;
    sequence_ = std::max(sequence_, document.sequence);
    // The approved level is a ceiling and only lowers the selection: with -20 approved, -10
    // becomes -20 and -30 stays.
    if (document.approvedDb && selected_ > *document.approvedDb) selected_ = *document.approvedDb;
    changed();
}

void SweepTuneSession::setEligible(bool on) {
    if (on == eligible_) return;
    eligible_ = on;
    if (!on) {
        ++moved_;
        if (takeBack(true)) {
            // Marks the present epoch as let go, so holding is false at once and tick sends no
            // renewal while the stop is on its way.
            letGo_ = std::max(letGo_, state_ ? state_->stopEpoch : -1);
            spawnHere(stopQuietly());
        }
    }
    changed();
}

Task<void> SweepTuneSession::stopQuietly() { (void)co_await stopTone(); }

Task<void> SweepTuneSession::drain() {
    if (queuedMark_) {
        const QueuedMark queued = *queuedMark_;
        // Cleared before the await, so a mark queued meanwhile is kept for the next drain instead
        // of being erased.
        queuedMark_.reset();
        if (hooks_.drained) {
            // The point comes from the draft as it is now. If the lane is taken again, mark queues
            // it once more and the reply is discarded.
            auto reply = co_await marker_.mark(marker_.nextPoint(queued.kind), queued.kind, queued.hz);
            // Checked again because the hook may have been removed during the await.
            if (hooks_.drained) {
                if (reply.isApplied())
                    hooks_.drained(SweepTuneReply<LevelChange>::applied(LevelChange::set));
                else if (reply.isFailed())
                    hooks_.drained(SweepTuneReply<LevelChange>::failed(reply.error));
                else
                    hooks_.drained(SweepTuneReply<LevelChange>::discarded());
            }
        }
    }
    // The level follows the mark, so the mark is sent before the tone's level changes.
    if (queuedLevel_) {
        const double queued = *queuedLevel_;
        queuedLevel_.reset();
        if (hooks_.drained) {
            auto reply = co_await setLevel(queued);
            if (hooks_.drained) hooks_.drained(reply);
        }
    }
}

// The sequence stays 0 here and is filled in by the sender, so a body can be prepared before its
// number is drawn.
json::Value SweepTuneSession::owned(std::optional<SweepTuneCommand> command, bool revision) const {
    if (needsUpdate_ || delegated() || !state_ || !state_->session || !state_->device) {
        const AppMessage shown = AppMessage::make(AppText::noSessionOf, {"Sweep Tune"});
        throw ZovError(0, shown.english, std::nullopt, shown);
    }
    json::Value body{{"device", *state_->device}, {"session", *state_->session}, {"sequence", 0}};
    if (revision) body["draft_revision"] = state_->draftRevision;
    if (command) body["command"] = json::write(*command);
    return body;
}

// ---- the tone's keeping alive ----

Task<void> SweepTuneSession::tick() {
    if (onScreen_) setEligible(onScreen_());
    // Only a held tone is renewed, and a busy lane is skipped rather than waited for; the next
    // tick tries again.
    if (needsUpdate_ || !active() || !holding() || busy_) co_return;
    // Who owns the session is asked when the renewal runs, as that may change before it gets the
    // lane.
    std::function<Task<Reply>(Lane)> renewal = [this](Lane lane) { return delegated() ? renewForPhone(lane) : renew(lane); };
    auto admitted = command<Reply>(Control::renew, renewal);
    (void)co_await std::move(admitted);
}

Task<void> SweepTuneSession::keepingAlive() {
    for (;;) {
        CancelToken token = co_await currentToken();
        token.check();
        const auto at = main_.now();
        // Not awaited, so a slow answer does not delay the next beat; keepAlive returns at once
        // while one is still out.
        spawnHere(keepAlive());
        const auto wait = at + timing.keepAlivePeriod - main_.now();
        if (wait > Duration::zero()) co_await sleep(wait);
    }
}

Task<void> SweepTuneSession::keepAlive() {
    if (needsUpdate_ || !active() || !state_->session || !state_->device || (delegated() && !eligible_) || keeping_)
        co_return;
    // Copied before the await, to tell afterwards whether the answer or its absence still concerns
    // the same run and session.
    const std::string run = state_->run;
    const std::int64_t session = *state_->session;
    const std::int64_t runs = runs_;
    auto alive = alive_;
    auto check = [this, alive, runs, session] {
        if (!*alive) return;
        // A heartbeat for a session that has since ended or changed is no reason to stop the
        // present tone.
        if (runs_ == runs && active() && state_->session == session) noAnswer(false);
    };
    json::Value body{{"device", *state_->device}, {"session", session}};
    std::function<void()> atBound = check;
    std::function<Task<SweepTuneState>()> fetch = [this, body] { return post("/sweep-tune/heartbeat", [body] { return body; }); };
    auto beating = bounded<SweepTuneState>(Way::keepAlive, atBound, fetch);
    Outcome<SweepTuneState> outcome = co_await std::move(beating);
    if (outcome.value) {
        if (!state_ || (outcome.value->run == state_->run && run == state_->run)) take(*outcome.value);
        co_return;
    }
    // A late beat was already reported by the timer, and a cancelled one was ended on purpose.
    if (outcome.late || isCancelled(outcome.error)) co_return;
    bool transport = true;
    try {
        std::rethrow_exception(outcome.error);
    } catch (const ZovError& e) {
        // Status 0 counts as no answer, like an error of another type; a refusal with a real
        // status shows that the daemon is there, so the tone goes on.
        transport = e.status == 0;
    } catch (...) {
    }
    if (transport) check();
}

// ---- drafts and keys ----

Task<SweepTuneSession::Reply> SweepTuneSession::draft(SweepTuneCommand command, Control control, Lane in) {
    if (!inLane(in)) {
        std::function<Task<Reply>(Lane)> again = [this, command, control](Lane lane) { return draft(command, control, lane); };
        // Written with this-> because the parameter of the same name hides the method.
        auto admitted = this->command<Reply>(control, again);
        auto inner = co_await std::move(admitted);
        co_return inner ? *inner : Reply::discarded();
    }
    json::Value fixed;
    try {
        // Built inside the lane, so the session and the draft revision are those in force now, not
        // when the command was queued.
        fixed = owned(command, true);
    } catch (...) {
        co_return Reply::failed(std::current_exception());
    }
    std::function<Task<SweepTuneState>()> fetch = [this, fixed] {
        return post("/sweep-tune/draft", [this, fixed] {
            json::Value body = fixed;
            body["sequence"] = next();
            return body;
        });
    };
    auto drafting = request(Kind::sessionBound, control, fetch, in);
    co_return co_await std::move(drafting);
}

// Any key stops a tone or pending work and is then used up, including work that only waits for the
// lane. With nothing to stop, only escape is used up.
bool SweepTuneSession::key(Key key) {
    if ((state_ && state_->tone) || working() || outstanding_ > 0 || !freed_.empty()) {
        // Comes first, so failures of the requests being abandoned are discarded.
        begin();
        takeBack(true);
        spawnHere(stopQuietly());
        return true;
    }
    return key == Key::escape;
}

// The result's requests pass the same gate.
template Task<SweepTuneReply<SweepTuneSaved>> SweepTuneSession::send<SweepTuneSaved>(
    Kind, std::optional<Control>, std::function<Task<SweepTuneSaved>()>, Lane);
// The template's body is in this source file, so the types that other files send must be
// instantiated here for them to link.
template Task<SweepTuneReply<OutputProfile>> SweepTuneSession::send<OutputProfile>(
    Kind, std::optional<Control>, std::function<Task<OutputProfile>()>, Lane);

}  // namespace korvel::app
