#include "app/player/browser_player.h"

#include <thread>

#include <QStringList>

#include "app/player/music_service.h"
#include "app/runtime/worker_executor.h"
#include "platform/media/mpris.h"

namespace korvel::app {

namespace {

constexpr std::string_view kBusPrefix = "org.mpris.MediaPlayer2.";
constexpr std::size_t kMaxAddress = 4096;  // a longer address a player shows is no song of ours
constexpr auto kLookAgain = std::chrono::milliseconds(100);
const char* const kNoBus = "This computer can't follow what its browser plays, so TIDAL can't play here.";

// The song the address `url` shows on the web player at `web`: the segment after "track".
std::optional<std::string> trackIn(const std::string& url, const QUrl& web) {
    if (url.empty() || url.size() > kMaxAddress) return std::nullopt;
    const QUrl shown(QString::fromStdString(url), QUrl::StrictMode);
    if (!shown.isValid() || (shown.scheme() != "https" && shown.scheme() != "http")) return std::nullopt;
    const QString host = shown.host();
    if (host != web.host() && host != "tidal.com" && !host.endsWith(".tidal.com")) return std::nullopt;
    const QStringList segments = shown.path(QUrl::FullyDecoded).split('/', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i + 1 < segments.size(); ++i)
        if (segments[i] == "track") return segments[i + 1].toStdString();
    return std::nullopt;
}

std::string urlOf(const platform::media::Player& player) {
    auto url = player.metadata.find("xesam:url");
    return url != player.metadata.end() && url->is_string() ? url->get<std::string>() : "";
}

}  // namespace

// The bus connection and the thread it is used on; the connection is made on first use
// and only ever touched there.
struct BrowserPlayer::Line {
    Line(Connect connect, QUrl web) : connect(std::move(connect)), web(std::move(web)), thread("browser-player") {}
    Connect connect;
    const QUrl web;
    WorkerExecutor thread;
    std::atomic<std::uint64_t> turn{0};          // counts the openings; a newer one ends an older one's wait
    std::unique_ptr<platform::media::Bus> bus;   // on `thread` only
    std::string followed;                        // the song opened last, on `thread` only

    bool ready(std::string* why) {
        if (!bus) bus = connect(why);
        return bus != nullptr;
    }
    // The player showing the song `id`: the one that plays it, else the first.
    std::optional<platform::media::Player> showing(const std::string& id) {
        std::optional<platform::media::Player> found;
        for (const std::string& name : bus->players()) {
            auto player = bus->read(name);
            if (!player || trackIn(urlOf(*player), web) != id) continue;
            if (player->playback_status == "Playing") return player;
            if (!found) found = std::move(player);
        }
        return found;
    }
    // Pauses every player that plays another song of the service: the tab a song
    // played in before keeps playing when the next opens in a tab of its own.
    void pauseOthers(const std::string& id) {
        for (const std::string& name : bus->players()) {
            auto player = bus->read(name);
            if (!player || player->playback_status != "Playing") continue;
            const auto song = trackIn(urlOf(*player), web);
            if (song && *song != id) bus->call(name, "Pause");
        }
    }
    // Waits until a player shows `id` (and asks it to play), the deadline passes or a
    // newer opening begins; the player's name when one shows it.
    std::optional<std::string> find(const std::string& id, std::uint64_t mine, std::chrono::steady_clock::time_point deadline) {
        followed = id;
        for (;;) {
            if (auto player = showing(id)) {
                // A page opened from elsewhere may wait for a press of play: asked to.
                if (player->playback_status != "Playing") bus->call(player->bus_name, "Play");
                return player->desktop_entry ? *player->desktop_entry : player->bus_name.substr(kBusPrefix.size());
            }
            if (turn.load() != mine || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(kLookAgain);
        }
    }
    PlayerState state() {
        if (followed.empty()) return PlayerState::notRunning;
        std::string why;
        if (!ready(&why)) return PlayerState::notRunning;
        auto player = showing(followed);
        if (!player) return PlayerState::stopped;
        if (player->playback_status == "Playing") return PlayerState::playing;
        if (player->playback_status == "Paused") return PlayerState::paused;
        return PlayerState::stopped;
    }
    bool pause() {
        std::string why;
        if (followed.empty() || !ready(&why)) return false;
        auto player = showing(followed);
        return player && player->playback_status == "Playing" && !bus->call(player->bus_name, "Pause");
    }
};

BrowserPlayer::Connect BrowserPlayer::session() {
    return [](std::string* why) { return platform::media::Bus::connect(why); };
}

BrowserPlayer::Connect BrowserPlayer::at(std::string address) {
    return [address](std::string* why) { return platform::media::Bus::connect_to(address, why); };
}

BrowserPlayer::BrowserPlayer(Executor& main, Connect connect, Open open, QUrl web)
    : main_(main), open_(std::move(open)), line_(std::make_shared<Line>(std::move(connect), std::move(web))) {}

// The line's thread is stopped here, after the job it runs: a wait under way ends first
// (a newer turn ends it sooner), and its task, resumed on the main thread, finds the
// line it keeps alive.
BrowserPlayer::~BrowserPlayer() { ++line_->turn; }

QUrl BrowserPlayer::address(const std::string& id) const {
    QUrl url = line_->web;
    const QString segment = QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(id)));
    QString path = url.path(QUrl::FullyEncoded);
    if (!path.endsWith('/')) path += '/';
    url.setPath(path + "track/" + segment, QUrl::StrictMode);
    return url;
}

bool BrowserPlayer::shows(const std::string& url, const std::string& id, const QUrl& web) {
    return !id.empty() && trackIn(url, web) == id;
}

Task<void> BrowserPlayer::open(std::string id) {
    std::shared_ptr<Line> line = line_;
    const std::uint64_t mine = ++line->turn;
    const QUrl page = address(id);
    co_await switchTo(line->thread);
    std::string why;
    const bool reached = line->ready(&why);
    if (reached) line->pauseOthers(id);
    co_await switchTo(main_);
    if (!reached) throw MusicServiceError(kNoBus);
    if (!open_ || !open_(page)) throw MusicServiceError(kNotOpened);
    const auto deadline = std::chrono::steady_clock::now() + findWithin;
    co_await switchTo(line->thread);
    std::optional<std::string> shown = line->find(id, mine, deadline);
    co_await switchTo(main_);
    if (!shown) throw MusicServiceError(kNotStarted);
    name_ = std::move(shown);
}

Task<PlayerState> BrowserPlayer::state() {
    std::shared_ptr<Line> line = line_;
    co_await switchTo(line->thread);
    const PlayerState state = line->state();
    co_await switchTo(main_);
    co_return state;
}

Task<bool> BrowserPlayer::pause() {
    std::shared_ptr<Line> line = line_;
    co_await switchTo(line->thread);
    const bool paused = line->pause();
    co_await switchTo(main_);
    co_return paused;
}

}  // namespace korvel::app
