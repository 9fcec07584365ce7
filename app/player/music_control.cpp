#include "app/player/music_control.h"

#include <algorithm>

#include "app/runtime/worker_executor.h"
#include "app/system/live_effects.h"
#include "platform/media/mpris.h"

namespace korvel::app {

namespace {

constexpr std::string_view kBusPrefix = "org.mpris.MediaPlayer2.";
constexpr std::size_t kMostName = 64;

// The bus and the thread it is used on; the connection is made on first use and only
// ever touched there.
struct Line {
    Line(BrowserPlayer::Connect connect, Executor& main) : connect(std::move(connect)), main(main), thread("music-control") {}
    BrowserPlayer::Connect connect;
    Executor& main;
    WorkerExecutor thread;
    std::unique_ptr<platform::media::Bus> bus;  // on `thread` only

    // Every player's report but those of `besides`; none without a bus.
    std::optional<std::vector<platform::media::Player>> players(const std::vector<std::string>& besides) {
        std::string why;
        if (!bus) bus = connect(&why);
        if (!bus) return std::nullopt;
        std::vector<platform::media::Player> out;
        for (const std::string& name : bus->players())
            if (std::find(besides.begin(), besides.end(), name) == besides.end())
                if (auto report = bus->read(name)) out.push_back(std::move(*report));
        return out;
    }
};

MusicState stateOf(const std::vector<platform::media::Player>& players) {
    auto any = [&](const char* status) {
        return std::any_of(players.begin(), players.end(), [&](const auto& p) { return p.playback_status == status; });
    };
    if (any("Playing")) return MusicState::playing;
    if (any("Paused")) return MusicState::paused;
    return players.empty() ? MusicState::notRunning : MusicState::stopped;
}

Task<std::optional<MusicState>> busState(std::shared_ptr<Line> line, std::function<bool()> on,
                                         MusicControl::Besides besides) {
    if (!on()) co_return std::nullopt;
    const std::vector<std::string> skip = besides();
    co_await switchTo(line->thread);
    const auto players = line->players(skip);
    co_await switchTo(line->main);
    if (!players) co_return std::nullopt;
    co_return stateOf(*players);
}

Task<bool> busPause(std::shared_ptr<Line> line, MusicControl::Besides besides) {
    const std::vector<std::string> skip = besides();
    co_await switchTo(line->thread);
    bool played = false;
    bool took = true;
    if (auto players = line->players(skip))
        for (const auto& player : *players)
            if (player.playback_status == "Playing") {
                played = true;
                took = !line->bus->call(player.bus_name, "Pause") && took;
            }
    co_await switchTo(line->main);
    co_return played && took;
}

Task<std::vector<std::string>> busPlaying(std::shared_ptr<Line> line, MusicControl::Besides besides) {
    const std::vector<std::string> skip = besides();
    co_await switchTo(line->thread);
    std::vector<std::string> names;
    if (auto players = line->players(skip))
        for (const auto& player : *players)
            if (player.playback_status == "Playing") names.push_back(MusicControl::nameOf(player.desktop_entry, player.bus_name));
    co_await switchTo(line->main);
    co_return names;
}

Task<std::vector<std::string>> nobody() { co_return std::vector<std::string>{}; }
Task<std::optional<MusicState>> untold() { co_return std::nullopt; }
Task<bool> untaken() { co_return false; }

}  // namespace

std::string MusicControl::nameOf(const std::optional<std::string>& desktopEntry, const std::string& busName) {
    std::string name;
    if (desktopEntry && !desktopEntry->empty()) {
        name = *desktopEntry;
    } else {
        name = busName.substr(std::min(busName.size(), kBusPrefix.size()));
        name = name.substr(0, name.find('.'));
    }
    std::string out;
    for (char c : name)
        if ((std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') && out.size() < kMostName)
            out += c;
    return out;
}

MusicControl MusicControl::none() { return MusicControl{untold, untaken, nobody}; }

MusicControl MusicControl::live(const LiveEffects& effects, std::function<bool()> on) {
    MusicControl out;
    out.state = [effects, on]() { return on() ? effects.musicState() : untold(); };
    out.pause = [effects] { return effects.pauseMusic(); };
    out.playing = nobody;
    return out;
}

MusicControl::Besides MusicControl::playersOf(std::vector<std::shared_ptr<MusicService>> services) {
    return [services = std::move(services)] {
        std::vector<std::string> out;
        for (const auto& service : services)
            if (auto bus = service ? service->playerBus() : std::nullopt) out.push_back(std::move(*bus));
        return out;
    };
}

MusicControl MusicControl::onBus(BrowserPlayer::Connect connect, Executor& main, std::function<bool()> on, Besides besides) {
    auto line = std::make_shared<Line>(std::move(connect), main);
    MusicControl out;
    out.state = [line, on, besides] { return busState(line, on, besides); };
    out.pause = [line, besides] { return busPause(line, besides); };
    out.playing = [line, besides] { return busPlaying(line, besides); };
    return out;
}

}  // namespace korvel::app
