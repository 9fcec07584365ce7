// The store's measurement members: the measurement models built on first
// use, and the stand-ins of the services the store builds at construction (the account's
// among them).
#include "app/store/eq_store.h"

#include "app/client/account_error.h"

namespace korvel::app {

namespace {

AccountError outOfReach() { return AccountError::app(AppMessage::make(AppText::accountServerUnreachable)); }

}  // namespace

const char* Account::DeletionUnsure::what() const noexcept {
    return kind == Kind::stands ? "the deletion's answer was lost; the account still stands"
                                : "the deletion's answer was lost; nothing could tell whether it went through";
}

Task<void> Account::refresh() {
    throw AccountError::signedOut();
    co_return;
}
Task<void> Account::signUp(SignUpRequest) {
    throw outOfReach();
    co_return;
}
Task<void> Account::sendSignInLink(std::string) {
    throw outOfReach();
    co_return;
}
Task<User> Account::signIn(std::string, std::string, std::int64_t) {
    throw outOfReach();
    co_return User{};
}
Task<std::optional<Account::SignedOut>> Account::signOut() { co_return SignedOut::everywhere; }
Task<void> Account::deleteAccount(std::string) {
    throw AccountError::signedOut();
    co_return;
}

ServiceMakers ServiceMakers::inert() {
    return {{},
            [](const ZovClient&, const Secrets&, LiveEffects) { return std::make_shared<StreamingPlayer>(); },
            [] { return std::make_unique<VolumeKeys>(); }};
}

AccessibilityAccess AccessibilityAccess::over(LiveEffects live) {
    AccessibilityAccess access;
    access.trusted = [live] { return live.accessibilityTrusted(); };
    access.prompt = [live] { live.askAccessibility(); };
    // No settings page grants the right on this desktop: the link opens nothing.
    access.openSettings = [] {};
    access.tap = [live](void* context, EventTapCallback callback) { return live.keyTap(context, callback); };
    return access;
}

void VolumeKeys::setDefaults(std::shared_ptr<Defaults> defaults) {
    defaults_ = std::move(defaults);
    load();
}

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
