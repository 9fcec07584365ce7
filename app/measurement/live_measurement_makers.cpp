#include "app/measurement/live_measurement_makers.h"

#include "app/measurement/kept_microphones.h"
#include "app/measurement/live_room_measurement.h"
#include "app/measurement/measure_room_session.h"
#include "app/measurement/measurement_inputs.h"
#include "app/measurement/phone_measurement.h"
#include "app/measurement/pipewire_mic_capture.h"
#include "app/store/curves.h"
#include "platform/audio/pipewire/microphone.h"

namespace korvel::app {

void installRoomMeasurement(MeasurementMakers& makers, std::function<std::shared_ptr<MicCapturing>()> mic,
                            std::function<std::vector<Microphone>()> microphones, Executor& main) {
    makers.room = [mic](const ZovClient& client, Executor::Duration renewal) -> std::unique_ptr<RoomMeasurement> {
        // A graphic preset in force plays its solved bands; the grid is 48 kHz's.
        auto realize = [](const Preset& p) { return Curves::realized(p, PipeWireMicCapture::kRateHz, false); };
        return std::make_unique<LiveRoomMeasurement>(client, mic(), renewal, realize);
    };
    makers.session = [](RoomMeasurement& room, Executor& main) -> std::shared_ptr<MeasureRoomSession> {
        auto* flow = dynamic_cast<RoomFlow*>(&room);
        if (!flow) return nullptr;
        return std::make_shared<MeasureRoomSession>(*flow, main);
    };
    makers.finish = [](MeasureRoomSession& session, Executor::Duration within) { return session.finish(within); };
    // The phone drives the same room measurement, offering the same microphones. Its
    // reports come several times a second on the main thread: the microphones are
    // listed on a thread of their own and the reports offer the last listing.
    makers.phone = [microphones, &main](const ZovClient& client, RoomMeasurement& room,
                                        std::shared_ptr<Defaults> defaults) -> std::unique_ptr<PhoneMeasurement> {
        auto* flow = dynamic_cast<RoomFlow*>(&room);
        if (!flow) return std::make_unique<PhoneMeasurement>();
        auto kept = std::make_shared<KeptMicrophones>(microphones);
        auto inputs = [kept, defaults] { return calibratedInputs(kept->now(), defaults); };
        return std::make_unique<LivePhoneMeasurement>(client, *flow, defaults, std::move(inputs), main);
    };
    makers.microphones = std::move(microphones);
}

std::vector<Microphone> pipeWireMicrophones() { return measurementInputs(audio::list_microphones()); }

}  // namespace korvel::app
