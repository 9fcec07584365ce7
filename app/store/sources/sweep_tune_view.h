#pragma once
// `SweepTuneView`: what the Sweep Tune window, its pages and its flow read of the store's
// Sweep Tune session and the commands they send it. The store's session is the one that
// answers; the window reaches it through `SweepTuneSource::session`.
//
// Every user action runs in the session's lane (`admit`): an action that meets another is
// refused, not queued. A body run in a lane receives its number and hands it to the
// commands it makes, which then run inside that lane without queueing again (0 names no
// lane). Reads follow `watch()`, which moves after every change of what they show. Main
// thread only.

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/runtime/task.h"
#include "app/store/domains/sweep_tune_reply.h"
#include "app/wire/output_profile.h"
#include "app/wire/sweep_tune.h"

namespace korvel::app {

// One advice line shown with the session.
struct SweepTuneAdvice {
    std::string message;
    std::string detail;
    bool warns = false;
    bool operator==(const SweepTuneAdvice&) const = default;
    // "Keep some ear gain. Try a shallower cut."
    static const SweepTuneAdvice& earGain();
};

class SweepTuneView {
public:
    enum class Control { read, start, play, approve, level, mark, draft, save, use, sweepAgain, renew };
    enum class Screen { updatePage, startPage, stepsPage, phonePage, savedPage };
    enum class LevelChange { sent, set, needsStopAndConfirmation, queued };
    enum class Key { space, escape };
    using Lane = std::int64_t;
    using Reply = SweepTuneReply<>;

    // The loudest a tone may get, in dBFS, by kind: headphones -20, speakers -12, -20 unset.
    static double ceiling(std::optional<OutputKind> kind);

    // What the flow's restart handling and the tests read of the tone's bookkeeping.
    struct Counters {
        std::int64_t generation;   // raised whenever what a tone was drawn for changed
        std::int64_t outstanding;  // tone requests still out
        std::int64_t sequence;     // the highest request number used or seen
        std::int64_t letGo;        // the highest stop epoch whose tone was let go
        std::string nonce;         // sent with every start
        bool holding;              // a tone shows that this computer has not let go
    };
    // What the session tells the window's flow: a queued level change was sent, a
    // failure or a request the daemon left unanswered is to be shown, a user action began.
    struct Hooks {
        std::function<void(SweepTuneReply<LevelChange>)> drained;
        std::function<void(std::exception_ptr)> shown;
        std::function<void()> began;
    };

    // What the pages read of the session's marks and the changes they make to them. Each
    // change goes through the session's draft request, in its lane.
    class Marks {
    public:
        // The Peak/Dip choice.
        virtual SweepTuneKind markKind() const = 0;
        virtual void setMarkKind(SweepTuneKind kind) = 0;
        // Where the next mark goes (the sweeping tone's frequency, else the one chosen) and
        // what the Mark button says.
        virtual double markHz() const = 0;
        virtual std::string markLabel() const = 0;
        // The drafted fixes, by id, that overlap another of their kind.
        virtual std::vector<std::pair<std::int64_t, std::int64_t>> mergeCandidates() const = 0;
        virtual Task<Reply> markNext(Lane in = 0) = 0;
        virtual Task<Reply> setMark(std::int64_t bell, SweepTunePoint point, Lane in = 0) = 0;
        virtual Task<Reply> removeTop(std::int64_t bell, Lane in = 0) = 0;
        virtual Task<Reply> acceptMerge(Lane in = 0) = 0;
        // Moves one drafted bell to a gain (dB) and frequency (Hz), its Q kept; its reply
        // is not waited for.
        virtual void editBell(std::int64_t bell, double gain, double frequency) = 0;

    protected:
        ~Marks() = default;
    };
    // The session's end: the draft saved as a new preset, and that preset made the
    // correction of the output it was tuned on.
    class Result {
    public:
        virtual Task<SweepTuneReply<SweepTuneSaved>> save(Lane in = 0) = 0;
        virtual Task<Reply> useForOutput(Lane in = 0) = 0;
        // What shows once a result is saved.
        static const char* savedNote();

    protected:
        ~Result() = default;
    };

    // ---- reads ----
    virtual std::int64_t watch() = 0;
    virtual const std::optional<SweepTuneState>& state() const = 0;
    virtual bool needsUpdate() const = 0;
    virtual const std::optional<std::string>& note() const = 0;
    // The last saved result, until it is in use.
    virtual const std::optional<SweepTuneSaved>& saved() const = 0;
    // The level chosen (dB under the ceiling); on the phone page, the level not yet approved.
    virtual double selected() const = 0;
    // A raise waiting for the user's confirmation.
    virtual std::optional<double> pendingLevel() const = 0;
    virtual std::int64_t restarts() const = 0;
    virtual bool eligible() const = 0;
    virtual bool takenBack() const = 0;
    // The user control holding the lane; none for a read, a renewal or while ending.
    virtual std::optional<Control> working() const = 0;
    virtual bool active() const = 0;
    virtual bool delegated() const = 0;
    virtual bool isSweeping() const = 0;
    virtual Screen screen() const = 0;
    virtual std::vector<SweepTuneAdvice> notes() const = 0;
    // The level to show: the playing tone's live level, else the selected one.
    virtual double level() const = 0;
    virtual Counters counters() const = 0;
    // The question asked before the tone plays at `levelDb`.
    virtual std::string confirmation(double levelDb) const = 0;
    // The marks and the result of the session.
    virtual Marks& marker() = 0;
    virtual Result& result() = 0;

    // ---- the window's ----
    // The flow's hooks, until the next call (empty hooks: none).
    virtual void setHooks(Hooks hooks) = 0;
    // Whether the window is on screen; none while no window shows.
    virtual void setScreenCheck(std::function<bool()> onScreen) = 0;
    virtual void setEligible(bool on) = 0;
    // The phone page's local level, sent only by an approval.
    virtual void setSelected(double level) = 0;
    // The tone's renewal and the heartbeat, while the window shows.
    virtual Task<void> tick() = 0;
    virtual Task<void> keepingAlive() = 0;

    // ---- commands ----
    // Runs `body` in a lane of its own for `control`; none when the lane was taken.
    virtual Task<std::optional<bool>> admit(Control control, std::function<Task<bool>(Lane)> body) = 0;
    // A user action begins: the sentences of the last one go.
    virtual void begin() = 0;
    virtual Task<Reply> open(std::optional<OutputProfile> output, std::optional<std::int64_t> revision, Lane in = 0) = 0;
    virtual Task<Reply> start(SweepTuneBaseline baseline, Lane in = 0) = 0;
    virtual Task<Reply> cancel() = 0;
    virtual Task<void> close() = 0;
    virtual Task<void> revoke(bool ending, Lane in = 0) = 0;
    virtual Task<Reply> play(SweepTuneToneMode mode, Lane in = 0) = 0;
    virtual Task<Reply> confirm(double levelDb, std::optional<std::string> phone, Lane in = 0) = 0;
    virtual Task<Reply> confirmPending(std::function<bool()> still, Lane in = 0) = 0;
    virtual void cancelPending() = 0;
    virtual Task<SweepTuneReply<LevelChange>> setLevel(double level, Lane in = 0) = 0;
    virtual Task<Reply> setFrequency(double hz, Lane in = 0) = 0;
    virtual Task<Reply> stopTone() = 0;
    // The user's stop: a new action that takes the lane back, then the stop.
    virtual Task<Reply> stopNow() = 0;
    // The tone was drawn for what no longer holds (the daemon restarted, another session,
    // another activity): what it was drawn for is forgotten, and a tone this computer
    // holds or asked for is stopped.
    virtual Task<void> letGoAfterChange() = 0;
    virtual Task<Reply> draft(SweepTuneCommand command, Control control, Lane in = 0) = 0;
    // Space or Escape: true when it stopped something.
    virtual bool key(Key key) = 0;

protected:
    ~SweepTuneView() = default;
};

}  // namespace korvel::app
