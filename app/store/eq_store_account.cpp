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

}  // namespace korvel::app
