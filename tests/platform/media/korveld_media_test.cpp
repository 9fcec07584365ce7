// The real korveld with its real now-playing adapter, following a real player (mpv on
// a private session bus): what plays is served and announced, the play queue's view of
// the player follows it, media commands reach the player, a plugin is told what plays
// (and, bypassed, is not) and its rate ask reaches the rates thread, and the adapter's
// death is logged, shown as nothing playing, and mended.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "base/json.h"
#include "tests/platform/media/private_player.h"
#include "tests/platform/media/scripted_player.h"
#include "tests/support/proc_text.h"
#include "tests/zov/plugin_folder/scripted_module.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"
#include "tests/zov/korveld/stream_reader.h"
#include "zov/now_playing/now_playing.h"

namespace korvel::testing {
namespace {

using namespace std::chrono_literals;

// The running adapter's process: the daemon's child that runs korvel-media-adapter.
std::optional<pid_t> adapter_of(pid_t daemon) {
    // Each numeric folder in /proc is a process. The parent's id is read from its stat file first,
    // and the command line is read only for the daemon's own children, so an adapter started by
    // another daemon on the same machine is not taken.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Names with a character other than a digit, such as "self" or "meminfo", are not process
        // folders.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The second field of stat is the program's name in parentheses, and it may itself hold
        // spaces or a ")". Splitting after the last ")" keeps the fields aligned: "12 (a b) S 7
        // ..." leaves "S 7 ...", so state is "S" and parent is 7.
        const auto close = line.rfind(')');
        // A process that ended between the listing and the read leaves an empty line, which has no
        // ")" and is passed over.
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent != daemon) continue;
        const std::string args = proc_text(entry.path() / "cmdline");
        // Both texts must be in the arguments, so a run of the same program for another command,
        // such as "send", does not count.
        if (args.find("korvel-media-adapter") != std::string::npos && args.find("stream") != std::string::npos)
            return static_cast<pid_t>(std::stol(name));
    }
    return std::nullopt;
}

// Starts things in the order they depend on each other: the tracks, the private bus with its
// player, whatever a derived fixture puts in the data folder, and last the daemon pointed at that
// bus. The tests then speak to the daemon over HTTP and look at the player directly to see what a
// command did.
class KorveldMedia : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns from SetUp at once and the test body is not run, so no test sees the
        // null player and daemon.
        if (auto why = PrivatePlayer::missing()) GTEST_SKIP() << *why;
        PrivatePlayer::write_track(dir.path() / "one.flac", "Premi\u00e8re Chanson", "Some Band", "First Album", 120);
        PrivatePlayer::write_track(dir.path() / "two.flac", "Second Song", "Other Band", "Second Album", 120);
        player = PrivatePlayer::start({dir.path() / "one.flac", dir.path() / "two.flac"});
        ASSERT_TRUE(player) << "the private bus or mpv did not come up";
        // Called before the daemon exists, so that files a derived fixture writes are already
        // there when the daemon starts.
        before_start(dir.path() / "data");
        // The adapter is to find the private bus through this variable; without it the test would
        // follow whatever plays on the session of the person running it.
        daemon = DaemonProcess::start_listening(dir.path() / "data", {"--adapter", KORVEL_ADAPTER_DIR},
                                                {{"DBUS_SESSION_BUS_ADDRESS", player->bus_address()}});
        ASSERT_TRUE(daemon);
    }
    std::optional<HttpResponse> call(const std::string& method, const std::string& target, const std::string& body = {}) {
        // Every call opens a connection of its own, so no request depends on the state an earlier
        // one left. A call without a body sends no Content-Type either.
        HttpConnection connection(daemon->port());
        if (body.empty()) return connection.exchange(method, target);
        return connection.exchange(method, target, {{"Content-Type", "application/json"}}, body);
    }
    virtual void before_start(const std::filesystem::path&) {}
    json::Value get(const std::string& target) {
        // No answer, or a status other than 200, gives a default value instead of a failure, so a
        // poll inside eventually simply tries again.
        auto reply = call("GET", target);
        return reply && reply->status == 200 ? json::parse(reply->body) : json::Value();
    }
    json::Value now_playing() { return get("/now-playing"); }

    // Members are destroyed in reverse order: the daemon stops first, then the player and its bus,
    // and the folder they both use goes last.
    TempFolder dir;
    std::unique_ptr<PrivatePlayer> player;
    std::unique_ptr<DaemonProcess> daemon;
};

TEST_F(KorveldMedia, WhatPlaysIsServedAndTheTransportReachesThePlayer) {
    // Opened before the first poll, so that the event checked further down has a listener while
    // the test waits for the track.
    StreamReader events(daemon->port(), "/events");
    ASSERT_TRUE(events.connected());
    ASSERT_TRUE(eventually([&] { return now_playing()["title"] == "Premi\u00e8re Chanson"; })) << daemon->stderr_text();
    json::Value playing = now_playing();
    EXPECT_EQ(playing["artist"], "Some Band");
    EXPECT_EQ(playing["album"], "First Album");
    EXPECT_EQ(playing["available"], true);
    EXPECT_EQ(playing["app"], "mpv");
    // The identity is the name in lower case behind a "name:" prefix, with the accented letter
    // kept: "Some Band" becomes "name:some band".
    EXPECT_EQ(playing["identity"]["track_name"], "name:premi\u00e8re chanson");
    EXPECT_EQ(playing["identity"]["artist"], "name:some band");
    EXPECT_TRUE(events.wait_for("Premi\u00e8re Chanson"));

    auto paused = call("POST", "/media", R"({"command":"pause"})");
    ASSERT_TRUE(paused);
    EXPECT_EQ(paused->status, 200) << paused->body;
    EXPECT_EQ(paused->body, "{}");
    // An answer of 200 does not show that the player acted, so the player itself is asked. The
    // daemon's view is polled separately, because it changes only once the player's report has
    // come back through the adapter.
    EXPECT_TRUE(eventually([&] { return player->playback_status() == "Paused"; }));
    EXPECT_TRUE(eventually([&] { return now_playing()["playing"] == false; }));

    // A position in the text received so far. Waiting from here means events about the first track
    // cannot satisfy the check for the second.
    const std::size_t before = events.received().size();
    auto next = call("POST", "/media", R"({"command":"next"})");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200) << next->body;
    // The text matched includes the start of the data, so it also fixes "album" as the first
    // member of the object. The title is then read without polling: what /now-playing serves must
    // already be new when the event goes out.
    EXPECT_TRUE(events.wait_for("event: now_playing\ndata: {\"album\":\"Second Album\"", before)) << events.received().substr(before);
    EXPECT_EQ(now_playing()["title"], "Second Song");

    struct Refused {
        const char* body;
        int status;
        const char* error;
    };
    // The first body is well formed but names no known command, so its error is given in full. The
    // others fail on an extra member, a missing member and text that is not JSON; for these only
    // the common beginning is compared, as the rest of the message depends on the fault.
    const Refused refused[] = {
        {R"({"command":"stop"})", 400, "unknown media command \"stop\""},
        {R"({"command":"play","extra":1})", 400, "invalid JSON: "},
        {R"({})", 400, "invalid JSON: "},
        {R"(not json)", 400, "invalid JSON: "},
    };
    for (const Refused& r : refused) {
        auto reply = call("POST", "/media", r.body);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, r.status) << r.body;
        EXPECT_NE(json::parse(reply->body)["error"].get<std::string>().find(r.error), std::string::npos) << reply->body;
    }
}

TEST_F(KorveldMedia, ThePlayQueuesViewOfThePlayerFollowsIt) {
    StreamReader events(daemon->port(), "/events");
    ASSERT_TRUE(events.connected());
    // The queue's view is filled separately from /now-playing, so it gets a poll of its own before
    // its members are compared.
    ASSERT_TRUE(eventually([&] { return get("/playing")["title"] == "Premi\u00e8re Chanson"; })) << daemon->stderr_text();
    json::Value playing = get("/playing");
    EXPECT_EQ(playing["available"], true);
    EXPECT_EQ(playing["playing"], true);
    EXPECT_EQ(playing["artist"], "Some Band");
    EXPECT_EQ(playing["album"], "First Album");
    EXPECT_EQ(playing["app"], "mpv");
    EXPECT_TRUE(playing["service"].is_null()) << "not a streaming service's player";
    EXPECT_TRUE(playing["queue_uid"].is_null()) << "nothing of the queue plays";
    EXPECT_TRUE(events.wait_for("event: playing\ndata: ")) << events.received();

    // The value is dereferenced without a check, so a lost connection here would end the test
    // program rather than fail one line.
    ASSERT_EQ(call("POST", "/media", R"({"command":"pause"})")->status, 200);
    EXPECT_TRUE(eventually([&] { return get("/playing")["playing"] == false; }));
    const std::size_t before = events.received().size();
    ASSERT_EQ(call("POST", "/media", R"({"command":"next"})")->status, 200);
    EXPECT_TRUE(eventually([&] { return get("/playing")["title"] == "Second Song"; }));
    EXPECT_EQ(get("/playing")["artist"], "Other Band");
    // The pause's own event may still come in after `before`: wait for the one of the next song.
    EXPECT_TRUE(events.wait_for("event: playing\ndata: ", before)) << events.received().substr(before);
    // The event above may be the late one of the pause, which still names the first track. The
    // title, looked for from the same position, is what shows that the change of track was
    // announced.
    EXPECT_TRUE(events.wait_for("Second Song", before)) << events.received().substr(before);
}

// With a downloaded plugin that writes down what it hears and asks for 96 kHz whenever
// it is told what plays.
class KorveldMediaPlugin : public KorveldMedia {
protected:
    // Lays out an installed plugin as the daemon expects to find it: the module in the plugins
    // folder and a record of it in installed.json. The checksum is computed from the module being
    // copied, so the record stays true when the module is rebuilt.
    void before_start(const std::filesystem::path& data) override {
        const auto folder = data / "plugins";
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(kScriptedModule, folder / "scripted.dylib");
        write_file(folder / "installed.json",
                   json::write(json::Value::array({{{"id", "scripted"}, {"version", "1.0"}, {"sha256", sha256sum(kScriptedModule)}}})));
    }
    // True only for an answer of 200; a lost connection counts as a failure too.
    bool bypass(bool on) {
        auto reply = call("POST", "/plugins/scripted/bypass", on ? R"({"bypass":true})" : R"({"bypass":false})");
        return reply && reply->status == 200;
    }
    // The "now_playing" messages the plugin heard, one a line.
    std::string heard() {
        // A log that does not exist cannot be opened, so the loop reads nothing and the result is
        // empty. The test relies on this after it removes the file.
        std::ifstream in(log_);
        std::string out, line;
        while (std::getline(in, line))
            if (line.find("\"type\":\"now_playing\"") != std::string::npos) out += line + "\n";
        return out;
    }
    // The initializer uses dir, which belongs to the base class and is therefore already
    // constructed.
    std::filesystem::path log_ = dir.path() / "heard.log";
};

TEST_F(KorveldMediaPlugin, APluginIsToldWhatPlaysUnlessBypassedAndItsRateAskReachesTheRatesThread) {
    ASSERT_TRUE(eventually([&] { return now_playing()["title"] == "Premi\u00e8re Chanson"; })) << daemon->stderr_text();
    // The settings script the plugin: where to write what it hears, and the reply to give to each
    // "now_playing" message, here a single action that asks for 96000 Hz.
    json::Value settings{{"log", log_.string()},
                         {"replies", {{"now_playing", {{"actions", json::Value::array({{{"type", "set_sample_rate"}, {"rate", 96000}}})}}}}}};
    auto configured = call("POST", "/plugins/scripted", json::write(settings));
    ASSERT_TRUE(configured);
    ASSERT_EQ(configured->status, 200) << configured->body;

    // Switching a bypass off tells the plugin at once what plays.
    ASSERT_TRUE(bypass(true));
    // The file is removed while the bypass is on, so whatever it holds afterwards was heard
    // because the bypass ended. Without this the title could be left over from the time before.
    std::filesystem::remove(log_);
    ASSERT_TRUE(bypass(false));
    // Read without polling: the plugin must have been told by the time the bypass request is
    // answered.
    EXPECT_NE(heard().find("Premi\u00e8re Chanson"), std::string::npos) << heard();
    // The match stops after "for the " because the words that follow depend on the machine. It is
    // polled because the ask is handled on another thread, after the request has been answered.
    EXPECT_TRUE(eventually([&] {
        return daemon->stderr_text().find("zov: scripted asks 96000 Hz (idle None, pause None) for the ") != std::string::npos;
    })) << daemon->stderr_text();
    EXPECT_TRUE(eventually([&] { return daemon->stderr_text().find("zov: setting 96000 Hz, as asked") != std::string::npos; }))
        << daemon->stderr_text();

    // Bypassed, it hears nothing of the next track; it is told once the bypass ends.
    ASSERT_TRUE(bypass(true));
    StreamReader events(daemon->port(), "/events");
    ASSERT_TRUE(events.connected());
    ASSERT_EQ(call("POST", "/media", R"({"command":"next"})")->status, 200);
    // An absence proves something only once the change has passed through the daemon. Both the
    // event and the served title are awaited first; otherwise the log could lack the second song
    // merely because the test looked too early.
    ASSERT_TRUE(events.wait_for("\"title\":\"Second Song\"")) << events.received();
    ASSERT_TRUE(eventually([&] { return now_playing()["title"] == "Second Song"; }));
    EXPECT_EQ(heard().find("Second Song"), std::string::npos) << heard();
    ASSERT_TRUE(bypass(false));
    EXPECT_NE(heard().find("Second Song"), std::string::npos) << heard();
}

TEST_F(KorveldMedia, AKilledAdapterIsLoggedShownAsNothingAndStartedAgain) {
    ASSERT_TRUE(eventually([&] { return now_playing()["title"] == "Premi\u00e8re Chanson"; })) << daemon->stderr_text();
    StreamReader events(daemon->port(), "/events");
    // The first event must have arrived before the position is taken, so that what is matched
    // later follows the kill.
    ASSERT_TRUE(events.wait_for("event: now_playing"));
    const std::size_t before = events.received().size();
    auto adapter = adapter_of(daemon->pid());
    ASSERT_TRUE(adapter);
    // SIGKILL cannot be caught, so the adapter has no chance to report its own end; the daemon has
    // to notice it from the outside.
    ASSERT_EQ(::kill(*adapter, SIGKILL), 0);

    EXPECT_TRUE(eventually([&] {
        return daemon->stderr_text().find("zov: now playing adapter exited: signal: 9 (SIGKILL)") != std::string::npos;
    })) << daemon->stderr_text();
    // Meanwhile nothing is available, as announced; then the new adapter reports again.
    EXPECT_TRUE(events.wait_for("\"available\":false", before)) << events.received().substr(before);
    // The search for the title begins at the announcement that nothing is available. This proves
    // the order, down first and then back, which two searches from the same position would not.
    const std::size_t down = events.received().find("\"available\":false", before);
    EXPECT_TRUE(events.wait_for("Premi\u00e8re Chanson", down));
    EXPECT_TRUE(eventually([&] { return now_playing()["available"] == true; }));
    auto again = adapter_of(daemon->pid());
    ASSERT_TRUE(again);
    // A different process id shows that a new adapter runs, not that the old one survived.
    EXPECT_NE(*again, *adapter);
}

// The folder has the layout of an adapter, but write permission for others on its top folder is
// enough for a refusal. The daemon still starts and serves, and only the media commands are
// unavailable.
TEST(KorveldAdapterFolder, AnAdapterOthersMayWriteIsRefused) {
    TempFolder dir;
    const auto folder = dir.path() / "adapter";
    std::filesystem::create_directories(folder / "Resources");
    std::filesystem::create_directories(folder / "Frameworks/MediaRemoteAdapter.framework");
    std::ofstream(folder / "Resources/mediaremote-adapter.pl") << "exit 0;\n";
    std::filesystem::permissions(folder, std::filesystem::perms::others_write, std::filesystem::perm_options::add);
    auto daemon = DaemonProcess::start_listening(dir.path() / "data", {"--adapter", folder.string()});
    ASSERT_TRUE(daemon);
    EXPECT_TRUE(eventually([&] {
        // The message holds the resolved path, so the expected text is made canonical too; the two
        // would differ where the temporary folder lies behind a symbolic link.
        return daemon->stderr_text().find("zov: now playing unavailable: " + std::filesystem::canonical(folder).string() +
                                          " is writable by others") != std::string::npos;
    })) << daemon->stderr_text();
    HttpConnection connection(daemon->port());
    auto reply = connection.exchange("POST", "/media", {{"Content-Type", "application/json"}}, R"({"command":"next"})");
    ASSERT_TRUE(reply);
    // With no adapter to carry it out, a valid command is answered 503, unlike the 400 given to a
    // malformed one.
    EXPECT_EQ(reply->status, 503);
}

// Without a session bus the real adapter cannot start: korveld keeps starting it again
// at its pace, and says why once, not at every start. The adapter folder here runs the
// real adapter through a wrapper that counts its starts.
TEST(KorveldWithoutASessionBus, TheAdapterIsStartedAgainAndItsFailureToldOnce) {
    TempFolder dir;
    const auto folder = dir.path() / "adapter";
    const auto framework = folder / "Frameworks/MediaRemoteAdapter.framework";
    std::filesystem::create_directories(folder / "Resources");
    std::filesystem::create_directories(framework);
    std::filesystem::copy_file(std::filesystem::path(KORVEL_ADAPTER_DIR) / "Resources/mediaremote-adapter.pl",
                               folder / "Resources/mediaremote-adapter.pl");
    const auto starts = dir.path() / "starts";
    // The wrapper appends its arguments as one line and then replaces itself with the real
    // adapter. Because of the exec, the exit status the daemon sees is the adapter's own. The
    // temporary stream closes at the end of the statement, so the script is complete before it is
    // made executable and run.
    std::ofstream(framework / "korvel-media-adapter")
        << "#!/bin/sh\necho \"$*\" >> '" << starts.string() << "'\nexec '" << KORVEL_ADAPTER_DIR
        << "/Frameworks/MediaRemoteAdapter.framework/korvel-media-adapter' \"$@\"\n";
    std::filesystem::permissions(framework / "korvel-media-adapter", std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);

    // Both variables are removed, not just the address: without an address, a bus library may look
    // for the socket "bus" in the runtime folder and find the real session.
    auto daemon = DaemonProcess::start_listening(dir.path() / "data", {"--adapter", folder.string()},
                                                 {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"XDG_RUNTIME_DIR", std::nullopt}});
    ASSERT_TRUE(daemon);
    // The third start comes after the second run ended, 1 s and 2 s after the failures.
    auto started = [&] {
        // The wrapper writes one line per start, so the number of newlines is the number of
        // starts.
        const std::string text = zov::testing::read_bytes(starts);
        return std::count(text.begin(), text.end(), '\n');
    };
    // Three starts mean that at least two runs have failed, so the second failure had its chance
    // to be logged. After one start alone, the counts of 1 below would prove nothing about
    // repeats.
    ASSERT_TRUE(eventually([&] { return started() >= 3; })) << daemon->stderr_text();
    // The text is taken once, so that all the counts refer to the same moment while the daemon
    // goes on restarting the adapter.
    const std::string log = daemon->stderr_text();
    auto count = [&](const std::string& text) {
        std::size_t n = 0;
        // The search goes on one character after each match, and n ends as the number of places
        // where the text begins.
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("korvel-media-adapter: no session bus"), 1u) << log;
    EXPECT_EQ(count("zov: now playing adapter exited: exit status: 1"), 1u) << log;
    EXPECT_EQ(count("the same failure is not logged again"), 1u) << log;
    EXPECT_EQ(count(std::string(zov::now_playing::kNoFormatsText)), 1u) << log;
    EXPECT_EQ(count("log stream"), 0u) << log;
    HttpConnection connection(daemon->port());
    auto reply = connection.exchange("GET", "/now-playing");
    ASSERT_TRUE(reply);
    EXPECT_EQ(json::parse(reply->body)["available"], false);
}

TEST(KorveldWithAHostilePlayer, MetadataOfAMebibyteIsCutBeforeNowPlayingServesIt) {
    // A player whose title and artist are 1 MiB each, laced with control characters and a
    // character split at the cut.
    ScriptedPlayer::Options options;
    options.trackList = false;
    options.name = options.desktopEntry = "hostile";
    auto player = ScriptedPlayer::start(options);
    ASSERT_TRUE(player);
    // The start is 10 bytes, and each step adds one two-byte character, so the loop ends at
    // exactly 1048576 bytes. Title and artist get the same text, which is why their lengths can be
    // compared at the end.
    std::string huge = "Loud\x1b[2J\r\n";
    while (huge.size() < (1u << 20)) huge += "\xc3\xa9";
    player->show("file:///music/x.flac", "Playing", huge, huge);
    TempFolder dir;
    auto daemon = DaemonProcess::start_listening(dir.path() / "data", {"--adapter", KORVEL_ADAPTER_DIR},
                                                 {{"DBUS_SESSION_BUS_ADDRESS", player->bus_address()}});
    ASSERT_TRUE(daemon);
    // Declared outside the poll, so the answer that satisfied it is the very one examined below.
    std::optional<HttpResponse> reply;
    ASSERT_TRUE(eventually([&] {
        reply = HttpConnection(daemon->port()).exchange("GET", "/now-playing");
        return reply && reply->status == 200 && json::parse(reply->body)["playing"] == true;
    })) << daemon->stderr_text();
    // The two fields came in at 2 MiB together; an answer under 32 KiB shows that both were cut,
    // along with any copies made of them.
    EXPECT_LT(reply->body.size(), 32u * 1024) << reply->body.size();
    const json::Value now = json::parse(reply->body);
    const std::string title = now["title"].get<std::string>();
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    // Each control character becomes one space: the escape gives the one before "[2J", and the
    // carriage return and newline give the two after it.
    EXPECT_EQ(title.rfind("Loud [2J  \xc3\xa9", 0), 0u) << title.substr(0, 40);
    EXPECT_LE(title.size(), 4096u);
    EXPECT_EQ(title.find_first_of("\x1b\r\n"), std::string::npos);
    // The repeated character is the bytes c3 a9. A cut through its middle would leave c3 at the
    // end.
    EXPECT_EQ(static_cast<unsigned char>(title.back()), 0xa9);  // whole characters only
    EXPECT_EQ(now["artist"].get<std::string>().size(), title.size());
}

// A lookalike of the browser's player plays and is listed first; once the application
// says which player the phone's song is followed in, what plays names that one, and
// korveld's commands reach it.
TEST(KorveldWithALookalikePlayer, WhatPlaysNamesTheFollowedPlayerAndACommandReachesIt) {
    auto options = ScriptedPlayer::browserOptions("chromium.instance3");
    auto lookalike = ScriptedPlayer::start(options);
    ASSERT_TRUE(lookalike);
    // The host merely begins with the service's host name and in fact belongs to another domain,
    // so a check of the prefix alone would mistake it for the service.
    lookalike->show("https://listen.tidal.com.evil.example/track/21", "Playing", "Lookalike", "Band");
    options.name = "chromium.instance7";
    // The second player joins the bus the first one started, so one adapter sees both.
    options.joins = lookalike->bus_address();
    auto followed = ScriptedPlayer::start(options);
    ASSERT_TRUE(followed);
    followed->show("https://listen.tidal.com/track/5", "Playing", "Followed", "Band");
    TempFolder dir;
    auto daemon = DaemonProcess::start_listening(dir.path() / "data", {"--adapter", KORVEL_ADAPTER_DIR},
                                                 {{"DBUS_SESSION_BUS_ADDRESS", lookalike->bus_address()}});
    ASSERT_TRUE(daemon);
    // Any failure, or a title that is missing or not a string, gives an empty string, so a poll
    // carries on instead of throwing.
    auto title = [&] {
        auto reply = HttpConnection(daemon->port()).exchange("GET", "/now-playing");
        if (!reply || reply->status != 200) return std::string();
        const json::Value now = json::parse(reply->body);
        return now.contains("title") && now["title"].is_string() ? now["title"].get<std::string>() : std::string();
    };
    // Establishes that the lookalike is what counts before the application speaks. Otherwise the
    // later "Followed" could have been the answer from the start.
    ASSERT_TRUE(eventually([&] { return title() == "Lookalike"; })) << daemon->stderr_text();
    // The player is named by its full bus name, which is what tells the two apart, as both come
    // from the same browser options.
    auto reply = HttpConnection(daemon->port())
                     .exchange("POST", "/streaming/player/state", {{"Content-Type", "application/json"}},
                               R"({"service":"tidal","state":"playing","player":"org.mpris.MediaPlayer2.chromium.instance7"})");
    ASSERT_TRUE(reply && reply->status == 200) << (reply ? reply->body : "no answer");
    EXPECT_TRUE(eventually([&] { return title() == "Followed"; })) << title();
    reply = HttpConnection(daemon->port()).exchange("POST", "/media", {{"Content-Type", "application/json"}}, R"({"command":"pause"})");
    ASSERT_TRUE(reply && reply->status == 200) << (reply ? reply->body : "no answer");
    EXPECT_TRUE(eventually([&] { return followed->status() == "Paused"; }));
    // Checked only after the followed player has paused, so the command has already taken effect
    // when the other is seen to be untouched.
    EXPECT_EQ(lookalike->status(), "Playing");
}

}  // namespace
}  // namespace korvel::testing
