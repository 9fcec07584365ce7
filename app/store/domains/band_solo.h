#pragma once
// `BandSolo`: one band of the draft played alone. The daemon plays only the region around
// the band (POST /audition under a short lease, renewed while the solo lasts) until it is
// told to stop (DELETE /audition?owner=). Until a stop is confirmed a clear is owed: it is
// sent again with a growing pause while connected, and the user is told the band may still
// play alone. Each request runs as one bounded step (`bounded`, app/wire/first_outcome.h).
// Part of the presets and editing domain; made with what the store's domains share and
// the few reads of the store it needs. Main thread only.

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "app/client/app_message.h"
#include "app/client/reply_gate.h"
#include "app/runtime/executor.h"
#include "app/runtime/observed.h"
#include "app/runtime/task.h"
#include "app/store/store_shared.h"
#include "app/wire/state.h"
#include "app/wire/preset.h"

namespace korvel::app {

class MessagesDomain;

class BandSolo {
public:
    // What the solo reads of the rest of the store.
    struct Reads {
        const Observed<bool>& enabled;                    // the equaliser is on
        const Observed<std::optional<Preset>>& draft;     // whose band plays
        std::function<const std::optional<Preset>&()> shown;  // the preset on screen
        std::function<bool()> connected;                  // the daemon is connected
        std::function<bool()> quitting;                   // nothing more is sent then
        // Where the owed clear's words show.
        MessagesDomain& messages;
    };
    BandSolo(StoreShared& shared, Reads reads);
    BandSolo(const BandSolo&) = delete;
    BandSolo& operator=(const BandSolo&) = delete;

    // The band played alone, if any, and the solos started (a read that began before the
    // latest start leaves it alone).
    const Observed<std::optional<int>>& soloBand() const { return soloBand_; }
    // The daemon's equaliser is off: no band plays alone any more (nothing is sent).
    void soloGone() { soloBand_.set(std::nullopt); }
    // Runs `then` inside every change of the soloed band, with the band it replaced.
    void followSoloBand(std::function<void(const std::optional<int>& previous)> then) { soloBand_.onChange(std::move(then)); }
    std::int64_t soloStarts() const { return soloStarts_; }
    // The audition loop runs; the soloed band changed since it was last posted.
    const Observed<bool>& auditioning() const { return auditioning_; }
    const Observed<bool>& auditionDirty() const { return auditionDirty_; }
    // A clear is owed, and the words this solo put in `lastError` about it.
    bool auditionClear() const { return auditionClear_; }
    const std::optional<AppMessage>& clearWords() const { return clearWords_; }
    // The owner under which this application auditions on the daemon: a random UUID.
    const std::string auditionOwner;
    // When the daemon last took (or may have taken) this application's audition.
    const std::optional<Executor::TimePoint>& auditionInstalled() const { return auditionInstalled_; }

    // Timings: each request's limit, the renewal, the daemon's lease, and how long an owed
    // clear waits before its words show.
    Executor::Duration auditionLimit = std::chrono::seconds(3);
    Executor::Duration auditionRenewal = std::chrono::seconds(4);
    Executor::Duration auditionLease = std::chrono::seconds(12);
    Executor::Duration clearWordsAfter = std::chrono::seconds(1);

    // Plays the band alone, or ends its solo when it already plays alone.
    void toggleSolo(int band);
    // Ends a band solo; the audition sender's task, or none when there was nothing to end.
    std::optional<Job> unsolo();
    // The soloed band changed under the solo (an edit, a session): it is posted again.
    void resend();
    // Marks an audition clear as owed, and sends the owed clear.
    void startOwing();
    std::optional<Job> sendAuditions();
    // The daemon's state reported `playing` (none: no audition); `soloSince`: a solo
    // started since the read began. This application's own audition unasked gets a clear;
    // another's (or none) ends the solo unless an audition is on its way.
    void reported(const std::optional<Audition>& playing, bool soloSince);
    // Quitting: nothing more is sent; the daemon ends the audition with the connection.
    void stop();

private:
    void renewSolo();
    Task<void> auditionLoop();
    // The loop's steps: the audition the soloed band asks for when it changed since it was
    // posted (none: nothing to post); a failed post, reported, and whether the daemon
    // refused it (the solo then ends); a failed clear, reported.
    std::optional<Audition> nextAudition();
    bool auditionRefused(std::exception_ptr failure, std::int64_t generation, std::int64_t solos);
    void clearFailed(std::exception_ptr failure, int failures, std::int64_t generation, std::int64_t solos);
    Task<void> sayOwedClear();
    void settleClear();

    StoreShared& shared_;
    Reads reads_;
    Observed<std::optional<int>> soloBand_;
    std::int64_t soloStarts_ = 0;
    Observed<bool> auditioning_{false};
    Observed<bool> auditionDirty_{false};
    bool auditionClear_ = false;
    std::optional<AppMessage> clearWords_;
    std::optional<Executor::TimePoint> auditionInstalled_;
    std::optional<Job> sending_;
    std::optional<Job> renewing_;
    // The owed clear's asks (a clear settles only the asks before it) and the task that
    // shows its words.
    std::int64_t clearAsks_ = 0;
    std::optional<Job> clearSaying_;
};

}  // namespace korvel::app
