// Solo: the daemon plays only the region around one band (POST /audition under a short
// lease that the store renews while the solo lasts) until it is told to stop (DELETE
// /audition?owner=). Until a stop is confirmed a clear is owed: it is sent again with a
// growing pause while connected, and the user is told the band may still play alone.
#include <algorithm>

#include "app/store/eq_store.h"

#include "app/client/path_segment.h"
#include "app/client/zov_error.h"
#include "app/store/curves.h"
#include "app/wire/first_outcome.h"

namespace korvel::app {

using namespace std::chrono_literals;

namespace {

// One shared instance, so that the text shown in lastError or kept in clearWords can be recognised
// as this message by comparison.
const AppMessage& owedClearWords() {
    static const AppMessage words = AppMessage::english_(
        "The band may still be playing on its own. korvel keeps trying to bring the rest back.");
    return words;
}

}  // namespace

// Toggling the band that is already soloed stops it; another band replaces the solo without a
// clear in between, because the next post carries the new region.
void EQStore::toggleSolo(int band) {
    if (soloBand.peek() == band) {
        unsolo();
        return;
    }
    // Tested after the stop branch, so a running solo can still be ended while enabled is false.
    if (!enabled.peek()) return;
    soloBand.set(band);
    // Requests in flight compare this count with the one they started with, so a late failure of
    // an earlier solo is not reported against the new one.
    ++soloStarts;
    analytics->capture(events::bandSoloed());
    auditionDirty.set(true);
    sendAuditions();
    renewSolo();
}

// Returns the job that sends the clear, or nothing when there is neither a solo nor an owed clear.
// The clear is marked as owed before the loop is asked for, since the loop ends at once when it
// finds nothing to do.
std::optional<Job> EQStore::unsolo() {
    if (!soloBand.peek() && !auditionClear) return std::nullopt;
    soloBand.set(std::nullopt);
    auditionDirty.set(false);
    startOwing();
    return sendAuditions();
}

// At most one loop runs. A caller that comes while it runs gets the same job, because the loop
// looks at the solo, the dirty flag and the owed clear again on each turn.
std::optional<Job> EQStore::sendAuditions() {
    if (quitting) return std::nullopt;
    if (auditioning.peek() && auditionSending_) return auditionSending_;
    auditioning.set(true);
    auditionSending_ = start(auditionLoop());
    return auditionSending_;
}

void EQStore::renewSolo() {
    if (quitting || (auditionRenewing && !auditionRenewing->done())) return;
    auto renew = [](EQStore* store) -> Task<void> {
        // While gone is true the destructor leaves the store alone, which covers a coroutine
        // destroyed or cancelled in its sleep. It is false only while the code runs on a live
        // store, so a normal end drops the handle.
        struct Ended {
            EQStore* store;
            bool gone = true;
            ~Ended() {
                if (!gone) store->auditionRenewing.reset();
            }
        } ended{store};
        for (;;) {
            auto pause = sleep(store->auditionRenewal);
            co_await pause;  // cancelled with the store or by quitting: touch nothing
            ended.gone = false;
            if (!store->soloBand.peek()) co_return;
            if (store->connection.peek().state == Connection::State::connected) {
                // The same region is posted again to extend the lease. If a loop is already
                // running it sees the flag on its next turn, so no second one is started.
                store->auditionDirty.set(true);
                if (!store->quitting && !store->auditioning.peek()) store->sendAuditions();
            }
            ended.gone = true;
        }
    };
    auditionRenewing = start(renew(this));
}

// Each turn does one thing: post the soloed band if it is dirty, otherwise send the owed clear if
// nothing is soloed, otherwise end. Requests therefore go out one after another, and a clear
// cannot overtake a post.
Task<void> EQStore::auditionLoop() {
    struct Ended {
        EQStore* store;
        bool gone = true;
        ~Ended() {
            if (gone) return;
            store->auditioning.set(false);
            store->auditionSending_.reset();
        }
    } ended{this};
    ended.gone = false;
    int clearFailures = 0;
    for (;;) {
        const auto& solo = soloBand.peek();
        const auto& d = draft.peek();
        // The index is checked against the current draft, which may have lost bands: with 5 bands,
        // index 5 posts nothing and the flag stays set.
        if (auditionDirty.peek() && solo && d && *solo >= 0 && *solo < static_cast<int>(d->bands.size())) {
            // Lowered before the request, so that a change made while it is out raises it again
            // and brings another post.
            auditionDirty.set(false);
            settleClear();
            const Band& b = d->bands[static_cast<std::size_t>(*solo)];
            const auto& shown = editedPreset();
            Audition audition;
            // A frequency of 5 is sent as 10, and 30000 as 24000.
            audition.frequency = std::clamp(b.frequency, 10.0, 24000.0);
            audition.bandwidth = shown && shown->kind == Kind::graphic ? Curves::graphicOctaves() : b.bandwidth;
            audition.owner = auditionOwner;
            // Empty until the request ends. The time is then taken after the daemon could have
            // installed the audition, so a lease counted from it cannot end too early; after a
            // reconnect it stays empty.
            auditionInstalled.reset();
            const std::int64_t generation = gate.connection;
            const std::int64_t solos = soloStarts;
            auto post = [this, audition]() -> Task<void> {
                auto request = client_.revisioned<EmptyReply, Audition>("POST", "/audition", audition);
                co_await std::move(request);
            };
            auto sending = bounded(post, auditionLimit);
            std::exception_ptr failure;
            ended.gone = true;  // the store may go while the request is out
            try {
                co_await std::move(sending);
            } catch (const Cancelled&) {
                throw;
            } catch (...) {
                failure = std::current_exception();
            }
            ended.gone = false;
            // Even a failed request may have reached the daemon.
            if (gate.connection == generation) auditionInstalled = main_.now();
            if (failure) {
                bool refused = false;
                try {
                    std::rethrow_exception(failure);
                } catch (const ZovError& e) {
                    refused = e.status == 409;
                    // Reported only if it still matters: same connection, no newer solo, a band
                    // still soloed and no further post waiting.
                    if (gate.connection == generation && soloStarts == solos && soloBand.peek() && !auditionDirty.peek())
                        report(e, AnalyticsAction::audition);
                } catch (const std::exception& e) {
                    if (gate.connection == generation && soloStarts == solos && soloBand.peek() && !auditionDirty.peek())
                        report(e, AnalyticsAction::audition);
                }
                if (refused) {
                    // Nothing was installed: no clear is owed for it.
                    soloBand.set(std::nullopt);
                    auditionDirty.set(false);
                    continue;
                }
            }
            // The solo may have ended while the post was out, and that post may have taken effect
            // after all, so a clear is owed even if the post failed.
            if (!soloBand.peek()) startOwing();
            clearFailures = 0;
            continue;
        }
        if (!auditionClear || soloBand.peek()) break;
        const std::int64_t generation = gate.connection;
        const std::int64_t solos = soloStarts;
        // Compared after the reply: if another clear was asked for meanwhile, this success does
        // not settle it and the loop sends one more.
        const std::int64_t asks = clearAsks;
        auto clear = [this]() -> Task<void> {
            // Encoded inside the step: a refused owner fails this clear, never the loop.
            auto request = client_.revisioned<EmptyReply>("DELETE", "/audition?owner=" + pathSegment(auditionOwner));
            co_await std::move(request);
        };
        auto clearing = bounded(clear, auditionLimit);
        std::exception_ptr failure;
        ended.gone = true;
        try {
            co_await std::move(clearing);
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        ended.gone = false;
        if (!failure) {
            if (clearAsks == asks) settleClear();
            clearFailures = 0;
            continue;
        }
        ++clearFailures;
        if (gate.connection == generation && soloStarts == solos) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                // Kept so that settleClear can take exactly this message down once a clear
                // succeeds.
                clearWords = AppMessage::failure(e);
                // Counted once per run of failures.
                report(e, clearFailures == 1 ? std::optional(AnalyticsAction::audition) : std::nullopt, *clearWords);
            }
        }
        // Away from the daemon the clear waits for the next connection.
        if (connection.peek().state != Connection::State::connected) break;
        // Failures 1, 2, 3 and 4 wait 250, 500, 1000 and 2000 ms, and later ones stay at 2000. The
        // inner limit keeps the shift at 3 or less however long the run of failures grows.
        const auto backOff = 250ms * std::min(1 << std::min(clearFailures - 1, 3), 8);
        auto pause = sleep(backOff);
        ended.gone = true;
        co_await pause;
        ended.gone = false;
    }
}

// Marks a clear as owed and sees that the user is told. The first time, the message waits
// clearWordsAfter, so a quick clear passes without a word; if one was already owed and nobody is
// telling, it comes without delay.
void EQStore::startOwing() {
    // Counted before the early return, so that an ask made while the message is already up is
    // still noticed by a clear in flight.
    ++clearAsks;
    Executor::Duration delay = clearWordsAfter;
    if (auditionClear) {
        if (clearSaying && !clearSaying->done()) return;  // already telling
        delay = Executor::Duration::zero();
    }
    auditionClear = true;
    if (clearSaying) clearSaying->cancel();
    auto say = [](EQStore* store, Executor::Duration delay) -> Task<void> {
        if (delay > Executor::Duration::zero()) {
            auto pause = sleep(delay);
            co_await pause;
        }
        auto saying = store->sayOwedClear();
        co_await std::move(saying);
    };
    clearSaying = start(say(this, delay));
}

// Looks every 100 ms until the clear is settled, a band is soloed or the lease has run out.
// Running out ends only the message: auditionClear stays set, so the clear itself is still sent.
Task<void> EQStore::sayOwedClear() {
    const AppMessage& words = owedClearWords();
    for (;;) {
        if (!auditionClear || soloBand.peek()) break;
        if (auditionInstalled && main_.now() >= *auditionInstalled + auditionLease) {
            // The daemon's lease has surely run out: the band no longer plays alone.
            if (lastError.peek() == words) lastError.set(std::nullopt);
            if (clearWords == words) clearWords.reset();
            break;
        }
        // A more specific failure text from the loop is left standing; these words return once
        // lastError is empty.
        if (lastError.peek() != words && (!clearWords || !lastError.peek())) {
            clearWords = words;
            lastError.set(words);
            messages.take(ReplyGate::Topic::error);  // an earlier message's timed clearing is stale
        }
        auto pause = sleep(100ms);
        co_await pause;
    }
    clearSaying.reset();
}

// Takes the message down only if it is still the one shown, so an unrelated error stays. The
// comparison needs clearWords, which is why it is reset last.
void EQStore::settleClear() {
    auditionClear = false;
    if (clearSaying) clearSaying->cancel();
    if (clearWords && lastError.peek() == clearWords) lastError.set(std::nullopt);
    clearWords.reset();
}

}  // namespace korvel::app
