/*
 * Reads, pauses, follows and starts the desktop's media players over MPRIS. State, pause and name
 * queries go through `withBus`, which finds or makes the connection for an address and holds its
 * lock while the query runs. Two lists of bus names, set from outside and guarded by a lock of
 * their own, say which players to pass over: the state query leaves out the streaming ones, while
 * pausing and naming leave out both lists through `others`. Following makes a subscription of its
 * own, and launching asks for the state first on a separate thread.
 */
#include "app/system/desktop_music.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "app/support/log.h"
#include "platform/media/default_player.h"
#include "platform/media/mpris.h"
#include "platform/media/player_changes.h"

namespace korvel::app {

namespace {

constexpr std::string_view kBusPrefix = "org.mpris.MediaPlayer2.";
constexpr std::size_t kMostName = 64;
// How many buses' connections are kept (the session's; a test's own).
constexpr std::size_t kMostBuses = 4;

std::mutex& streamingLock() {
    static std::mutex lock;
    return lock;
}
std::vector<std::string>& streaming() {  // guarded by streamingLock()
    static std::vector<std::string> names;
    return names;
}
// Returns a copy, so the caller can go on to slow bus calls without holding the lock.
std::vector<std::string> streamingNow() {
    std::lock_guard guard(streamingLock());
    return streaming();
}
std::vector<std::string>& shownIn() {  // guarded by streamingLock()
    static std::vector<std::string> names;
    return names;
}

// One connection per bus, kept between calls so that a player that didn't answer is
// left out for a while on it, and used by one call at a time.
struct Connections {
    std::mutex lock;
    std::vector<std::pair<std::string, std::unique_ptr<platform::media::Bus>>> kept;  // newest last
};
Connections& connections() {
    // Never destroyed, so a detached thread such as the launcher's can still use it while the
    // program's statics are torn down at exit.
    static Connections* const all = new Connections;
    return *all;
}

// Runs `work` with the connection to the bus at `address` (none: the session's), made
// when there is none that still stands; `missing` without one.
template <class T, class Work>
T withBus(const std::optional<std::string>& address, T missing, Work work) {
    const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // An explicit address and the session's variable share one key space: asking for the session
    // bus by its own address finds the connection already kept.
    const std::string key = address ? *address : session ? session : "";
    Connections& all = connections();
    std::lock_guard guard(all.lock);
    auto at = std::find_if(all.kept.begin(), all.kept.end(), [&](const auto& one) { return one.first == key; });
    // A connection that has closed is dropped here and made anew below, so a restarted bus is
    // picked up by the next call.
    if (at != all.kept.end() && !at->second->is_open()) {
        all.kept.erase(at);
        at = all.kept.end();
    }
    if (at == all.kept.end()) {
        std::string why;
        auto bus = address ? platform::media::Bus::connect_to(*address, &why) : platform::media::Bus::connect(&why);
        if (!bus) return missing;
        // The bus takes microseconds: 2000 ms becomes 2,000,000.
        bus->set_call_timeout(static_cast<std::uint64_t>(std::chrono::microseconds(kMusicCallLimit).count()));
        // Room is made by age, not by use: with four kept, a fifth address drops the one made
        // first.
        if (all.kept.size() >= kMostBuses) all.kept.erase(all.kept.begin());
        all.kept.emplace_back(key, std::move(bus));
        at = all.kept.end() - 1;
    }
    // The lock is still held here, so `work` must not call `withBus` again: the mutex is not
    // recursive.
    return work(*at->second);
}

// The reports of every player but the browsers' that play or showed a streaming
// service's songs.
std::vector<platform::media::Player> others(platform::media::Bus& bus) {
    // Both lists are copied in the inner block, so `streamingPlayers` and `songPlayers` never wait
    // for the players' answers.
    std::vector<std::string> besides;
    {
        std::lock_guard guard(streamingLock());
        besides = streaming();
        besides.insert(besides.end(), shownIn().begin(), shownIn().end());
    }
    std::vector<std::string> names = bus.players();
    std::erase_if(names, [&](const std::string& name) { return std::find(besides.begin(), besides.end(), name) != besides.end(); });
    return bus.read_all(names);
}

}  // namespace

std::string musicPlayerName(const std::optional<std::string>& desktopEntry, const std::string& busName) {
    std::string name;
    if (desktopEntry && !desktopEntry->empty()) {
        name = *desktopEntry;
    } else {
        // The prefix is 23 characters, cut by length without being compared; the `min` keeps
        // `substr` from throwing on a shorter name. "org.mpris.MediaPlayer2.vlc.instance12" gives
        // "vlc.instance12", then "vlc"; without a further dot the whole rest stays.
        name = busName.substr(std::min(busName.size(), kBusPrefix.size()));
        name = name.substr(0, name.find('.'));
    }
    std::string out;
    for (char c : name)
        if ((std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') && out.size() < kMostName)
            out += c;
    return out;
}

void streamingPlayers(std::vector<std::string> busNames) {
    std::lock_guard guard(streamingLock());
    streaming() = std::move(busNames);
}

void songPlayers(std::vector<std::string> busNames) {
    std::lock_guard guard(streamingLock());
    shownIn() = std::move(busNames);
}

std::optional<MusicState> desktopMusicState(const std::optional<std::string>& address) {
    return withBus(address, std::optional<MusicState>(), [](platform::media::Bus& bus) -> std::optional<MusicState> {
        const auto player = bus.current(streamingNow());
        if (!player) return MusicState::notRunning;
        if (player->playback_status == "Playing") return MusicState::playing;
        if (player->playback_status == "Paused") return MusicState::paused;
        // Whatever is neither "Playing" nor "Paused" counts as stopped, an unknown status
        // included.
        return MusicState::stopped;
    });
}

std::shared_ptr<void> followDesktopMusic(std::function<void()> changed, const std::optional<std::string>& address) {
    std::string why;
    auto changes = platform::media::PlayerChanges::follow(std::move(changed), address, kMusicChangesGather, &why);
    if (!changes) {
        static std::atomic<bool> said{false};
        if (!said.exchange(true)) appLog("korvel: music players' changes aren't followed: " + why);
        return nullptr;
    }
    // The shared pointer remembers how to destroy a `PlayerChanges` even when held as `void`, so
    // dropping the last handle ends the following.
    return std::shared_ptr<platform::media::PlayerChanges>(std::move(changes));
}

bool pauseDesktopMusic(const std::optional<std::string>& address) {
    return withBus(address, false, [](platform::media::Bus& bus) {
        bool played = false;
        bool took = true;
        for (const auto& player : others(bus))
            if (player.playback_status == "Playing") {
                played = true;
                // `call` gives something that tests true when it fails. It stands before `&& took`
                // so that every playing player is asked: if the first of two refuses, the second
                // is still paused and the result is false.
                took = !bus.call(player.bus_name, "Pause") && took;
            }
        return played && took;
    });
}

std::vector<std::string> playingDesktopMusic(const std::optional<std::string>& address) {
    return withBus(address, std::vector<std::string>(), [](platform::media::Bus& bus) {
        std::vector<std::string> names;
        for (const auto& player : others(bus))
            if (player.playback_status == "Playing") names.push_back(musicPlayerName(player.desktop_entry, player.bus_name));
        return names;
    });
}

void launchDesktopMusic() {
    static std::atomic<bool> starting{false};
    // The flag is set before the thread exists, so of two presses at once only one gets past; both
    // ways out of the thread clear it.
    if (starting.exchange(true)) return;
    std::thread([] {
        const auto state = desktopMusicState();
        // No state means no bus could be reached; that doesn't count as a running player, and the
        // start is still tried.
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
