#pragma once
// The one road of the Measure Room windows to the room measurement: measuring (both
// runs), using, saving and discarding go through one queue and run strictly one after
// another in the order they were asked for. A stop takes effect at once, outside the
// queue; finishing stops, queues a discard and waits for it at most a given time. The
// session shows and logs nothing: errors reach the caller unchanged. Main thread.

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/measurement/room_flow.h"
#include "app/runtime/executor.h"
#include "app/runtime/spawned.h"
#include "app/runtime/task.h"

namespace korvel::app {

class MeasureRoomSession {
public:
    // How one measurement ended: with a result, failed (not by a stop), or stopped.
    struct Outcome {
        enum class Kind { result, failed, stopped };
        Kind kind = Kind::stopped;
        std::optional<RoomResult> result;
        std::exception_ptr error;
    };

    MeasureRoomSession(RoomFlow& room, Executor& main);
    ~MeasureRoomSession();
    MeasureRoomSession(const MeasureRoomSession&) = delete;
    MeasureRoomSession& operator=(const MeasureRoomSession&) = delete;

    RoomFlow& room() { return room_; }

    // Queues both runs; `firstRunDone` is called once between them. Clears an earlier
    // stop now, not when the measurement's turn comes.
    Task<Outcome> measure(std::string inputUID, OutputProfile output, std::optional<MicCalibration> calibration,
                          double tilt, std::string date, std::function<void()> firstRunDone);
    // Queues accepting the result as the measured output's correction; null on success.
    Task<std::exception_ptr> use();
    // Queues saving the result as a preset only; null on success.
    Task<std::exception_ptr> save();
    Task<void> discard();
    // Stops a running measurement at once, and one still waiting for its turn.
    void stop();
    // Stops, queues a discard and returns once it has run or `within` has passed.
    Task<void> finish(Executor::Duration within);

private:
    template <class T>
    Task<T> submit(std::function<Task<T>()> operation);
    void pump();
    Task<Outcome> measuring(std::string inputUID, OutputProfile output, std::optional<MicCalibration> calibration,
                            double tilt, std::string date, std::function<void()> firstRunDone);

    RoomFlow& room_;
    Executor& main_;
    std::deque<std::function<Task<void>()>> queue_;
    bool pumping_ = false;
    Job runner_;
    std::optional<Spawned<RoomResult>> work_;
    bool stopRequested_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvel::app
