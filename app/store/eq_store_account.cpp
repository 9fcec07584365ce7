// The store's measurement members: the measurement models built on first use, and their
// inert makers.
#include "app/store/eq_store.h"

namespace korvel::app {

MeasurementMakers MeasurementMakers::inert() {
    MeasurementMakers makers;
    makers.room = [](const ZovClient&, Executor::Duration) { return std::make_unique<RoomMeasurement>(); };
    makers.session = [](RoomMeasurement&, Executor&) { return std::shared_ptr<MeasureRoomSession>(); };
    makers.microphones = [] { return std::vector<Microphone>{}; };
    makers.phone = [](const ZovClient&, RoomMeasurement&, std::shared_ptr<Defaults>) {
        return std::make_unique<PhoneMeasurement>();
    };
    makers.sweepTune = [](const ZovClient& client, Executor& main) { return std::make_unique<SweepTuneSession>(client, main); };
    return makers;
}

RoomMeasurement& EQStore::roomMeasurement() {
    if (!roomMeasurement_) {
        roomMeasurement_ = measurementMakers.room(client_, std::chrono::seconds(1));
        roomMeasurement_->trialPlays = [this, alive = alive_] {
            if (*alive) dropEngineGain();
        };
    }
    return *roomMeasurement_;
}

PhoneMeasurement& EQStore::phoneMeasurement() {
    if (!phoneMeasurement_) phoneMeasurement_ = measurementMakers.phone(client_, roomMeasurement(), defaults);
    return *phoneMeasurement_;
}

SweepTuneSession& EQStore::sweepTune() {
    if (!sweepTune_) sweepTune_ = measurementMakers.sweepTune(client_, main_);
    return *sweepTune_;
}

MeasureRoomSource EQStore::measureRoomSource() {
    if (!madeMeasureSession && measurementMakers.session) {
        madeMeasureSession = measurementMakers.session(roomMeasurement(), main_);
        if (madeMeasureSession && measurementMakers.finish)
            finishMeasurement = [session = madeMeasureSession, finish = measurementMakers.finish](Executor::Duration within) {
                return finish(*session, within);
            };
    }
    MeasureRoomSource room;
    room.session = madeMeasureSession;
    room.output = [this, alive = alive_]() -> std::optional<OutputProfile> {
        if (!*alive) return std::nullopt;
        return output.get();
    };
    room.listed = [this, alive = alive_](const std::string& id) {
        if (!*alive) return true;
        return playingPreset(presets.get(), id) != nullptr;
    };
    room.microphones = measurementMakers.microphones;
    room.defaults = defaults;
    return room;
}

}  // namespace korvel::app
