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

}  // namespace korvel::app
