#pragma once
// A room measurement whose runs wait for the test: each measure and verify is held until
// `release()` ends it (with an error when one is given), and a stop ends it at once with
// `Cancelled`, as the real capture does. Every call is written down in order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/measurement/measurement_error.h"
#include "app/measurement/room_flow.h"

namespace korvel::app::testing {

class ScriptedRoom final : public RoomFlow {
public:
    std::vector<std::string> calls;
    // The confidence the verification gives; the runs' levels.
    RoomConfidence verified{};
    std::vector<double> baselineDb = std::vector<double>(RoomRun::kPoints, 0.0);
    std::exception_ptr saveError;
    // The bands the fit gives.
    std::vector<Band> bands{Band{.type = 0, .frequency = 1000, .gain = -4, .q = 1.0}};
    bool running = false;
    bool holdSave = false;  // a save that waits for `release()`, as a slow daemon would
    Observed<bool> capturing_{false};
    Observed<double> progress_{0};
    Observed<double> levelDB_{-120};
    Observed<bool> stopFailed_{false};
    // The phone command the runs serve, as last set, and the output measured.
    std::optional<std::uint64_t> servedGeneration;
    std::optional<std::uint64_t> servedDeadlineNs;
    std::optional<std::string> measured;

    ScriptedRoom() {
        verified.score = 80;
        verified.verified = true;
    }
    bool held() const { return gate_.has_value(); }
    // Ends the run being held, with `error` when one is given.
    void release(std::exception_ptr error = nullptr) {
        if (!gate_) return;
        auto gate = std::exchange(gate_, std::nullopt);
        if (error) gate->fail(error);
        else gate->resolve();
    }

    Task<void> measure(std::string, OutputProfile output, bool, std::optional<MicCalibration>, double tilt,
                       std::string date) override {
        calls.push_back("measure " + output.uid + " " + std::to_string(tilt) + " " + date);
        co_await run();
        baseline_.emplace(baselineDb, 10, -30);
        RoomResult made;
        made.id = "room-1";
        made.preset.name = "Room \u2013 " + output.name.value_or("This output") + " \u2013 " + date;
        made.preset.bands = bands;
        result_ = made;
        measured = output.uid;
    }
    Task<void> verify(bool, std::string) override {
        calls.push_back("verify");
        co_await run();
        result_->confidence = verified;
    }
    Task<Preset> save() override {
        calls.push_back("save");
        if (holdSave) co_await run();
        if (saveError) std::rethrow_exception(saveError);
        result_->preset.id = result_->id;
        co_return result_->preset;
    }
    Task<OutputProfile> accept(bool, bool oneClick) override {
        calls.push_back("accept");
        if (!result_ || !result_->confidence.verified) throw MeasurementError(MeasurementError::Kind::unavailable);
        if (oneClick && result_->confidence.score < 50) throw MeasurementError(MeasurementError::Kind::notConfirmed);
        result_->preset.id = result_->id;
        co_return OutputProfile{.uid = "speakers", .correction = result_->id};
    }
    void discard() override {
        calls.push_back("discard");
        if (running) return;
        result_.reset();
        baseline_.reset();
        measured.reset();
    }
    void stop() override {
        calls.push_back("stop");
        if (gate_ && !holdSave) std::exchange(gate_, std::nullopt)->fail(std::make_exception_ptr(Cancelled()));
    }
    const std::optional<RoomResult>& result() const override { return result_; }
    std::optional<RoomRun> baseline() const override { return baseline_; }
    std::vector<Band> previous() const override { return {}; }
    Observed<bool>& capturing() override { return capturing_; }
    Observed<double>& progress() override { return progress_; }
    Observed<double>& levelDB() override { return levelDB_; }
    Observed<bool>& stopFailed() override { return stopFailed_; }
    std::optional<std::string> measuredOutput() const override { return measured; }
    void serveController(std::optional<std::uint64_t> generation, std::optional<std::uint64_t> deadlineNs) override {
        servedGeneration = generation;
        servedDeadlineNs = deadlineNs;
    }

private:
    Task<void> run() {
        running = true;
        capturing_.set(true);
        struct Idle {
            ScriptedRoom* self;
            ~Idle() {
                self->running = false;
                self->capturing_.set(false);
            }
        } idle{this};
        co_await Async<void>([this](Completion<void> c, Executor&) -> Async<void>::Abort {
            gate_ = c;
            return {};
        });
    }
    std::optional<Completion<void>> gate_;
    std::optional<RoomResult> result_;
    std::optional<RoomRun> baseline_;
};

}  // namespace korvel::app::testing
