// The bridge's "identity" commands: each is looked up in a task of its own, kept by the
// stream that asked, and answered only while that stream is still the one held.
#include "app/player/player_bridge.h"

namespace korvel::app {

void PlayerBridge::deliver(const PlayerIdentity& command) {
    // The daemon asks one song at a time; a flood past the cap is answered empty at once.
    if (deliveries_.size() >= limits_.tasks) {
        PlayerResult result;
        result.seq = command.seq;
        result.identity = PlayerIdentityResult{};
        spawn(main_, answer(std::move(result)));
        return;
    }
    const std::uint64_t key = ++nextDelivery_;
    deliveries_[key] = spawn(main_, delivery(shared_from_this(), command, connection_, key));
}

Task<void> PlayerBridge::delivery(std::shared_ptr<PlayerBridge> self, PlayerIdentity command, std::uint64_t connection,
                                  std::uint64_t key) {
    auto looking = self->identity_->result(command.service, command.id);
    PlayerIdentityResult found = co_await std::move(looking);
    self->deliveries_.erase(key);
    if (self->connection_ != connection) co_return;
    PlayerResult result;
    result.seq = command.seq;
    result.identity = std::move(found);
    co_await self->answer(std::move(result));
}

void PlayerBridge::nextConnection() {
    ++connection_;
    for (auto& [key, job] : deliveries_) job.cancel();
    deliveries_.clear();
}

}  // namespace korvel::app
