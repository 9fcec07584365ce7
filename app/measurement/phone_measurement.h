#pragma once
// A paired phone drives the room measurement through the daemon: the phone leaves its
// commands in the daemon's controller mailbox, and while the phone remote runs this
// side fetches them every 50 ms, carries them out on the one room measurement the
// Measure Room window drives too, and reports the measurement's state every 150 ms for
// the daemon to relay to the phone. The polls also tell the daemon that the
// application is there: it takes a phone's commands only while they arrive.
//
// Every command carries a generation the daemon raises by one per command; a command
// at or below the last one taken is ignored, and a late outcome is acted on only while
// its command is still the current one. Main thread: both loops and the one running
// command are tasks on the given executor.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/client/zov_client.h"
#include "app/measurement/measure_room.h"
#include "app/measurement/mic_calibration.h"
#include "app/measurement/room_flow.h"
#include "app/runtime/executor.h"
#include "app/runtime/task.h"
#include "app/store/store_services.h"

namespace korvel::app {

class Defaults;

// A phone's command as the daemon hands it out.
struct PhoneCommand {
    std::uint64_t generation = 0;
    std::string action;  // "start", "verify", "accept", "restore" or "stop"
    std::optional<std::string> inputUID;
    bool confirmed = false;
    bool oneClick = false;
    std::string deadlineNs;  // decimal nanoseconds of the stimulus clock
};

// The room result as the phone is shown it.
struct PhoneResult {
    std::string name;
    std::int64_t score = 0;
    std::vector<std::string> reasons;
    bool verified = false;
    bool oneClickApply = false;
    bool operator==(const PhoneResult&) const = default;
};

// One report of the measurement's state.
struct PhoneSnapshot {
    std::uint64_t generation = 0;
    std::uint64_t sequence = 0;
    std::string phase;
    double progress = 0;  // 0 to 1
    double levelDB = -120;  // -300 to 0
    std::vector<MeasurementInput> inputs;  // at most 64
    std::optional<PhoneResult> result;
    bool restorationNeeded = false;
    bool stopFailed = false;
    std::optional<std::string> error;
    // Every key written, an absent result or error as null.
    korvel::json::Value toJson() const;
};

class LivePhoneMeasurement final : public PhoneMeasurement {
public:
    static constexpr std::size_t kMostInputs = 64;
    using Inputs = std::function<std::vector<MeasurementInput>()>;

    // `client`'s requests time out after 0.3 s (set here); nothing is sent until
    // `follow(true)`. `inputs` lists the microphones to offer (the defaults' calibrations
    // mark them calibrated).
    LivePhoneMeasurement(ZovClient client, RoomFlow& room, std::shared_ptr<Defaults> defaults, Inputs inputs,
                         Executor& main);
    ~LivePhoneMeasurement() override;

    // Starts both loops once while the remote runs; stops them, the room measurement and
    // the running command when it stops running (not again while it stays off).
    void follow(bool running) override;
    // Takes one command (the command loop's, or a test's).
    void receive(const PhoneCommand& command);
    PhoneSnapshot snapshot() const;

    std::uint64_t generation() const;
    const std::string& phase() const;
    const std::optional<std::string>& error() const;
    bool working() const;

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

// Whether the command's confirmation still holds: its deadline, decimal digits of the
// stimulus clock, lies strictly ahead of `nowNs`.
bool freshCommand(const std::string& deadlineNs, std::uint64_t nowNs);

// The microphones to offer, each marked calibrated when a calibration that reads is
// stored for it in `defaults`.
std::vector<MeasurementInput> calibratedInputs(const std::vector<Microphone>& microphones,
                                               const std::shared_ptr<Defaults>& defaults);

}  // namespace korvel::app
