#pragma once
// The model of one Measure Room window: which page the user is on, the microphone, its
// permission and calibration, the target, the result with its curves and checks, and
// what the user did with it. It measures nothing itself: each step goes to the shared
// `MeasureRoomSession`. Every change of page follows one transition table; failures
// become one sentence in `message`, nothing is thrown to the view. Main thread.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/client/app_message.h"
#include "app/measurement/measure_room_session.h"
#include "app/measurement/mic_calibration.h"
#include "app/measurement/mic_permission.h"
#include "app/measurement/room_confidence.h"
#include "app/measurement/room_run.h"
#include "app/runtime/observed.h"
#include "app/runtime/task.h"
#include "app/wire/output_profile.h"
#include "app/wire/preset.h"

namespace korvel::app {

class Defaults;

// One microphone offered for measuring.
struct MeasurementInput {
    std::string uid;
    std::string name;
    bool calibrated = false;  // a calibration that reads is stored for it
    bool operator==(const MeasurementInput&) const = default;
};

class MeasureRoom {
public:
    enum class Screen { setUp, place, firstRun, secondRun, result, unreliable, failed, closed };
    enum class Target { flat, gentleTilt };
    enum class Choice { used, saved };
    enum class Event { next, start, firstRunDone, reliable, unreliable, stopped, failed, again, close };
    struct Check {
        bool ok = false;
        std::string text;  // localised
        bool operator==(const Check&) const = default;
    };
    // The result graph's two curves, one value per grid point, in dB.
    struct Curves {
        std::vector<double> measured;
        std::vector<double> corrected;
        bool operator==(const Curves&) const = default;
    };
    // What the model reads and drives, given once.
    struct Collaborators {
        std::shared_ptr<MeasureRoomSession> session;
        std::function<std::optional<OutputProfile>()> output;
        std::function<bool(const std::string&)> listed;  // whether a preset id is still listed
        std::function<std::vector<MeasurementInput>()> inputs;
        std::shared_ptr<Defaults> defaults;  // where calibrations are kept
        std::shared_ptr<MicPermission> permission;
        std::function<std::string()> date;  // the text that dates a result
        // The names of the apps playing now; none set: none known.
        std::function<std::vector<std::string>()> playing;
    };

    MeasureRoom(Collaborators collaborators, Executor& main);
    ~MeasureRoom();
    MeasureRoom(const MeasureRoom&) = delete;
    MeasureRoom& operator=(const MeasureRoom&) = delete;

    Observed<Screen> screen{Screen::setUp};
    Observed<MicAccess> access{MicAccess::notAsked};
    Observed<Target> target{Target::flat};
    Observed<std::optional<std::string>> inputUID;
    Observed<std::vector<MeasurementInput>> microphones;
    Observed<std::optional<AppMessage>> message;
    Observed<std::optional<RoomConfidence>> confidence;
    Observed<std::optional<std::string>> savedName;
    Observed<std::optional<Curves>> curves;
    Observed<std::optional<Choice>> chosen;
    Observed<bool> busy{false};
    Observed<bool> stopping{false};
    Observed<std::int64_t> calibrations{0};
    Observed<std::optional<OutputProfile>> measured;

    // The current output when it is set as speakers.
    std::optional<OutputProfile> speakers() const;
    std::optional<OutputProfile> output() const;
    // The chosen microphone when it is listed.
    std::optional<MeasurementInput> selected();
    // The live capture's elapsed fraction (0 when none runs) and level (-120 dB then).
    double progress();
    double levelDB();
    // `chosen`, unless the result's preset has left the preset list meanwhile.
    std::optional<Choice> shown();
    bool measuring() const { return bool(work_); }
    MicCalibrations& calibrationStore() { return calibrationStore_; }

    void refresh();
    Task<void> allowMicrophone();
    // Stores a calibration text for the chosen microphone; the message after it.
    std::optional<AppMessage> addCalibration(const std::string& text);
    void next();
    void start();
    void stop();
    Task<void> use();
    Task<void> saveOnly();
    Task<void> measureAgain();
    Task<void> close();

    static std::optional<Screen> after(Screen screen, Event event);
    // The sentence for a failure; `playing`: the apps that played meanwhile, named when
    // the microphone heard too much or could not make the test signal out.
    static AppMessage messageFor(std::exception_ptr error, const std::vector<std::string>& playing = {});
    static Curves curvesOf(const RoomRun& baseline, const std::vector<Band>& previous, const std::vector<Band>& result);
    static std::vector<Check> checks(const RoomConfidence& confidence);
    static std::optional<std::string> advice(const RoomConfidence& confidence);
    // Today in the locale's short form with an abbreviated month ("14 Nov 2026").
    static std::string today();

private:
    void apply(Event event);
    void finished(MeasureRoomSession::Outcome outcome);
    Task<void> choose(bool use);

    Collaborators c_;
    Executor& main_;
    MicCalibrations calibrationStore_;
    std::optional<Job> work_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvel::app
