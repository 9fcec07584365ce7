#include "app/system/desktop_music.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "app/support/log.h"
#include "platform/media/default_player.h"
#include "platform/media/mpris.h"
#include "platform/media/player_changes.h"

namespace korvel::app {

namespace {

std::unique_ptr<platform::media::Bus> connect(const std::optional<std::string>& address) {
    std::string why;
    auto bus = address ? platform::media::Bus::connect_to(*address, &why) : platform::media::Bus::connect(&why);
    if (bus) bus->set_call_timeout(static_cast<std::uint64_t>(std::chrono::microseconds(kMusicCallLimit).count()));
    return bus;
}

std::mutex& streamingLock() {
    static std::mutex lock;
    return lock;
}
std::vector<std::string>& streaming() {  // guarded by streamingLock()
    static std::vector<std::string> names;
    return names;
}
std::vector<std::string> streamingNow() {
    std::lock_guard guard(streamingLock());
    return streaming();
}

}  // namespace

void streamingPlayers(std::vector<std::string> busNames) {
    std::lock_guard guard(streamingLock());
    streaming() = std::move(busNames);
}

std::optional<MusicState> desktopMusicState(const std::optional<std::string>& address) {
    auto bus = connect(address);
    if (!bus) return std::nullopt;
    const auto player = bus->current(streamingNow());
    if (!player) return MusicState::notRunning;
    if (player->playback_status == "Playing") return MusicState::playing;
    if (player->playback_status == "Paused") return MusicState::paused;
    return MusicState::stopped;
}

std::shared_ptr<void> followDesktopMusic(std::function<void()> changed, const std::optional<std::string>& address) {
    std::string why;
    auto changes = platform::media::PlayerChanges::follow(std::move(changed), address, kMusicChangesGather, &why);
    if (!changes) {
        static std::atomic<bool> said{false};
        if (!said.exchange(true)) appLog("korvel: music players' changes aren't followed: " + why);
        return nullptr;
    }
    return std::shared_ptr<platform::media::PlayerChanges>(std::move(changes));
}

bool pauseDesktopMusic(const std::optional<std::string>& address) {
    auto bus = connect(address);
    if (!bus) return false;
    const auto player = bus->current(streamingNow());
    return player && !bus->call(player->bus_name, "Pause");
}

void launchDesktopMusic() {
    static std::atomic<bool> starting{false};
    if (starting.exchange(true)) return;
    std::thread([] {
        const auto state = desktopMusicState();
        if (state && *state != MusicState::notRunning) {
            starting = false;
            appLog("korvel: a music player runs already");
            return;
        }
        const std::string why = platform::media::startDefaultPlayer();
        starting = false;
        if (!why.empty()) appLog("korvel: the music player didn't start: " + why);
    }).detach();
}

}  // namespace korvel::app
