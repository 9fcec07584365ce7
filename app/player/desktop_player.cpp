#include "app/player/desktop_player.h"

#include <algorithm>

#include "app/player/music_service.h"
#include "platform/media/mpris.h"

namespace korvel::app {

namespace {

constexpr std::string_view kPrefix = "org.mpris.MediaPlayer2.";

// What the opening found: the player's name, or why none played it.
struct Opened {
    std::optional<std::string> name;
    std::optional<std::string> why;
};

}  // namespace

// The bus connection and the thread it is used on; the connection is made on first use
// and only ever touched there.
struct DesktopPlayer::Line {
    Line(Connect connect, std::optional<std::string> only)
        : connect(std::move(connect)), only(std::move(only)), thread("desktop-player") {}
    Connect connect;
    std::optional<std::string> only;
    WorkerExecutor thread;
    std::unique_ptr<platform::media::Bus> bus;  // on `thread` only
    std::string opened;                          // the bus name of the player that opened the last song

    Opened open(const std::string& address) {
        Opened out;
        if (!bus) {
            std::string why;
            bus = connect(&why);
            if (!bus) {
                out.why = why;
                return out;
            }
        }
        const std::string scheme = address.substr(0, address.find(':'));
        for (const std::string& player : bus->players()) {
            if (only && !chosen(player)) continue;
            const auto schemes = bus->uri_schemes(player);
            if (std::find(schemes.begin(), schemes.end(), scheme) == schemes.end()) continue;
            if (auto failed = bus->open_uri(player, address)) {
                out.why = *failed;
                continue;
            }
            // A paused player may open the song and stay paused: it is asked to play.
            // The song is open all the same when it won't.
            bus->call(player, "Play");
            auto read = bus->read(player);
            out.name = read && read->desktop_entry ? *read->desktop_entry : player.substr(kPrefix.size());
            opened = player;
            return out;
        }
        if (!out.why) out.why = "no player opens " + scheme + " addresses";
        // The next song connects afresh: a session bus that went away and came back
        // (the user logged in again) is found then.
        bus.reset();
        opened.clear();
        return out;
    }
    // The opening player's list of songs to come, when it takes new ones.
    std::optional<platform::media::Upcoming> editable() {
        if (!bus || opened.empty()) return std::nullopt;
        auto list = bus->upcoming(opened, kMostUpcoming);
        if (!list || !list->editable) return std::nullopt;
        return list;
    }
    // Whether all of `addresses` are now next after what plays.
    bool queue(const std::vector<std::string>& addresses) {
        auto list = editable();
        if (!list) return false;
        // What is already next, in order, stays; the rest goes right after it.
        std::size_t kept = 0;
        while (kept < addresses.size() && kept < list->urls.size() && list->urls[kept] == addresses[kept]) ++kept;
        const std::string after = kept > 0 ? list->ids[kept - 1] : list->current;
        // Each goes right after the same track: the last first, so they end up in order.
        for (std::size_t i = addresses.size(); i-- > kept;)
            if (bus->add_track(opened, addresses[i], after)) return false;
        return true;
    }
    bool chosen(const std::string& player) const {
        const std::string name = std::string(kPrefix) + *only;
        return player == name || player.rfind(name + ".", 0) == 0;
    }
};

DesktopPlayer::Connect DesktopPlayer::session() {
    return [](std::string* why) { return platform::media::Bus::connect(why); };
}

DesktopPlayer::Connect DesktopPlayer::at(std::string address) {
    return [address](std::string* why) { return platform::media::Bus::connect_to(address, why); };
}

DesktopPlayer::DesktopPlayer(Executor& main, Connect connect, std::optional<std::string> only)
    : main_(main), line_(std::make_shared<Line>(std::move(connect), std::move(only))) {}

// The line's thread is stopped here, after the job it runs: an opening under way ends
// first, and its task, resumed on the main thread, finds the line it keeps alive.
DesktopPlayer::~DesktopPlayer() = default;

Task<void> DesktopPlayer::open(std::string address) {
    std::shared_ptr<Line> line = line_;
    co_await switchTo(line->thread);
    Opened opened = line->open(address);
    co_await switchTo(main_);
    if (!opened.name)
        throw MusicServiceError("There's no music player on this computer that can play it. Open one and try again.");
    name_ = std::move(opened.name);
}

Task<bool> DesktopPlayer::queues() {
    std::shared_ptr<Line> line = line_;
    co_await switchTo(line->thread);
    const bool takes = line->editable().has_value();
    co_await switchTo(main_);
    co_return takes;
}

Task<void> DesktopPlayer::queue(std::vector<std::string> addresses) {
    std::shared_ptr<Line> line = line_;
    co_await switchTo(line->thread);
    const bool queued = line->queue(addresses);
    co_await switchTo(main_);
    if (!queued) throw MusicServiceError(kCantQueue);
}

}  // namespace korvel::app
