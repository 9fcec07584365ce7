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
// marks and its `result()` the saving and using. Windows reach it as a `SweepTuneView`;
// its own face is the store's: the documents the daemon pushes, and the durations.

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
#include "app/store/domains/sweep_tune_lane.h"
#include "app/store/domains/sweep_tune_marker.h"
#include "app/store/domains/sweep_tune_reply.h"
#include "app/store/domains/sweep_tune_result.h"
#include "app/store/sources/sweep_tune_view.h"
#include "app/wire/output_profile.h"
#include "app/wire/sweep_tune.h"

namespace korvel::app {

class SweepTuneSession final : public SweepTuneView, private SweepTuneLane {
public:
    using Duration = Executor::Duration;

    SweepTuneSession(ZovClient client, Executor& main);
    ~SweepTuneSession();
    SweepTuneSession(const SweepTuneSession&) = delete;
    SweepTuneSession& operator=(const SweepTuneSession&) = delete;

    // The tone's frequency as last asked for (Hz).
    double frequency() const override { return frequency_; }

    // Durations (settable; tests shorten them).
    struct Timing {
        Duration bound = std::chrono::seconds(4);
        Duration keepAlivePeriod = std::chrono::milliseconds(1250);
        Duration keepAliveBound = std::chrono::seconds(1);
    };
    Timing timing;

    // A document the daemon pushed ("sweep_tune").
    void adopt(const SweepTuneState& document);
    void adopt(const json::Value& document);

    // The gate: runs `body` in a lane of its own for `control` (none when the lane was
    // taken), or inside the lane `in` already holds.
    template <class T>
    Task<std::optional<T>> command(Control control, std::function<Task<T>(Lane)> body, Lane in = 0);

private:
    // ---- SweepTuneView ----
    std::int64_t watch() override { return changes_.get(); }
    const std::optional<SweepTuneState>& state() const override { return state_; }
    bool needsUpdate() const override { return needsUpdate_; }
    const std::optional<std::string>& note() const override { return note_; }
    const std::optional<SweepTuneSaved>& saved() const override { return result_.saved(); }
    double selected() const override { return selected_; }
    std::optional<double> pendingLevel() const override { return pendingLevel_; }
    std::int64_t restarts() const override { return restarts_; }
    bool eligible() const override { return eligible_; }
    bool takenBack() const override { return takenBack_; }
    std::optional<Control> working() const override;
    bool active() const override;
    bool delegated() const override;
    bool isSweeping() const override;
    Screen screen() const override;
    std::vector<SweepTuneAdvice> notes() const override;
    double level() const override;
    Counters counters() const override;
    std::string confirmation(double levelDb) const override;
    Marks& marker() override { return marker_; }
    Result& result() override { return result_; }
    void setHooks(Hooks hooks) override { hooks_ = std::move(hooks); }
    void setScreenCheck(std::function<bool()> onScreen) override { onScreen_ = std::move(onScreen); }
    void setEligible(bool on) override;
    void setSelected(double level) override;
    Task<void> tick() override;
    Task<void> keepingAlive() override;
    Task<std::optional<bool>> admit(Control control, std::function<Task<bool>(Lane)> body) override {
        return command<bool>(control, std::move(body));
    }
    void begin() override;
    Task<Reply> open(std::optional<OutputProfile> output, std::optional<std::int64_t> revision, Lane in = 0) override;
    Task<Reply> start(SweepTuneBaseline baseline, Lane in = 0) override;
    Task<Reply> cancel() override;
    Task<void> close() override;
    Task<void> revoke(bool ending, Lane in = 0) override;
    Task<Reply> play(SweepTuneToneMode mode, Lane in = 0) override;
    Task<Reply> confirm(double levelDb, std::optional<std::string> phone, Lane in = 0) override;
    Task<Reply> confirmPending(std::function<bool()> still, Lane in = 0) override;
    void cancelPending() override;
    Task<SweepTuneReply<LevelChange>> setLevel(double level, Lane in = 0) override;
    Task<Reply> setFrequency(double hz, Lane in = 0) override;
    Task<Reply> stopTone() override;
    Task<Reply> stopNow() override;
    Task<void> letGoAfterChange() override;
    Task<Reply> draft(SweepTuneCommand command, Control control, Lane in = 0) override;
    bool key(Key key) override;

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

    // ---- SweepTuneLane: what the marks and the result reach ----
    SweepTuneView& view() override { return *this; }
    bool laneTaken() const override { return busy_.has_value(); }
    bool inLane(Lane in) const override { return busy_.has_value() && in != 0 && in == lane_; }
    void queueMark(SweepTuneKind kind, double hz) override { queuedMark_ = QueuedMark{kind, hz}; }
    ZovClient& client() override { return client_; }
    void stopRenewal() override {
        if (keeping_) keeping_->cancel();
    }
    void setNote(std::optional<std::string> note) override { note_ = std::move(note); }
    Task<std::optional<SweepTuneReply<SweepTuneSaved>>> admitSave(
        std::function<Task<SweepTuneReply<SweepTuneSaved>>(Lane)> body) override {
        return command<SweepTuneReply<SweepTuneSaved>>(Control::save, std::move(body));
    }
    Task<SweepTuneReply<SweepTuneSaved>> sendSave(std::function<Task<SweepTuneSaved>()> op, Lane in) override {
        return send<SweepTuneSaved>(Kind::closing, Control::save, std::move(op), in);
    }
    Task<SweepTuneReply<OutputProfile>> sendUse(std::function<Task<OutputProfile>()> op, Lane in) override {
        return send<OutputProfile>(Kind::unbound, Control::use, std::move(op), in);
    }

    // Takes the lane back (withdraws what is in flight); true when a stop must follow.
    bool takeBack(bool lane);
    // Forgets what every tone request out was drawn for.
    void bump();
    bool holding() const;
    void changed() override;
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
    std::int64_t next() override;
    // The body of an owned request; throws when there is no session of this computer's.
    json::Value owned(std::optional<SweepTuneCommand> command, bool revision) const override;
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
    void spawnHere(Task<void> task) override;

    Hooks hooks_;
    std::function<bool()> onScreen_;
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
