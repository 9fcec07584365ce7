#pragma once
// `SweepTuneSession`: the application's model of the daemon's Sweep Tune session on one
// output, on the main thread. Every request to the daemon passes one gate: the user's
// actions run one at a time in a numbered lane (an action that meets another is refused,
// not queued), a background read or renewal is let finish first, a request holds the lane
// for at most `bound` (the keep-alive for `keepAliveBound`), and every answer is judged
// current or not against counters taken just before it was sent (the user stopped or
// cancelled meanwhile, the window left the screen, the daemon restarted or replaced the
// session). An answer that is no longer current is discarded.
//
// A lane is named by its number: a body run in a lane receives it and hands it to the
// session's calls it makes, which then run inside that lane without queueing again
// (0 names no lane).
//
// The session also holds the test tone (approval, play, level, renewal while this
// computer holds it, stop), the heartbeat and the draft commands; its `marker()` holds the
// marks and its `result()` the saving and using.
// Views follow `watch()`, which moves after every change of what they show.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/client/zov_client.h"
#include "app/runtime/executor.h"
#include "app/runtime/observed.h"
#include "app/runtime/task.h"
#include "app/store/domains/sweep_tune_marker.h"
#include "app/store/domains/sweep_tune_reply.h"
#include "app/store/domains/sweep_tune_result.h"
#include "app/wire/output_profile.h"
#include "app/wire/sweep_tune.h"

namespace korvel::app {

// A request the daemon did not answer in time.
struct SweepTuneNoAnswer : std::exception {
    const char* what() const noexcept override;
};

// One advice line shown with the session.
struct SweepTuneAdvice {
    std::string message;
    std::string detail;
    bool warns = false;
    bool operator==(const SweepTuneAdvice&) const = default;
    // "Keep some ear gain. Try a shallower cut."
    static const SweepTuneAdvice& earGain();
};

class SweepTuneSession {
public:
    enum class Control { read, start, play, approve, level, mark, draft, save, use, sweepAgain, renew };
    enum class Screen { updatePage, startPage, stepsPage, phonePage, savedPage };
    enum class LevelChange { sent, set, needsStopAndConfirmation, queued };
    enum class Key { space, escape };
    using Lane = std::int64_t;
    using Reply = SweepTuneReply<>;
    using Duration = Executor::Duration;

    // The loudest a tone may get, in dBFS, by kind: headphones -20, speakers -12, -20 unset.
    static double ceiling(std::optional<OutputKind> kind);

    SweepTuneSession(ZovClient client, Executor& main);
    ~SweepTuneSession();
    SweepTuneSession(const SweepTuneSession&) = delete;
    SweepTuneSession& operator=(const SweepTuneSession&) = delete;

    // Read it to follow the session: it moves after every change a view may show.
    std::int64_t watch() { return changes_.get(); }

    // ---- state ----
    const std::optional<SweepTuneState>& state() const { return state_; }
    bool needsUpdate() const { return needsUpdate_; }
    const std::optional<std::string>& note() const { return note_; }
    const std::optional<SweepTuneSaved>& saved() const { return result_.saved(); }
    double selected() const { return selected_; }
    void setSelected(double level);  // the phone page's local level, sent only by an approval
    double frequency() const { return frequency_; }
    std::optional<double> pendingLevel() const { return pendingLevel_; }
    std::int64_t restarts() const { return restarts_; }
    bool eligible() const { return eligible_; }
    bool takenBack() const { return takenBack_; }
    // The user control holding the lane; none for a read, a renewal or while ending.
    std::optional<Control> working() const;
    bool active() const;
    bool delegated() const;
    bool isSweeping() const;
    Screen screen() const;
    std::vector<SweepTuneAdvice> notes() const;
    // The level to show: the playing tone's live level, else the selected one.
    double level() const;

    // What the flow's restart handling and the tests read of the tone's bookkeeping.
    struct Counters {
        std::int64_t generation;   // raised by every `bump()`
        std::int64_t outstanding;  // tone requests still out
        std::int64_t sequence;     // the highest request number used or seen
        std::int64_t letGo;        // the highest stop epoch whose tone was let go
        std::string nonce;         // sent with every start
        bool holding;              // a tone shows that this computer has not let go
    };
    Counters counters() const;

    // Durations (settable; tests shorten them).
    struct Timing {
        Duration bound = std::chrono::seconds(4);
        Duration keepAlivePeriod = std::chrono::milliseconds(1250);
        Duration keepAliveBound = std::chrono::seconds(1);
    };
    Timing timing;

    // Hooks of the flow.
    struct Hooks {
        std::function<void(SweepTuneReply<LevelChange>)> drained;
        std::function<void(std::exception_ptr)> shown;
        std::function<void()> began;
    };
    Hooks hooks;
    // Set by the window's gate: whether the window is on screen.
    std::function<bool()> onScreen;

    // ---- the gate ----
    template <class T>
    Task<std::optional<T>> command(Control control, std::function<Task<T>(Lane)> body, Lane in = 0);
    void begin();
    // Takes the lane back (withdraws what is in flight); true when a stop must follow.
    bool takeBack(bool lane);
    void bump();

    // ---- lifecycle ----
    Task<Reply> open(std::optional<OutputProfile> output, std::optional<std::int64_t> revision, Lane in = 0);
    Task<Reply> start(SweepTuneBaseline baseline, Lane in = 0);
    Task<Reply> cancel();
    Task<void> close();
    Task<void> revoke(bool ending, Lane in = 0);
    // A document the daemon pushed ("sweep_tune").
    void adopt(const SweepTuneState& document);
    void adopt(const json::Value& document);
    void setEligible(bool on);

    // ---- tone ----
    std::string confirmation(double levelDb) const;
    Task<Reply> play(SweepTuneToneMode mode, Lane in = 0);
    Task<Reply> confirm(double levelDb, std::optional<std::string> phone, Lane in = 0);
    Task<Reply> confirmPending(std::function<bool()> still, Lane in = 0);
    void cancelPending();
    Task<SweepTuneReply<LevelChange>> setLevel(double level, Lane in = 0);
    Task<Reply> setFrequency(double hz, Lane in = 0);
    Task<Reply> stopTone();
    Task<void> tick();
    Task<void> keepingAlive();

    // ---- drafts and keys ----
    Task<Reply> draft(SweepTuneCommand command, Control control, Lane in = 0);
    bool key(Key key);

    // ---- marks and the result ----
    SweepTuneMarker& marker() { return marker_; }
    SweepTuneResult& result() { return result_; }

    // What the marks and the result reach of the session's inside: its document and note,
    // the lane, the request numbers and sends, the mark queued behind a busy lane, the
    // renewal in flight and the session's own jobs. Each makes one over the session.
    class Inside {
    public:
        explicit Inside(SweepTuneSession& session) : s_(session) {}
        const std::optional<SweepTuneState>& state() const { return s_.state_; }
        bool laneTaken() const { return s_.busy_.has_value(); }
        bool inLane(Lane in) const { return s_.inLane(in); }
        // The mark waits for the lane and is sent once it is free.
        void queueMark(SweepTuneKind kind, double hz) { s_.queuedMark_ = QueuedMark{kind, hz}; }
        void changed() { s_.changed(); }
        void spawn(Task<void> task) { s_.spawnHere(std::move(task)); }
        std::int64_t next() { return s_.next(); }
        ZovClient& client() { return s_.client_; }
        void stopRenewal() {
            if (s_.keeping_) s_.keeping_->cancel();
        }
        json::Value owned(std::optional<SweepTuneCommand> command, bool revision) const {
            return s_.owned(std::move(command), revision);
        }
        void setNote(std::optional<std::string> note) { s_.note_ = std::move(note); }
        // A request that ends the session (the save), or one bound to none (the use).
        template <class T>
        Task<SweepTuneReply<T>> sendClosing(Control control, std::function<Task<T>()> op, Lane in) {
            return s_.send<T>(Kind::closing, control, std::move(op), in);
        }
        template <class T>
        Task<SweepTuneReply<T>> sendUnbound(Control control, std::function<Task<T>()> op, Lane in) {
            return s_.send<T>(Kind::unbound, control, std::move(op), in);
        }

    private:
        SweepTuneSession& s_;
    };

private:
    enum class Kind { sessionBound, toneCommand, closing, opening, unbound };
    enum class Way { withinLane, outsideLane, keepAlive };
    struct Transport {
        bool late = false;
        bool over = false;
        std::function<void()> cancel = [] {};
    };
    struct Attempt {
        Kind kind;
        std::optional<std::int64_t> session;
        std::int64_t moved, toneCommands, replaced, runs;
        std::optional<std::string> run;
        std::int64_t cleared;
    };
    template <class T>
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
        bool late = false;
    };

    bool inLane(Lane in) const { return busy_.has_value() && in != 0 && in == lane_; }
    bool holding() const;
    void changed();
    template <class T>
    Task<SweepTuneReply<T>> send(Kind kind, std::optional<Control> control, std::function<Task<T>()> op, Lane in);
    template <class T>
    Task<SweepTuneReply<T>> runRequest(Kind kind, Way way, std::function<Task<T>()> op);
    Task<Reply> request(Kind kind, std::optional<Control> control, std::function<Task<SweepTuneState>()> fetch, Lane in);
    template <class T>
    Task<Outcome<T>> bounded(Way way, std::function<void()> atBound, std::function<Task<T>()> op);
    Attempt attempt(Kind kind);
    bool current(const Attempt& a, std::optional<std::int64_t> answer) const;
    void noAnswer(bool ending);
    void take(const SweepTuneState& document);
    void restarted();
    Task<void> drain();
    void wake();
    std::int64_t next();
    // The body of an owned request; throws when there is no session of this computer's.
    json::Value owned(std::optional<SweepTuneCommand> command, bool revision) const;
    Task<SweepTuneState> post(std::string path, std::function<json::Value()> body);
    Task<SweepTuneState> fetchDocument(std::string method, std::string path);
    Task<Reply> toneRequest(std::string path, Kind kind, Control control, std::function<json::Value()> body, Lane in);
    Task<Reply> playAt(SweepTuneToneMode mode, std::int64_t epoch, Lane in);
    Task<SweepTuneReply<LevelChange>> changeLevel(double level, Lane in);
    Task<Reply> renew(Lane in);
    Task<Reply> renewForPhone(Lane in);
    Task<Reply> renewAt(double hz, double level, Lane in);
    Task<void> keepAlive();
    Task<void> stopQuietly();
    void spawnHere(Task<void> task);

    Observed<std::int64_t> changes_{0};
    ZovClient client_;
    Executor& main_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<ScopedJob> jobs_;

    std::optional<SweepTuneState> state_;
    bool needsUpdate_ = false;
    std::optional<std::string> note_;
    double selected_ = -20;
    double frequency_ = 1000;
    std::optional<OutputProfile> output_;
    std::optional<std::int64_t> revision_;
    std::int64_t sequence_ = 0;
    std::optional<Control> busy_;
    bool takenBack_ = false;
    bool ending_ = false;
    std::int64_t lane_ = 0;
    std::vector<Completion<void>> freed_;
    std::int64_t takebacks_ = 0;
    std::shared_ptr<Transport> transport_;
    std::int64_t cleared_ = 0;
    std::int64_t restarts_ = 0;
    std::optional<double> queuedLevel_;
    struct QueuedMark {
        SweepTuneKind kind;
        double hz;
    };
    std::optional<QueuedMark> queuedMark_;
    std::shared_ptr<Transport> keeping_;
    std::set<std::string> oldRuns_;
    std::string nonce_;
    std::optional<double> pendingLevel_;
    std::optional<SweepTuneToneMode> resume_;
    bool eligible_ = false;
    std::int64_t generation_ = 0;
    std::int64_t outstanding_ = 0;
    std::int64_t letGo_ = -1;
    std::int64_t stopsOut_ = 0;
    std::int64_t moved_ = 0;
    std::int64_t toneCommands_ = 0;
    std::int64_t replaced_ = 0;
    std::int64_t runs_ = 0;
    SweepTuneMarker marker_{*this};
    SweepTuneResult result_{*this};
};

// ---- the gate's templates ----

template <class T>
Task<std::optional<T>> SweepTuneSession::command(Control control, std::function<Task<T>(Lane)> body, Lane in) {
    if (inLane(in)) co_return co_await body(in);
    const std::shared_ptr<bool> alive = alive_;
    const std::int64_t noted = takebacks_;
    while ((busy_ == Control::read || busy_ == Control::renew || ending_) && takebacks_ == noted) {
        Async<void> waiting([this](Completion<void> done, Executor&) -> std::function<void()> {
            freed_.push_back(done);
            return {};
        });
        co_await waiting;
        if (!*alive) throw Cancelled();
    }
    if (busy_ || takebacks_ != noted) co_return std::nullopt;
    if (control != Control::read && control != Control::renew) begin();
    const Lane mine = ++lane_;
    busy_ = control;
    takenBack_ = false;
    changed();
    std::optional<T> value;
    std::exception_ptr error;
    try {
        value.emplace(co_await body(mine));
    } catch (...) {
        error = std::current_exception();
    }
    if (!*alive) throw Cancelled();
    busy_.reset();
    takenBack_ = false;
    ending_ = false;
    wake();
    changed();
    if (error) std::rethrow_exception(error);
    if (queuedMark_ || queuedLevel_) co_await drain();
    co_return value;
}

}  // namespace korvel::app
