#include "app/player/browser_player.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string_view>
#include <thread>

#include <QDesktopServices>
#include <QStringList>

#include "app/player/music_service.h"
#include "app/runtime/worker_executor.h"
#include "app/system/desktop_music.h"
#include "platform/media/default_browser.h"
#include "platform/media/mpris.h"
#include "platform/media/process_program.h"

namespace korvel::app {

namespace {

constexpr std::string_view kMprisPrefix = "org.mpris.MediaPlayer2.";
constexpr std::size_t kMaxAddress = 4096;  // a longer address a player shows is no song of ours
constexpr auto kLookAgain = std::chrono::milliseconds(100);
constexpr int kWatchSteps = 10;  // the started process's program is read this often between looks

// The song the address `url` shows on `site`'s web player: the segment after its song
// word, or the one after that where the first is a name ("/us/song/first/1001").
std::optional<std::string> trackIn(const std::string& url, const BrowserPlayer::Site& site) {
    if (url.empty() || url.size() > kMaxAddress) return std::nullopt;
    const QUrl shown(QString::fromStdString(url), QUrl::StrictMode);
    if (!shown.isValid() || (shown.scheme() != "https" && shown.scheme() != "http")) return std::nullopt;
    const QString host = shown.host();
    const QString own = QString::fromStdString(site.ownDomain);
    if (host != site.web.host() && (own.isEmpty() || (host != own && !host.endsWith("." + own)))) return std::nullopt;
    const QStringList segments = shown.path(QUrl::FullyDecoded).split('/', Qt::SkipEmptyParts);
    const QString word = QString::fromStdString(site.songWord);
    const auto digits = [](const QString& text) {
        return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= '0' && c <= '9'; });
    };
    for (qsizetype i = 0; i + 1 < segments.size(); ++i)
        if (segments[i] == word) {
            if (!digits(segments[i + 1]) && i + 2 < segments.size() && digits(segments[i + 2])) return segments[i + 2].toStdString();
            return segments[i + 1].toStdString();
        }
    return std::nullopt;
}

std::string textOf(const platform::media::Player& player, const char* key) {
    auto value = player.metadata.find(key);
    return value != player.metadata.end() && value->is_string() ? value->get<std::string>() : "";
}

// Compared as a person reads them: compatibility forms, case and runs of blanks aside.
QString folded(const std::string& text) {
    return QString::fromStdString(text).normalized(QString::NormalizationForm_KC).toCaseFolded().simplified();
}

// What the player shows before and after the page opens: its track, not its position.
std::string shownBy(const platform::media::Player& player) {
    return player.playback_status + "\n" + player.metadata.dump();
}

// Whether a bus name that carries its holder names the one that holds it: Chromium's
// ("chromium.instance4242") its process id, Firefox's ("firefox.instance_1_42") its
// connection (":1.42"). Any program may take a free name of either form; only the one
// it names holds it truly. A name of neither form carries nothing to check.
bool heldAsNamed(const platform::media::Player& player) {
    const std::string name = player.bus_name.substr(std::min(player.bus_name.size(), kMprisPrefix.size()));
    const auto at = name.find(".instance");
    if (at == std::string::npos) return true;
    const std::string mark = name.substr(at + 9);
    const auto digits = [](std::string_view text) {
        return !text.empty() && text.size() <= 10 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (mark.starts_with('_')) {
        std::string connection = ":" + mark.substr(1);
        std::replace(connection.begin(), connection.end(), '_', '.');
        return connection == player.owner;
    }
    return !digits(mark) || !player.pid || std::stoull(mark) == *player.pid;
}

// Whether the player is the browser's, `entry` its desktop entry, where the desktop
// didn't tell which process took the page: by the entry it gives, else by its bus name
// ("org.mpris.MediaPlayer2.firefox.instance_1_7" for "firefox-esr"), and held as named.
bool ofBrowser(const platform::media::Player& player, const std::string& entry) {
    if (!heldAsNamed(player)) return false;
    if (entry.empty() || player.desktop_entry == entry) return true;
    const std::string name = player.bus_name.substr(std::min(player.bus_name.size(), kMprisPrefix.size()));
    const std::string app = name.substr(0, name.find('.'));
    const std::string browser = entry.substr(0, entry.find_first_of("-."));
    return !app.empty() && app == browser;
}

// Whether the player stands within a second of its song's end, where it tells both.
bool atItsEnd(const platform::media::Player& player) {
    auto length = player.metadata.find("mpris:length");
    if (!player.position_us || length == player.metadata.end() || !length->is_number()) return false;
    const double us = length->get<double>();
    return us > 0 && static_cast<double>(*player.position_us) >= us - 1e6;
}

// Names `player`'s bus in `kept` (none: forgets it), then hands every name kept, each
// once, to `tell`.
void keep(std::map<const BrowserPlayer*, std::string>& kept, const BrowserPlayer* player,
          const std::optional<std::string>& bus, void (*tell)(std::vector<std::string>)) {
    if (bus)
        kept[player] = *bus;
    else
        kept.erase(player);
    std::vector<std::string> names;
    for (const auto& [_, name] : kept)
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    tell(std::move(names));
}

// The players the browsers' songs play in, of every web player that follows one: none of
// them is the desktop's music player. Main thread only.
void followedIn(const BrowserPlayer* player, const std::optional<std::string>& bus) {
    static std::map<const BrowserPlayer*, std::string> shown;
    keep(shown, player, bus, streamingPlayers);
}

// The players the songs of every web player still there were shown in, whatever they do
// now: none of them is paused as another player. Main thread only.
void shownBy(const BrowserPlayer* player, const std::optional<std::string>& bus) {
    static std::map<const BrowserPlayer*, std::string> shown;
    keep(shown, player, bus, songPlayers);
}

}  // namespace

// The bus connection and the thread it is used on; the connection is made on first use
// and only ever touched there.
struct BrowserPlayer::Line {
    Line(Connect connect, Site site) : connect(std::move(connect)), web(std::move(site)), thread("browser-player") {}
    Connect connect;
    const Site web;
    WorkerExecutor thread;
    std::atomic<std::uint64_t> turn{0};          // counts the openings; a newer one ends an older one's wait
    std::unique_ptr<platform::media::Bus> bus;   // on `thread` only, as is all below
    std::optional<Song> followed;                // the song opened last
    std::vector<Song> others;                    // the songs its page plays after it
    std::string page;                            // the page it opened in, where not its own
    std::string player;                          // the bus name of the player that showed it
    std::string owner;                           // the connection that held that name then
    std::map<std::string, std::chrono::steady_clock::time_point> quiet;  // players that didn't answer, until when
    // The process the last opening started, while it runs, and the program it runs last
    // seen; the programs songs were followed in before.
    std::optional<int> launched;
    std::string launchedProgram;
    std::string entryProgram;  // what the browser's entry runs, where told
    std::set<std::string> followedIn;

    bool ready(std::string* why) {
        if (!bus) bus = connect(why);
        return bus != nullptr;
    }
    // Every player that answers, asked all at once: players that don't answer cost one
    // bound between them.
    std::vector<platform::media::Player> everyPlayer() {
        const auto now = std::chrono::steady_clock::now();
        std::vector<std::string> asked;
        for (const std::string& name : bus->players()) {
            if (auto until = quiet.find(name); until != quiet.end()) {
                if (until->second > now) continue;
                quiet.erase(until);
            }
            asked.push_back(name);
        }
        std::vector<platform::media::Player> out = bus->read_all(asked);
        for (const std::string& name : asked)
            if (std::none_of(out.begin(), out.end(), [&](const auto& p) { return p.bus_name == name; }))
                quiet[name] = std::chrono::steady_clock::now() + kQuietFor;
        return out;
    }
    // The program the started process runs, read again while it runs: a launcher (a
    // shell script, the desktop's helper) becomes the browser in the same process, and a
    // browser that finds itself running already hands the page on and ends.
    void watchLaunched() {
        if (!launched) return;
        if (auto program = platform::media::programOf(*launched))
            launchedProgram = std::move(*program);
        else
            launched.reset();  // ended: its number may soon be another's
    }
    // Whether the player's process is the browser this opening started: that process, or
    // one running its program (the browser it handed the page on to) or the program of a
    // browser a song was followed in before. A started process that ended before its
    // program was read ran what its entry runs.
    bool ofOpened(const platform::media::Player& shown) const {
        if (!shown.pid) return false;
        if (launched && static_cast<int>(*shown.pid) == *launched) return true;
        const auto program = platform::media::programOf(static_cast<pid_t>(*shown.pid));
        if (!program) return false;
        const std::string& started = launchedProgram.empty() ? entryProgram : launchedProgram;
        return (!started.empty() && *program == started) || followedIn.contains(*program);
    }
    // The song opened before, where it still plays: the tab it played in keeps playing
    // when the next opens in a tab of its own. No other player is touched.
    // So is a song the web player went on to by itself there (a page of its own songs).
    void pauseFollowed(const Song& next) {
        if (!followed || owner.empty() || followed->id == next.id) return;
        auto report = bus->read(owner);
        if (!report || report->playback_status != "Playing") return;
        if (plays(*report, *followed, web, page) || trackIn(textOf(*report, "xesam:url"), web)) bus->call(owner, "Pause");
    }
    // Waits until the one player of the browser that took the page (`opened`) that changed
    // since `before` shows `song` (and asks it to play), the deadline passes or a newer
    // opening begins; the player's name as the desktop knows it when one shows it.
    std::optional<std::string> find(const Song& song, const std::string& opening, const Opened& opened,
                                    const std::map<std::string, std::string>& before, std::uint64_t mine,
                                    std::chrono::steady_clock::time_point deadline) {
        const std::string earlier = std::exchange(player, "");
        const std::string earlierOwner = std::exchange(owner, "");
        followed = song;
        page = opening;
        launched = opened.process;
        launchedProgram = opened.program;
        entryProgram = opened.entryProgram;
        watchLaunched();
        const auto ofTheBrowser = [&](const platform::media::Player& report) {
            return opened.process ? ofOpened(report) : ofBrowser(report, opened.entry);
        };
        for (;;) {
            std::vector<platform::media::Player> found;
            for (auto& report : everyPlayer()) {
                const auto was = before.find(report.bus_name);
                // What showed the same before the page opened is another tab's, unless it
                // is the player this computer followed last.
                const bool changed = was == before.end() || was->second != shownBy(report) ||
                                     (report.bus_name == earlier && report.owner == earlierOwner);
                if (changed && !report.owner.empty() && ofTheBrowser(report) && plays(report, song, web, page))
                    found.push_back(std::move(report));
            }
            // Two that claim the song at once: neither is taken while both do. The one is
            // read again at the connection that held its name, so that what is followed is
            // what was judged.
            std::optional<platform::media::Player> held;
            if (found.size() == 1) held = bus->read(found.front().owner);
            if (held && held->pid && ofTheBrowser(*held) && plays(*held, song, web, page)) {
                // A page opened from elsewhere may wait for a press of play: asked to.
                if (held->playback_status != "Playing") bus->call(held->bus_name, "Play");
                player = found.front().bus_name;
                owner = held->bus_name;
                if (auto program = platform::media::programOf(static_cast<pid_t>(*held->pid))) followedIn.insert(*program);
                const platform::media::Player& shown = found.front();
                return shown.desktop_entry ? *shown.desktop_entry : shown.bus_name.substr(kMprisPrefix.size());
            }
            for (int step = 0; step < kWatchSteps; ++step) {
                if (turn.load() != mine || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
                std::this_thread::sleep_for(kLookAgain / kWatchSteps);
                watchLaunched();
            }
        }
    }
    std::optional<PlayerState> state() {
        if (!followed) return PlayerState::notRunning;
        std::string why;
        if (!ready(&why)) return std::nullopt;
        if (owner.empty()) return PlayerState::stopped;  // the last opening found no player
        auto report = bus->read(owner);
        if (!report) {
            // Gone from the bus: the tab or the browser closed. Still there, or the bus
            // doesn't say: it can't be seen.
            if (bus->has_owner(owner) == false) return PlayerState::stopped;
            return std::nullopt;
        }
        if (!showsOurs(*report)) return PlayerState::stopped;
        if (report->playback_status == "Playing") return PlayerState::playing;
        // A web page's sound that has run to its end is held paused there (Firefox):
        // the song is over.
        if (report->playback_status == "Paused" && atItsEnd(*report)) return PlayerState::stopped;
        if (report->playback_status == "Paused") return PlayerState::paused;
        return PlayerState::stopped;
    }
    bool pause() {
        std::string why;
        if (!followed || owner.empty() || !ready(&why)) return false;
        auto report = bus->read(owner);
        return report && report->playback_status == "Playing" && showsOurs(*report) && !bus->call(owner, "Pause");
    }
    // The followed song, or one its page plays after it.
    bool showsOurs(const platform::media::Player& report) const {
        if (plays(report, *followed, web, page)) return true;
        return std::any_of(others.begin(), others.end(), [&](const Song& s) { return plays(report, s, web, page); });
    }
    std::optional<NowPlaying> nowPlaying(const std::string& app) {
        std::string why;
        if (!followed || owner.empty() || !ready(&why)) return std::nullopt;
        auto report = bus->read(owner);
        if (!report) return std::nullopt;
        NowPlaying now;
        now.playing = report->playback_status == "Playing";
        // Chromium shows no address: the followed player is the web player's.
        const std::string url = textOf(*report, "xesam:url");
        const bool ours = url.empty() || url == page || trackIn(url, web).has_value();
        now.app = ours ? app : report->desktop_entry.value_or(report->bus_name);
        now.title = textOf(*report, "xesam:title");
        if (auto artists = report->metadata.find("xesam:artist"); artists != report->metadata.end()) {
            std::string joined;
            for (const auto& each : artists->is_array() ? *artists : platform::media::Json::array({*artists}))
                if (each.is_string()) joined += (joined.empty() ? "" : ", ") + each.get<std::string>();
            now.artist = joined;
        }
        if (auto length = report->metadata.find("mpris:length"); length != report->metadata.end() && length->is_number() &&
                                                               length->get<double>() > 0)
            now.duration = length->get<double>() / 1e6;
        if (report->position_us) now.elapsed = static_cast<double>(*report->position_us) / 1e6;
        return now;
    }
    bool command(const char* method) {
        std::string why;
        return followed && !owner.empty() && ready(&why) && !bus->call(owner, method);
    }
};

BrowserPlayer::Connect BrowserPlayer::session() {
    return [](std::string* why) { return platform::media::Bus::connect(why); };
}

BrowserPlayer::Open BrowserPlayer::inDefaultBrowser() {
    return [](const QUrl& page) -> std::optional<Opened> {
        const std::string address = page.toString(QUrl::FullyEncoded).toStdString();
        if (auto opened = platform::media::openInDefaultBrowser(address))
            return Opened(opened->entry, opened->process, opened->program, opened->entryProgram);
        // No default browser named: the desktop opens it, in a browser this can't name.
        if (QDesktopServices::openUrl(page)) return Opened(std::string());
        return std::nullopt;
    };
}

BrowserPlayer::Connect BrowserPlayer::at(std::string address) {
    return [address](std::string* why) { return platform::media::Bus::connect_to(address, why); };
}

BrowserPlayer::Site BrowserPlayer::Site::tidal(QUrl web) { return Site{"TIDAL", std::move(web), "track", "", "tidal.com"}; }

BrowserPlayer::Site BrowserPlayer::Site::apple(QUrl web, const std::string& storefront) {
    return Site{"Apple Music", std::move(web), "song", storefront + "/", "apple.com"};
}

std::string BrowserPlayer::Site::notOpened() const { return "This computer couldn't open " + service + "'s web player in the browser."; }

std::string BrowserPlayer::Site::notStarted() const {
    return service + "'s web player didn't start the song in the browser. Sign in to " + service + " there and try again.";
}

std::string BrowserPlayer::Site::cantQueue() const {
    return service + "'s web player on this computer can't take songs to come. Play it when it's next.";
}

std::string BrowserPlayer::Site::noBus() const {
    return "This computer can't follow what its browser plays, so " + service + " can't play here.";
}

BrowserPlayer::BrowserPlayer(Executor& main, Connect connect, Open open, Site site)
    : main_(main), open_(std::move(open)), line_(std::make_shared<Line>(std::move(connect), std::move(site))) {}

BrowserPlayer::BrowserPlayer(Executor& main, Connect connect, Open open, QUrl web)
    : BrowserPlayer(main, std::move(connect), std::move(open), Site::tidal(std::move(web))) {}

const BrowserPlayer::Site& BrowserPlayer::site() const { return line_->web; }

// The line's thread is stopped here, after the job it runs: a wait under way ends first
// (a newer turn ends it sooner), and its task, resumed on the main thread, finds the
// line it keeps alive.
BrowserPlayer::~BrowserPlayer() {
    ++line_->turn;
    if (busName_) followedIn(this, std::nullopt);
    if (busName_) shownBy(this, std::nullopt);
}

QUrl BrowserPlayer::address(const std::string& id) const {
    const Site& site = line_->web;
    QUrl url = site.web;
    const QString segment = QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(id)));
    QString path = url.path(QUrl::FullyEncoded);
    if (!path.endsWith('/')) path += '/';
    const QString ahead = QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(site.before), "/"));
    url.setPath(path + ahead + QString::fromStdString(site.songWord) + "/" + segment, QUrl::StrictMode);
    return url;
}

std::optional<BrowserPlayer::Song> BrowserPlayer::recorded(const QueueEntry& entry, const MusicService::Availability& here) {
    if (!here.found.contains(entry.id)) return std::nullopt;
    Song song{entry.id, entry.title, entry.artist, std::nullopt};
    if (auto record = here.songs.find(entry.id); record != here.songs.end()) {
        song.title = record->second.title;
        song.artist = record->second.artist.value_or(record->second.subtitle);
        song.seconds = record->second.duration;
    }
    return song;
}

bool BrowserPlayer::shows(const std::string& url, const std::string& id, const QUrl& web) {
    return shows(url, id, Site::tidal(web));
}

bool BrowserPlayer::shows(const std::string& url, const std::string& id, const Site& site) {
    return !id.empty() && trackIn(url, site) == id;
}

bool BrowserPlayer::plays(const platform::media::Player& player, const Song& song, const QUrl& web, const std::string& page) {
    return plays(player, song, Site::tidal(web), page);
}

bool BrowserPlayer::plays(const platform::media::Player& player, const Song& song, const Site& web, const std::string& page) {
    if (song.id.empty()) return false;
    if (const std::string url = textOf(player, "xesam:url"); !url.empty() && url != page) return shows(url, song.id, web);
    const QString title = folded(textOf(player, "xesam:title"));
    if (title.isEmpty() || title != folded(song.title)) return false;
    if (!song.artist.empty()) {
        // Artists come as a list, or joined in one text ("Band, Guest").
        const QString artist = folded(song.artist);
        bool named = false;
        if (auto artists = player.metadata.find("xesam:artist"); artists != player.metadata.end()) {
            const platform::media::Json list = artists->is_array() ? *artists : platform::media::Json::array({*artists});
            for (const auto& each : list)
                if (each.is_string() && folded(each.get<std::string>()).contains(artist)) named = true;
        }
        if (!named) return false;
    }
    if (auto length = player.metadata.find("mpris:length"); song.seconds && length != player.metadata.end() &&
                                                             length->is_number() && length->get<double>() > 0)
        return std::abs(length->get<double>() / 1e6 - *song.seconds) <= kLengthSlack;
    return true;
}

Task<std::optional<NowPlaying>> BrowserPlayer::nowPlaying(std::string app) {
    std::shared_ptr<Line> line = line_;
    co_await switchTo(line->thread);
    std::optional<NowPlaying> now = line->nowPlaying(app);
    co_await switchTo(main_);
    co_return now;
}

Task<bool> BrowserPlayer::command(std::string method) {
    std::shared_ptr<Line> line = line_;
    co_await switchTo(line->thread);
    const bool sent = line->command(method.c_str());
    co_await switchTo(main_);
    co_return sent;
}

Task<void> BrowserPlayer::wait(Executor::Duration span) {
    std::shared_ptr<Line> line = line_;
    co_await switchTo(line->thread);
    std::exception_ptr failure;
    try {
        co_await sleep(span);  // a timer of the line's thread: it goes on with other work meanwhile
    } catch (...) {
        failure = std::current_exception();
    }
    co_await switchTo(main_);
    if (failure) std::rethrow_exception(failure);
}

Task<void> BrowserPlayer::open(Song song, std::optional<QUrl> given, std::vector<Song> others) {
    std::shared_ptr<Line> line = line_;
    const std::uint64_t mine = ++line->turn;
    const QUrl page = given ? *given : address(song.id);
    // The phone waits for the whole of it, the looking at the players included.
    const auto deadline = std::chrono::steady_clock::now() + findWithin;
    co_await switchTo(line->thread);
    std::string why;
    const bool reached = line->ready(&why);
    // What every player shows before the page opens: the one that shows the song has
    // changed since.
    std::map<std::string, std::string> before;
    if (reached) {
        line->pauseFollowed(song);
        for (const auto& report : line->everyPlayer()) before[report.bus_name] = shownBy(report);
    }
    co_await switchTo(main_);
    if (!reached) throw MusicServiceError(line->web.noBus());
    const std::optional<Opened> browser = open_ ? open_(page) : std::nullopt;
    if (!browser) throw MusicServiceError(line->web.notOpened());
    co_await switchTo(line->thread);
    const std::string opening = given ? given->toString(QUrl::FullyEncoded).toStdString() : std::string();
    line->others = std::move(others);
    std::optional<std::string> shown = line->find(song, opening, *browser, before, mine, deadline);
    std::string bus = line->player;
    co_await switchTo(main_);
    if (!shown) throw MusicServiceError(line->web.notStarted());
    name_ = std::move(shown);
    busName_ = std::move(bus);
    // The tab the song plays in is not the desktop's music player.
    if (busName_) followedIn(this, busName_);
    if (busName_) shownBy(this, busName_);
}

Task<std::optional<PlayerState>> BrowserPlayer::state() {
    std::shared_ptr<Line> line = line_;
    co_await switchTo(line->thread);
    const std::optional<PlayerState> state = line->state();
    co_await switchTo(main_);
    // The song is over in that tab: it may be the desktop's music player again.
    if (state == PlayerState::stopped && busName_) followedIn(this, std::nullopt);
    co_return state;
}

Task<std::optional<PlayerState>> BrowserPlayer::seen() {
    const std::optional<PlayerState> now = co_await state();
    if (!now) throw PlayerUnseen();
    co_return now;
}

Task<bool> BrowserPlayer::pause() {
    std::shared_ptr<Line> line = line_;
    co_await switchTo(line->thread);
    const bool paused = line->pause();
    co_await switchTo(main_);
    co_return paused;
}

}  // namespace korvel::app
