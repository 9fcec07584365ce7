#pragma once
// The application's room measurement of an output set as speakers, in two halves.
// Measuring records a baseline run while the daemon plays its test signal and has the
// daemon fit a correction; verifying plays that correction as a trial correction on the
// output, records a second run, keeps the bands it bears out and ends the trial. The
// result can then be saved as a preset or made the output's correction. Main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/client/zov_client.h"
#include "app/measurement/mic_calibration.h"
#include "app/measurement/room_capture.h"
#include "app/measurement/room_flow.h"
#include "app/measurement/room_confidence.h"
#include "app/measurement/room_presets.h"
#include "app/measurement/room_run.h"
#include "app/store/store_services.h"
#include "app/wire/output_profile.h"
#include "app/wire/preset.h"

namespace korvel::app {

class LiveRoomMeasurement final : public RoomMeasurement, public RoomFlow {
public:
    using Capture =
        std::function<Task<RoomRun>(std::string, OutputProfile, bool, std::optional<MicCalibration>)>;
    // The last successful measuring half.
    struct Session {
        std::string inputUID;
        OutputProfile output;
        std::optional<MicCalibration> calibration;
        RoomRun baseline;
        std::vector<Band> bands;
        std::vector<Band> previous;
    };
    // `realize` gives the bands a preset plays (a graphic preset's solved bands); `leases`
    // where each run renews its test signal's lease (a thread of its own unless tests say).
    LiveRoomMeasurement(ZovClient client, std::shared_ptr<MicCapturing> mic, Executor::Duration renewal,
                        std::function<std::vector<Band>(const Preset&)> realize,
                        LeaseThread::Maker leases = {});

    Task<void> measure(std::string inputUID, OutputProfile output, bool confirmed,
                       std::optional<MicCalibration> calibration, double tilt, std::string date) override;
    Task<void> verify(bool confirmed, std::string date) override;
    Task<Preset> save() override;
    Task<OutputProfile> accept(bool confirmed, bool oneClick) override;
    void discard() override;
    void stop() override;

    const std::optional<RoomResult>& result() const override { return result_; }
    std::optional<RoomRun> baseline() const override {
        return session_ ? std::optional<RoomRun>(session_->baseline) : std::nullopt;
    }
    std::vector<Band> previous() const override { return session_ ? session_->previous : std::vector<Band>{}; }
    Observed<bool>& capturing() override { return capture_.running; }
    Observed<double>& progress() override { return capture_.progress; }
    Observed<double>& levelDB() override { return capture_.levelDB; }
    Observed<bool>& stopFailed() override { return capture_.stopFailed; }
    std::optional<std::string> measuredOutput() const override {
        return session_ ? std::optional<std::string>(session_->output.uid) : std::nullopt;
    }
    void serveController(std::optional<std::uint64_t> generation, std::optional<std::uint64_t> deadlineNs) override {
        capture_.controllerGeneration = generation;
        capture_.confirmationDeadlineNs = deadlineNs;
    }
    const std::optional<Session>& session() const { return session_; }
    // The stimulus clock its runs keep their deadlines on (tests on virtual time give theirs).
    void setStimulusClock(std::function<std::uint64_t()> clock) { capture_.clockNs = std::move(clock); }
    bool running() const override { return running_; }
    RoomCapture& liveCapture() { return capture_; }

private:
    struct TrialHold;
    // Lapses the trial once it was not renewed in time.
    static Task<void> watchTrial(std::shared_ptr<TrialHold> hold);
    // Renews the trial every `every` while it runs; false once a renewal failed or came late.
    static Task<bool> renewTrial(std::shared_ptr<TrialHold> hold, RoomPresets presets, std::string uid,
                                 std::vector<Band> bands, Executor::Duration every);
    RoomResult build(const OutputProfile& output, const std::string& date, std::vector<Band> bands,
                     RoomConfidence confidence) const;
    void checkCancelled() const;

    ZovClient client_;
    RoomCapture capture_;
    Capture run_;
    Executor::Duration renewal_;
    std::function<std::vector<Band>(const Preset&)> realize_;
    std::optional<Session> session_;
    std::optional<RoomResult> result_;
    bool cancelled_ = false;
    bool running_ = false;
};

}  // namespace korvel::app
