// A phone's TIDAL song on this computer the whole way: the phone asks the real korveld,
// korveld hands the song to the application's player bridge, the bridge pauses the
// desktop's own music player (the real mpv, with its MPRIS plugin) and opens the song in
// the desktop's default browser (Debian's real firefox-esr, already running, as the user
// started it), where a loopback stand-in of the web player's page plays it; korveld, the
// bridge and both players share one private session bus, and Firefox plays into a
// private PipeWire. Songs a phone puts after the one that plays reach Firefox as a
// short-lived playlist's page once that song has run out. Apple Music's songs take the
// same road into Apple Music's web player, one page a song.
#include "tests/app/player/phone_music.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "app/player/music_control.h"
#include "app/support/defaults.h"
#include "app/system/live_effects.h"
#include "platform/media/mpris.h"
#include "platform/media/process_program.h"
#include "tests/app/player/firefox_desktop.h"
#include "tests/app/virtual_display.h"
#include "tests/platform/media/private_player.h"
#include "tests/platform/pipewire/private_pipewire.h"
#include "tests/support/fresh_process.h"
#include "tests/support/temp_folder.h"

using namespace korvel::app;
using namespace korvel::app::testing;
using korvel::testing::PrivatePlayer;

namespace {

struct FirefoxPhoneMusic : PhoneMusic {
    bool judgedElsewhere = false;  // this process only started the case's own
    zov::testing::TempFolder home;  // Firefox's
    std::unique_ptr<PrivatePlayer> mpv;
    AccountService pages{false};  // the web player's
    std::unique_ptr<korvel::testing::PrivatePipeWire> pw;
    std::unique_ptr<VirtualDisplay> screen;

    std::string busToJoin() const override { return mpv->bus_address(); }
    std::string webOrigin() const override { return pages.base(); }
    BrowserPlayer::Open opener() override { return BrowserPlayer::inDefaultBrowser(); }

    void SetUp() override {
        // GIO reads the desktop's folders once per process.
        judgedElsewhere = korvel::testing::ranInAFreshProcess();
        if (judgedElsewhere) return;
        ASSERT_EQ(::access(kFirefox, X_OK), 0) << kFirefox << " is missing (scripts/setup installs firefox-esr)";
        if (auto why = PrivatePlayer::missing()) GTEST_SKIP() << *why;
        // The desktop's player plays a long record of its own.
        const auto record = home.path() / "one.flac";
        PrivatePlayer::write_track(record, "One", "Other", "Elsewhere", 600);
        mpv = PrivatePlayer::start({record});
        ASSERT_TRUE(mpv) << "mpv didn't come up on a private bus";
        ASSERT_TRUE(korvel::testing::eventually([&] { return mpv->playback_status() == "Playing"; }));
        PhoneMusic::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        pw = std::make_unique<korvel::testing::PrivatePipeWire>();
        if (pw->unavailable()) GTEST_SKIP() << pw->why();
        ASSERT_TRUE(pw->ready()) << pw->why();
        screen = std::make_unique<VirtualDisplay>();
        ASSERT_FALSE(screen->display().empty()) << "Xvfb did not start";
        makeFirefoxTheDefault(home.path(), screen->display(), mpv->bus_address());
        pages.route("GET tone.wav", [wav = tone()](const ServedRequest&) { return ServedReply{200, wav, {{"Content-Type", "audio/wav"}}}; });
        // Around a phone's song the other players on the bus are paused, as the running
        // korvel sets it up, the browser's that plays TIDAL's songs aside.
        LiveEffects live = LiveEffects::system(std::chrono::seconds(5), mpv->bus_address());
        live.fakeIsUnderTest = false;  // only the test's own bus is asked
        bridge->music = MusicControl::live(live, [] { return true; });
        // The user's Firefox runs already.
        startFirefoxAsTheUserWould(home.path());
        ASSERT_TRUE(korvel::testing::eventually([&] { return namedOnBus(mpv->bus_address(), "org.mozilla.firefox."); },
                                                std::chrono::seconds(60)));
    }
    void TearDown() override {
        if (judgedElsewhere) return;
        endFirefoxesOf(home.path());
        PhoneMusic::TearDown();
    }

    // A second desktop player, playing beside mpv: korveld itself pauses the one it hears
    // as what plays before it hands a song on; the bridge pauses every one.
    std::unique_ptr<ScriptedPlayer> secondPlayer() {
        ScriptedPlayer::Options other;
        other.name = "vlc";
        other.desktopEntry = "vlc";
        other.joins = mpv->bus_address();
        auto vlc = ScriptedPlayer::start(other);
        if (vlc) vlc->show("file:///music/two.flac", "Playing", "Two", "Other");
        return vlc;
    }
    bool loggedLine(const std::string& line) {
        return main.runUntil([&] { return std::find(logged.begin(), logged.end(), line) != logged.end(); });
    }
    // What the browser's player followed for `service` says, read straight from the bus.
    std::optional<korvel::platform::media::Player> followed(const std::string& service = "tidal") {
        const auto name = services.at(service)->playerBus();
        std::string why;
        auto reader = korvel::platform::media::Bus::connect_to(mpv->bus_address(), &why);
        return name && reader ? reader->read(*name) : std::nullopt;
    }
};

// Apple Music set up too, its web player's pages served by the same stand-in.
struct FirefoxAppleMusic : FirefoxPhoneMusic {
    bool servesApple() const override { return true; }
    std::string appleWebOrigin() const override { return pages.base(); }

    // Songs 1001 "First" and 1002 "Second", each kShortSong long in the catalogue and on
    // its page; `opening` runs as Firefox asks for the first page, `firstEnded` as its
    // sound ends. Firefox offers its media keys (and so its player on the bus) only for
    // sound of a few seconds or more.
    static constexpr int kShortSong = 5;
    void serveTwoShortSongs(std::function<void()> opening, const std::string& firstEnded) {
        tidal.route("GET apple/v1/catalog/us/songs", [](const ServedRequest& r) {
            std::vector<apple::Json> found;
            for (const auto& [id, title] : {std::pair<std::string, std::string>{"1001", "First"}, {"1002", "Second"}})
                if (apple::query(r.path, "ids").find(id) != std::string::npos) {
                    apple::Json song = apple::song(id, title);
                    song["attributes"]["durationInMillis"] = kShortSong * 1000;
                    found.push_back(song);
                }
            return ServedReply::json(apple::document(found));
        });
        const auto html = std::pair<std::string, std::string>{"Content-Type", "text/html; charset=utf-8"};
        pages.route("GET short.wav", [wav = tone(kShortSong)](const ServedRequest&) { return ServedReply{200, wav, {{"Content-Type", "audio/wav"}}}; });
        pages.route("GET us/song/1001", [opening, firstEnded, html](const ServedRequest&) {
            opening();
            return ServedReply{200, songPage("First", "../../short.wav", firstEnded), {html}};
        });
        pages.route("GET us/song/1002", [html](const ServedRequest&) { return ServedReply{200, songPage("Second", "../../short.wav"), {html}}; });
    }
    // Waits until the phone reads the second playing, and Firefox shows it.
    void secondPlaysInItsTurn() {
        const json::Value second = playingUntil([](const json::Value& v) { return v["id"] == "1002" && v["playing"] == true; }, 400);
        EXPECT_EQ(second["title"], "Second") << second.dump() << "\n" << ::testing::PrintToString(logged);
        EXPECT_EQ(second["service"], "apple");
        const auto next = followed("apple");
        ASSERT_TRUE(next);
        EXPECT_EQ(next->metadata.value("xesam:url", ""), pages.base() + "us/song/1002");
        EXPECT_EQ(next->playback_status, "Playing");
    }
};

}  // namespace

TEST_F(FirefoxPhoneMusic, TheDesktopPlayerIsPausedBeforeTheSongOpensInFirefoxAndNamedOnceItKeptPlaying) {
    if (judgedElsewhere) return;
    auto vlc = secondPlayer();
    ASSERT_TRUE(vlc);
    // What both did as Firefox asked for the song's page; then mpv starts again by itself.
    std::mutex seen;
    std::vector<std::string> mpvAtOpening;
    std::vector<std::string> vlcAtOpening;
    pages.route("GET track/21", [&](const ServedRequest&) {
        {
            std::lock_guard lock(seen);
            mpvAtOpening.push_back(mpv->playback_status().value_or("gone"));
            vlcAtOpening.push_back(vlc->status().value_or("gone"));
        }
        mpv->press("Play");
        return ServedReply{200, songPage("Second"), {{"Content-Type", "text/html; charset=utf-8"}}};
    });
    EXPECT_EQ(phoneJson("POST", "/streaming/play", R"({"service":"tidal","album":"5"})"),
              korvel::json::parse(R"({"played":1})"));
    {
        std::lock_guard lock(seen);
        EXPECT_EQ(mpvAtOpening, (std::vector<std::string>{"Paused"}));
        EXPECT_EQ(vlcAtOpening, (std::vector<std::string>{"Paused"}));
    }
    EXPECT_TRUE(loggedLine("korvel: paused mpv that kept playing")) << ::testing::PrintToString(logged);
    // mpv answers the call before its own state follows: it reads as paused a moment later.
    EXPECT_TRUE(korvel::testing::eventually([&] { return mpv->playback_status() == "Paused"; }))
        << mpv->playback_status().value_or("gone");
    EXPECT_EQ(vlc->status(), "Paused");

    // The song plays in the user's Firefox, followed there, not taken for the desktop's player.
    const auto shown = followed();
    ASSERT_TRUE(shown && shown->pid) << services.at("tidal")->playerBus().value_or("nothing followed");
    EXPECT_TRUE(shown->bus_name.starts_with("org.mpris.MediaPlayer2.firefox.instance_")) << shown->bus_name;
    EXPECT_EQ(korvel::platform::media::programOf(static_cast<pid_t>(*shown->pid)), std::string(kFirefox));
    EXPECT_EQ(shown->metadata.value("xesam:url", ""), pages.base() + "track/21");
    EXPECT_EQ(shown->playback_status, "Playing");
    const json::Value now = playingUntil([](const json::Value& v) { return v["service"] == "tidal" && v["playing"] == true; });
    EXPECT_EQ(now["title"], "Second") << now.dump();
    EXPECT_EQ(now["playing"], true) << now.dump();
}

// A web player's page that plays `titles` one after another, each for its length in
// `seconds` as the page tells the browser's media keys, and goes on to the next on a
// media "next". Its sound is a longer tone looped: Firefox's media keys leave out what
// lasts only a few seconds.
std::string playlistPage(const std::vector<std::pair<std::string, int>>& songs) {
    std::string list;
    for (const auto& [title, seconds] : songs)
        list += (list.empty() ? "" : ",") + std::string("{title: '") + title + "', seconds: " + std::to_string(seconds) + "}";
    return "<!doctype html><html><head><title>Playlist</title></head><body>"
           "<audio src=\"../tone.wav\" autoplay loop></audio><script>"
           "const songs = [" + list + "]; const audio = document.querySelector('audio');"
           "let at = 0; let started = performance.now();"
           "function show() { started = performance.now(); navigator.mediaSession.metadata = new MediaMetadata("
           "{title: songs[at].title, artist: 'Band', album: 'Record'}); tell(); }"
           "function tell() { const seconds = songs[at].seconds; navigator.mediaSession.setPositionState("
           "{duration: seconds, position: Math.min((performance.now() - started) / 1000, seconds), playbackRate: 1}); }"
           "function next() { if (at + 1 < songs.length) { at += 1; show(); }"
           " else { audio.pause(); navigator.mediaSession.playbackState = 'none'; } }"
           "navigator.mediaSession.setActionHandler('nexttrack', next);"
           "setInterval(() => { if (audio.paused) return;"
           " if ((performance.now() - started) / 1000 >= songs[at].seconds) next(); else tell(); }, 100);"
           "show();</script></body></html>";
}

// A phone plays a song of 2 s and puts two after it. korveld hands the two on at once,
// and a short-lived "korvel phone" playlist is made of them through the service's
// version-2 API (JSON:API "playlists" and "relationships/items"); as the first song ends
// its page opens in Firefox, and the playlist is deleted from the account as soon as
// Firefox is seen playing it: the web player holds its songs from then on. The phone's
// pick of the playlist's next song is a media "next" to Firefox: no page is opened for it.
TEST_F(FirefoxPhoneMusic, TwoSongsAppendedPlayInOrderFromAPlaylistDeletedOnceFirefoxPlaysItAndNextReachesTheSecond) {
    if (judgedElsewhere) return;
    using Clock = std::chrono::steady_clock;
    const std::string list = kShortLived;
    const std::shared_ptr<MemoryDefaults> kept = serveShortLivedPlaylist();
    // The catalogue's lengths are the pages' own. The playlist's first song is left for
    // the jump to the next one, never played out: it is long enough that a loaded
    // machine cannot end it before the phone is seen playing it.
    tidal.route("GET v2/tracks", [](const ServedRequest& r) {
        const std::map<std::string, std::pair<std::string, std::string>> songs = {
            {"21", {"Second", "PT2S"}}, {"24", {"Third", "PT12S"}}, {"25", {"Fourth", "PT2S"}}};
        std::vector<tidal::Resource> found;
        for (const auto& id : tidal::queryValues(r.path, "filter[id]"))
            if (auto s = songs.find(id); s != songs.end())
                found.push_back(tidal::track({.id = id, .title = s->second.first, .artist = "Band", .artistId = "7",
                                              .album = tidal::Album{.id = "5", .title = "Record"}, .duration = s->second.second,
                                              .availability = std::vector<std::string>{"STREAM"}}));
        return ServedReply::json(tidal::document(found));
    });
    // Shared with the stand-in's thread and the bus watcher, which may outlive the body.
    struct Seen {
        std::mutex lock;
        std::optional<Clock::time_point> deletedAt;
        std::optional<Clock::time_point> thirdAt;  // Firefox first seen playing the playlist's first song
        std::atomic<bool> watching{true};
    };
    const auto seen = std::make_shared<Seen>();
    tidal.route("DELETE v2/playlists/" + list, [seen](const ServedRequest&) {
        std::lock_guard lock(seen->lock);
        if (!seen->deletedAt) seen->deletedAt = Clock::now();
        return ServedReply{204, "", {}};
    });
    const auto html = std::pair<std::string, std::string>{"Content-Type", "text/html; charset=utf-8"};
    pages.route("GET track/21", [html](const ServedRequest&) {
        return ServedReply{200, playlistPage({{"Second", 2}}), {html}};
    });
    pages.route("GET playlist/" + list, [html](const ServedRequest&) {
        return ServedReply{200, playlistPage({{"Third", 12}, {"Fourth", 2}}), {html}};
    });
    // When Firefox is first seen playing the playlist's first song, read from its bus.
    struct Joined {
        std::shared_ptr<Seen> seen;
        std::thread thread;
        ~Joined() {
            seen->watching = false;
            if (thread.joinable()) thread.join();
        }
    } watcher{seen, std::thread([seen, bus = mpv->bus_address()] {
                  std::string why;
                  auto reader = korvel::platform::media::Bus::connect_to(bus, &why);
                  while (reader && seen->watching) {
                      for (const auto& player : reader->read_all(reader->players()))
                          if (player.playback_status == "Playing" && player.metadata.value("xesam:title", "") == "Third") {
                              std::lock_guard lock(seen->lock);
                              if (!seen->thirdAt) seen->thirdAt = Clock::now();
                          }
                      std::this_thread::sleep_for(std::chrono::milliseconds(20));
                  }
              })};

    const std::string second = R"({"service":"tidal","id":"21","title":"Second","artist":"Band","album":null,"artwork":null,"duration":2})";
    const json::Value started = phoneJson("POST", "/streaming/queue",
                                          R"({"op":"play_now","items":[)" + second + R"(],"start":0,"context":{"kind":"songs","id":null,"title":"Second"}})");
    ASSERT_TRUE(started.contains("items")) << started.dump();
    const json::Value added = phoneJson(
        "POST", "/streaming/queue",
        R"({"op":"add","items":[{"service":"tidal","id":"24","title":"Third","artist":"Band","album":null,"artwork":null,"duration":12},)"
        R"({"service":"tidal","id":"25","title":"Fourth","artist":"Band","album":null,"artwork":null,"duration":2}]})");
    ASSERT_TRUE(added.contains("items")) << added.dump();

    // The playlist is made of the two, in order, and plays once the first song ends.
    const json::Value third = playingUntil([](const json::Value& v) { return v["id"] == "24" && v["playing"] == true; }, 400);
    EXPECT_EQ(third["title"], "Third") << third.dump() << "\n" << ::testing::PrintToString(tidal.routes()) << "\n"
                                       << ::testing::PrintToString(logged);
    EXPECT_EQ(asked("POST v2/playlists/" + list + "/relationships/items"), 1u);
    nlohmann::json items;
    for (const auto& r : tidal.requests())
        if (r.method == "POST" && r.path.rfind("v2/playlists/" + list, 0) == 0) items = r.json();
    EXPECT_EQ(items["data"], nlohmann::json::parse(R"([{"id":"24","type":"tracks"},{"id":"25","type":"tracks"}])"));
    // Deleted from the account within a second of Firefox playing it, and forgotten.
    EXPECT_TRUE(main.runUntil([&] {
        std::lock_guard lock(seen->lock);
        return seen->deletedAt.has_value();
    }));
    EXPECT_TRUE(main.runUntil([&] { return kept->texts("tidal.playlists") == std::vector<std::string>{}; }));
    {
        std::lock_guard lock(seen->lock);
        ASSERT_TRUE(seen->thirdAt && seen->deletedAt);
        const auto after = std::chrono::duration<double>(*seen->deletedAt - *seen->thirdAt).count();
        std::printf("playlist deleted %.3f s after Firefox was seen playing it\n", after);
        EXPECT_LT(after, 1.0);
    }
    const auto shown = followed();
    ASSERT_TRUE(shown) << services.at("tidal")->playerBus().value_or("nothing followed");
    EXPECT_EQ(shown->metadata.value("xesam:url", "").rfind(pages.base() + "playlist/" + list + "?play=true&n=", 0), 0u)
        << shown->metadata.value("xesam:url", "");

    // The phone picks the playlist's next song while the first plays: a media "next".
    const json::Value queue = phoneJson("GET", "/streaming/queue");
    std::optional<std::int64_t> fourth;
    for (const auto& item : queue["items"])
        if (item["id"] == "25") fourth = item["uid"].get<std::int64_t>();
    ASSERT_TRUE(fourth) << queue.dump();
    const json::Value jumped = phoneJson("POST", "/streaming/queue", R"({"op":"jump","uid":)" + std::to_string(*fourth) + "}");
    ASSERT_TRUE(jumped.contains("items")) << jumped.dump();
    const json::Value next = playingUntil([](const json::Value& v) { return v["id"] == "25" && v["playing"] == true; }, 100);
    EXPECT_EQ(next["title"], "Fourth") << next.dump() << "\n" << ::testing::PrintToString(logged);
    std::vector<std::string> opened;
    for (const std::string& route : pages.routes())
        if (route.rfind("GET track/", 0) == 0 || route.rfind("GET playlist/", 0) == 0) opened.push_back(route.substr(0, route.find('?')));
    EXPECT_EQ(opened, (std::vector<std::string>{"GET track/21", "GET playlist/" + list})) << ::testing::PrintToString(logged);
    // One playlist made in all.
    const auto routes = tidal.routes();
    EXPECT_EQ(std::count_if(routes.begin(), routes.end(), [](const std::string& r) { return r.rfind("POST v2/playlists?", 0) == 0; }), 1)
        << ::testing::PrintToString(routes);
}

// Two Apple Music songs a phone plays: the desktop's players are paused before the first
// opens in Firefox, on the web player's own page of the song in this computer's
// storefront; the web player takes no songs to come, so once the first has run out the
// second opens in its turn, and the phone reads each as it plays.
TEST_F(FirefoxAppleMusic, ASongOpensInTheWebPlayerInFirefoxWithTheDesktopPlayersPausedAndTheNextOpensAtItsEnd) {
    if (judgedElsewhere) return;
    auto vlc = secondPlayer();
    ASSERT_TRUE(vlc);
    std::mutex seen;
    std::vector<std::string> atOpening;  // mpv's and vlc's states as Firefox asked for the first page
    serveTwoShortSongs(
        [&] {
            std::lock_guard lock(seen);
            atOpening = {mpv->playback_status().value_or("gone"), vlc->status().value_or("gone")};
            mpv->press("Play");
        },
        "navigator.mediaSession.playbackState = 'none';");
    EXPECT_EQ(phoneJson("POST", "/streaming/play", R"({"service":"apple","ids":["1001","1002"]})"),
              korvel::json::parse(R"({"played":2})"));
    {
        std::lock_guard lock(seen);
        EXPECT_EQ(atOpening, (std::vector<std::string>{"Paused", "Paused"}));
    }
    EXPECT_TRUE(loggedLine("korvel: paused mpv that kept playing")) << ::testing::PrintToString(logged);
    const auto shown = followed("apple");
    ASSERT_TRUE(shown && shown->pid) << services.at("apple")->playerBus().value_or("nothing followed");
    EXPECT_EQ(korvel::platform::media::programOf(static_cast<pid_t>(*shown->pid)), std::string(kFirefox));
    EXPECT_EQ(shown->metadata.value("xesam:url", ""), pages.base() + "us/song/1001");
    // Playing is told before the song's identity is looked up (its id null meanwhile): the
    // wait is for both.
    const json::Value first = playingUntil([](const json::Value& v) {
        return v["service"] == "apple" && v["playing"] == true && !v["id"].is_null();
    });
    EXPECT_EQ(first["title"], "First") << first.dump();
    EXPECT_EQ(first["id"], "1001") << first.dump();

    // Run out, the first is followed by the second, opened in its turn.
    secondPlaysInItsTurn();
}

// As the first song ends its web player goes on to a song of its own in the same page, at
// the same address, as web players do; korveld takes that as the end of the song, the
// bridge pauses the web player's pick, and the next of the phone's songs opens in its turn.
TEST_F(FirefoxAppleMusic, ASongTheWebPlayerGoesOnToByItselfGivesWayToTheNextInItsTurn) {
    if (judgedElsewhere) return;
    serveTwoShortSongs([] {},
                       "navigator.mediaSession.metadata = new MediaMetadata({title: 'Elsewhere', artist: 'Band', album: 'Record'});"
                       "audio.src = '../../tone.wav'; audio.loop = true; audio.play();");
    EXPECT_EQ(phoneJson("POST", "/streaming/play", R"({"service":"apple","ids":["1001","1002"]})"),
              korvel::json::parse(R"({"played":2})"));
    secondPlaysInItsTurn();
}

// Where the music app would start, Apple Music's web player opens in the user's Firefox,
// once: a second launch knows the page korvel opened (it plays nothing, so it has no
// media player on the bus) and opens none.
TEST_F(FirefoxAppleMusic, TheWebPlayerOpensInFirefoxOnceWhereTheMusicAppWouldStart) {
    if (judgedElsewhere) return;
    std::atomic<int> browsed{0};
    pages.route("GET us/browse", [&](const ServedRequest&) {
        ++browsed;
        return ServedReply{200, "<!doctype html><html><head><title>Browse</title></head><body>Browse</body></html>",
                           {{"Content-Type", "text/html; charset=utf-8"}}};
    });
    effects.launchMusic();
    EXPECT_TRUE(loggedLine("korvel: opened Apple Music's web player in the browser")) << ::testing::PrintToString(logged);
    EXPECT_TRUE(main.runUntil([&] { return browsed.load() > 0; }, std::chrono::seconds(30))) << ::testing::PrintToString(pages.routes());
    effects.launchMusic();
    EXPECT_TRUE(loggedLine("korvel: Apple Music's web player was opened in the browser already")) << ::testing::PrintToString(logged);
    EXPECT_EQ(browsed.load(), 1);
}
