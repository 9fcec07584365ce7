/*
 * Sends the audition of one soloed band to the daemon, repeats it on a timer, and takes it back
 * once the solo has ended. The public methods set flags and call sendAuditions; a single loop,
 * auditionLoop, makes the requests one after another, so a post and a clear never overlap. The
 * loop posts while a solo has auditionDirty_ set, clears while auditionClear_ is set without a
 * solo, and ends when there is neither. A second task, sayOwedClear, keeps the user told while a
 * clear stays owed.
 */
#include "app/store/domains/band_solo.h"

#include <algorithm>

#include <QUuid>

#include "app/client/path_segment.h"
#include "app/client/zov_error.h"
#include "app/store/curves.h"
#include "app/store/domains/messages_domain.h"
#include "app/usage/analytics.h"
#include "app/wire/first_outcome.h"

namespace korvel::app {

using namespace std::chrono_literals;

namespace {

const AppMessage& owedClearWords() {
    static const AppMessage words = AppMessage::make(AppText::bandMayStillPlay);
    return words;
}

}  // namespace

BandSolo::BandSolo(StoreShared& shared, Reads reads)
    : auditionOwner(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString()),
      shared_(shared),
      reads_(std::move(reads)) {}

void BandSolo::toggleSolo(int band) {
    // An empty optional never equals a number, so this holds only for the band that already plays
    // alone.
    if (soloBand_.peek() == band) {
        unsolo();
        return;
    }
    // Tested after the branch above, so a solo can still be ended while the equaliser is off.
    if (!reads_.enabled.peek()) return;
    soloBand_.set(band);
    ++soloStarts_;
    shared_.usage().capture(events::bandSoloed());
    // Set before sendAuditions: a loop that already runs gets no new task and learns of the change
    // from this flag alone.
    auditionDirty_.set(true);
    sendAuditions();
    renewSolo();
}

std::optional<Job> BandSolo::unsolo() {
    // Without a solo there may still be a clear owed, and that one is sent again.
    if (!soloBand_.peek() && !auditionClear_) return std::nullopt;
    soloBand_.set(std::nullopt);
    auditionDirty_.set(false);
    // Must come before the send, because the loop ends at once when no clear is owed.
    startOwing();
    return sendAuditions();
}

std::optional<Job> BandSolo::sendAuditions() {
    if (reads_.quitting()) return std::nullopt;
    // The running loop reads the flags afresh on every pass, so its task serves this call too.
    if (auditioning_.peek() && sending_) return sending_;
    auditioning_.set(true);
    sending_ = shared_.start(auditionLoop());
    return sending_;
}

void BandSolo::renewSolo() {
    if (reads_.quitting() || (renewing_ && !renewing_->done())) return;
    // The pointer is a parameter, not a capture: a coroutine copies its parameters into its frame,
    // while captures would go with the lambda object when this function returns.
    auto renew = [](BandSolo* solo) -> Task<void> {
        struct Ended {
            BandSolo* solo;
            bool gone = true;
            ~Ended() {
                if (!gone) solo->renewing_.reset();
            }
        } ended{solo};
        for (;;) {
            auto pause = sleep(solo->auditionRenewal);
            co_await pause;  // cancelled with the store or by quitting: touch nothing
            ended.gone = false;
            // One timer serves successive solos. Going from band 2 to band 5 keeps this task,
            // which ends at the first wake that finds no solo.
            if (!solo->soloBand_.peek()) co_return;
            if (solo->reads_.connected()) {
                // Makes nextAudition build the audition again. With 4 s between renewals and a
                // lease of 12 s, a renewal lost at 4 s still leaves the one at 8 s in time.
                solo->auditionDirty_.set(true);
                if (!solo->reads_.quitting() && !solo->auditioning_.peek()) solo->sendAuditions();
            }
            ended.gone = true;
        }
    };
    renewing_ = shared_.start(renew(this));
}

std::optional<Audition> BandSolo::nextAudition() {
    const auto& solo = soloBand_.peek();
    const auto& d = reads_.draft.peek();
    // The draft can change under the solo, so the index is checked against its present bands.
    if (!auditionDirty_.peek() || !solo || !d || *solo < 0 || *solo >= static_cast<int>(d->bands.size()))
        return std::nullopt;
    // Lowered before the request goes out: an edit made meanwhile raises it again and is posted on
    // the next pass.
    auditionDirty_.set(false);
    settleClear();
    const Band& b = d->bands[static_cast<std::size_t>(*solo)];
    const auto& shown = reads_.shown();
    Audition audition;
    audition.frequency = std::clamp(b.frequency, 10.0, 24000.0);
    // The kind is that of the preset on screen, not of the draft; with no preset shown the band's
    // own bandwidth is sent.
    audition.bandwidth = shown && shown->kind == Kind::graphic ? Curves::graphicOctaves() : b.bandwidth;
    audition.owner = auditionOwner;
    // Forgotten until the request ends, so that sayOwedClear cannot count the lease from an older
    // audition.
    auditionInstalled_.reset();
    return audition;
}

bool BandSolo::auditionRefused(std::exception_ptr failure, std::int64_t generation, std::int64_t solos) {
    // Said only while the solo it was sent for still stands as it was sent.
    const bool current = shared_.replyGate().connection == generation && soloStarts_ == solos && soloBand_.peek() &&
                         !auditionDirty_.peek();
    bool refused = false;
    try {
        std::rethrow_exception(failure);
    } catch (const ZovError& e) {
        // Only this status ends the solo. After any other failure the solo stands and its next
        // renewal posts it again.
        refused = e.status == 409;
        if (current) shared_.report(e, AnalyticsAction::audition);
    } catch (const std::exception& e) {
        if (current) shared_.report(e, AnalyticsAction::audition);
    }
    if (refused) {
        // Nothing was installed: no clear is owed for it.
        soloBand_.set(std::nullopt);
        auditionDirty_.set(false);
    }
    return refused;
}

void BandSolo::clearFailed(std::exception_ptr failure, int failures, std::int64_t generation, std::int64_t solos) {
    // A failure from an earlier connection or an earlier solo is not reported.
    if (shared_.replyGate().connection != generation || soloStarts_ != solos) return;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        clearWords_ = AppMessage::failure(e);
        // Counted once per run of failures.
        shared_.report(e, failures == 1 ? std::optional(AnalyticsAction::audition) : std::nullopt, *clearWords_);
    }
}

Task<void> BandSolo::auditionLoop() {
    // While a request or pause is awaited, gone is true and a cancelled loop touches nothing. On
    // any other exit the flags are reset, so that sendAuditions can start a new loop.
    struct Ended {
        BandSolo* solo;
        bool gone = true;
        ~Ended() {
            if (gone) return;
            solo->auditioning_.set(false);
            solo->sending_.reset();
        }
    } ended{this};
    ended.gone = false;
    int clearFailures = 0;
    for (;;) {
        std::exception_ptr failure;
        if (auto audition = nextAudition()) {
            const std::int64_t generation = shared_.replyGate().connection;
            const std::int64_t solos = soloStarts_;
            auto post = [this, posted = *audition]() -> Task<void> {
                auto request = shared_.client().revisioned<EmptyReply, Audition>("POST", "/audition", posted);
                co_await std::move(request);
            };
            auto sending = bounded(post, auditionLimit);
            ended.gone = true;  // the store may go while the request is out
            try {
                co_await std::move(sending);
            } catch (const Cancelled&) {
                // Must pass the catch-all below, which would take the cancellation for a failed
                // request and go on using the store.
                throw;
            } catch (...) {
                failure = std::current_exception();
            }
            ended.gone = false;
            // Even a failed request may have reached the daemon.
            if (shared_.replyGate().connection == generation) auditionInstalled_ = shared_.main().now();
            if (failure && auditionRefused(failure, generation, solos)) continue;
            // The solo may have ended while the post was out, perhaps through soloGone, which owes
            // no clear itself.
            if (!soloBand_.peek()) startOwing();
            clearFailures = 0;
            continue;
        }
        if (!auditionClear_ || soloBand_.peek()) break;
        const std::int64_t generation = shared_.replyGate().connection;
        const std::int64_t solos = soloStarts_;
        const std::int64_t asks = clearAsks_;
        auto clear = [this]() -> Task<void> {
            // Encoded inside the step: a refused owner fails this clear, never the loop.
            auto request = shared_.client().revisioned<EmptyReply>("DELETE", "/audition?owner=" + pathSegment(auditionOwner));
            co_await std::move(request);
        };
        auto clearing = bounded(clear, auditionLimit);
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
            // If startOwing was called while the request was out, say asks was 3 and the count is
            // now 4, the clear stays owed and is sent again.
            if (clearAsks_ == asks) settleClear();
            clearFailures = 0;
            continue;
        }
        clearFailed(failure, ++clearFailures, generation, solos);
        // Away from the daemon the clear waits for the next connection.
        if (!reads_.connected()) break;
        // Failures 1 to 4 wait 250, 500, 1000 and 2000 ms, and later ones 2000 ms; the inner limit
        // also keeps the shift small.
        const auto backOff = 250ms * std::min(1 << std::min(clearFailures - 1, 3), 8);
        auto pause = sleep(backOff);
        ended.gone = true;
        co_await pause;
        ended.gone = false;
    }
}

void BandSolo::startOwing() {
    ++clearAsks_;
    Executor::Duration delay = clearWordsAfter;
    if (auditionClear_) {
        if (clearSaying_ && !clearSaying_->done()) return;  // already telling
        // A clear was already owed and its telling has ended, so the words need no further delay.
        delay = Executor::Duration::zero();
    }
    auditionClear_ = true;
    // settleClear cancels the task but keeps its handle, so a finished one may still be here.
    if (clearSaying_) clearSaying_->cancel();
    auto say = [](BandSolo* solo, Executor::Duration delay) -> Task<void> {
        if (delay > Executor::Duration::zero()) {
            auto pause = sleep(delay);
            co_await pause;
        }
        auto saying = solo->sayOwedClear();
        co_await std::move(saying);
    };
    clearSaying_ = shared_.start(say(this, delay));
}

Task<void> BandSolo::sayOwedClear() {
    const AppMessage& words = owedClearWords();
    for (;;) {
        if (!auditionClear_ || soloBand_.peek()) break;
        if (auditionInstalled_ && shared_.main().now() >= *auditionInstalled_ + auditionLease) {
            // The daemon's lease has surely run out: the band no longer plays alone.
            reads_.messages.withdrawError(words);
            if (clearWords_ == words) clearWords_.reset();
            break;
        }
        const auto& shown = reads_.messages.lastError().peek();
        // The words go up if nothing was said yet, or if no error shows any more. Another error
        // that appears later is left on screen.
        if (shown != words && (!clearWords_ || !shown)) {
            clearWords_ = words;
            reads_.messages.holdError(words);
        }
        auto pause = sleep(100ms);
        co_await pause;
    }
    clearSaying_.reset();
}

void BandSolo::settleClear() {
    auditionClear_ = false;
    if (clearSaying_) clearSaying_->cancel();
    if (clearWords_) reads_.messages.withdrawError(*clearWords_);
    clearWords_.reset();
}

void BandSolo::resend() {
    if (!soloBand_.peek()) return;
    // This is still the same solo, so soloStarts_ stays; the raised flag keeps a failure of the
    // older post from being reported.
    auditionDirty_.set(true);
    sendAuditions();
}

void BandSolo::reported(const std::optional<Audition>& playing, bool soloSince) {
    if (playing && playing->owner == auditionOwner) {
        // The daemon plays this application's own audition.
        auditionInstalled_ = shared_.main().now();
        if (!soloBand_.peek()) {
            startOwing();
            sendAuditions();
        }
    } else if (!auditioning_.peek() && !soloSince && soloBand_.peek()) {
        soloBand_.set(std::nullopt);
    }
}

// Does not set quitting itself: reads_.quitting() must already answer true, or a later call could
// start these tasks again.
void BandSolo::stop() {
    for (auto* task : {&sending_, &renewing_, &clearSaying_}) {
        if (*task) (*task)->cancel();
        task->reset();
    }
}

}  // namespace korvel::app
