// The store's account and measurement members: the account client's hooks, the sign-in
// request, the auto-presets window's note and assignments, and the measurement models
// built on first use.
#include "app/store/eq_store.h"

namespace korvel::app {

namespace {

struct SignedOut : Account {
    std::optional<std::string> session() const override { return std::nullopt; }
    std::int64_t signIns() const override { return 0; }
};

}  // namespace

MeasurementMakers MeasurementMakers::inert() {
    return {[](const ZovClient&, Executor::Duration) { return std::make_unique<RoomMeasurement>(); },
            [](const ZovClient&, RoomMeasurement&, std::shared_ptr<Defaults>) {
                return std::make_unique<PhoneMeasurement>();
            },
            [](const ZovClient&) { return std::make_unique<SweepTuneSession>(); }};
}

void EQStore::installAccountHooks() {
    signedIn = [this](User) -> Task<void> {
        accountDeleted.set(false);
        co_return;
    };
    account.onChange([this](const std::shared_ptr<Account>&) { followConfirms(); });
    account.set(std::make_shared<SignedOut>());
}

Task<void> EQStore::confirm(std::function<Task<void>(User)> signedIn, std::function<void()> after,
                            std::shared_ptr<bool> alive, User user) {
    if (!*alive) co_return;
    auto completing = signedIn(std::move(user));
    co_await std::move(completing);
    if (*alive && after) after();
}

void EQStore::followConfirms() {
    const auto& client = account.peek();
    if (!client) return;
    client->confirmed = [this, alive = alive_](User user) -> Task<void> {
        if (!*alive) return confirm({}, {}, alive, std::move(user));
        return confirm(signedIn, [this] { confirmedFromEmail(); }, alive, std::move(user));
    };
    client->ended = [this, alive = alive_](Account::Ending why, std::optional<std::string> text) {
        if (*alive) accountEnded(why, text);
    };
}

void EQStore::accountEnded(Account::Ending why, const std::optional<std::string>&) {
    if (why == Account::Ending::deleted) accountDeleted.set(true);
}

void EQStore::askForSignIn(SignInFrom from) {
    signInFrom = from;
    askingForSignIn.set(true);
    settingsTab.set(SettingsTab::account);
    openSettings();
}

SignInFrom EQStore::takeSignInFrom() {
    const SignInFrom from = signInFrom.value_or(SignInFrom::settings);
    signInFrom.reset();
    return from;
}

std::optional<AppMessage> EQStore::contextAssignmentNote() {
    const auto& a = contextAssignments;
    if (!a) return std::nullopt;
    if (a->suspended() || a->pending() || a->keysSaving()) return AppMessage::english_("Saving auto presets\u2026");
    if (a->choiceDropped())
        return AppMessage::english_("The preset you chose no longer exists, so that auto preset wasn't saved.");
    return std::nullopt;
}

void EQStore::assignContext(ContextScope scope, const std::string& key, std::optional<std::string> presetID) {
    const auto& p = plugins.peek();
    if (!p || !p->contextEQ || !contextAssignments) return;
    if (presetID && !playingPreset(presets.peek(), *presetID)) return;
    contextAssignments->assign(scope, key, std::move(presetID));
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
    if (!sweepTune_) sweepTune_ = measurementMakers.sweepTune(client_);
    return *sweepTune_;
}

MeasureRoom EQStore::measureRoom() {
    if (!madeMeasureSession) madeMeasureSession = std::make_shared<MeasureRoomSession>(MeasureRoomSession{&roomMeasurement()});
    MeasureRoom room;
    room.session = madeMeasureSession;
    room.output = [this, alive = alive_]() -> std::optional<OutputProfile> {
        if (!*alive) return std::nullopt;
        return output.peek();
    };
    room.listed = [this, alive = alive_](const std::string& id) {
        if (!*alive) return true;
        return playingPreset(presets.peek(), id) != nullptr;
    };
    return room;
}

}  // namespace korvel::app
