// The adapter program against a real player on a private session bus: what "get"
// prints, "stream" following a change, and "send" and "seek" reaching the player. Also
// how a player's report becomes a payload.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <thread>

#include "base/json.h"
#include "platform/media/payload.h"
#include "tests/platform/media/private_player.h"
#include "tests/platform/media/scripted_player.h"

namespace korvel::platform::media {
namespace {

using namespace std::chrono_literals;
using testing::PrivatePlayer;

// What one run of the adapter left: its exit status, or -1 if it did not exit by itself, and all
// it printed to standard output.
struct Ran {
    int status = -1;
    std::string out;
};

const std::string program = std::string(KORVEL_ADAPTER_DIR) + "/Frameworks/MediaRemoteAdapter.framework/korvel-media-adapter";

// The command goes through a shell. The bus address and the program's path are quoted, but args is
// not, so "send 1 name" arrives as three arguments. Only text written for a shell may be passed in
// it.
Ran adapter(const std::string& bus, const std::string& args) {
    FILE* pipe = ::popen(("DBUS_SESSION_BUS_ADDRESS='" + bus + "' '" + program + "' " + args).c_str(), "r");
    Ran ran;
    char buffer[4096];
    // Output is read to its end before the pipe is closed, so the adapter is never stopped by a
    // full pipe or by writing to a closed one.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) ran.out.append(buffer, n);
    const int status = ::pclose(pipe);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

bool eventually(const std::function<bool()>& ready) {
    for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
        if (ready()) return true;
        std::this_thread::sleep_for(50ms);
    }
    // One last try after the deadline, for a condition that came true during the final sleep.
    return ready();
}

TEST(MediaPayload, ListsAreJoinedAndMissingMembersLeftOut) {
    Player p;
    p.bus_name = "org.mpris.MediaPlayer2.vlc.instance42";
    p.playback_status = "Paused";
    // Two members are there to be dropped: the empty artist, so that the list joins to "A, B" and
    // not "A, , B", and the track number -1, which does not appear in the payload at all.
    p.metadata = Json{{"xesam:title", "T"}, {"xesam:artist", Json::array({"A", "", "B"})}, {"mpris:length", 2500000},
                      {"xesam:trackNumber", -1}, {"mpris:artUrl", "file:///x.png"}};
    p.position_us = 1000;
    const Json out = payload(p, 1'700'000'000'000'000);
    EXPECT_EQ(out["title"], "T");
    EXPECT_EQ(out["artist"], "A, B");
    EXPECT_EQ(out["durationMicros"], 2500000);
    EXPECT_FALSE(out.contains("trackNumber"));
    EXPECT_FALSE(out.contains("album"));
    EXPECT_EQ(out["playing"], false);
    EXPECT_EQ(out["elapsedTimeMicros"], 1000);
    // The time is passed in rather than read from the clock, so it can be compared exactly.
    EXPECT_EQ(out["timestampEpochMicros"], 1'700'000'000'000'000);
    // The common prefix "org.mpris.MediaPlayer2." is taken off, and the instance part stays.
    EXPECT_EQ(out["bundleIdentifier"], "vlc.instance42");
    EXPECT_EQ(art_url(p), "file:///x.png");
}

class MediaAdapter : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = PrivatePlayer::missing()) GTEST_SKIP() << *why;
        PrivatePlayer::write_track(dir / "one.flac", "Premi\u00e8re Chanson", "Some Band", "First Album", 120);
        player = PrivatePlayer::start({dir / "one.flac"});
        ASSERT_TRUE(player) << "the private bus or mpv did not come up";
    }
    // mkdtemp writes the final name into its argument, so the pattern has to be a local array and
    // not a literal. The path copies the name before the array goes away.
    std::filesystem::path dir = [] {
        char pattern[] = "/tmp/korvel-media-XXXXXX";
        return std::filesystem::path(::mkdtemp(pattern));
    }();
    std::unique_ptr<PrivatePlayer> player;
    // This body runs before the members are destroyed, so the folder is removed while the player
    // may still have the track open, which Linux permits.
    ~MediaAdapter() override { std::filesystem::remove_all(dir); }
};

TEST_F(MediaAdapter, GetSendAndSeekReachTheRealPlayer) {
    Ran got = adapter(player->bus_address(), "get");
    ASSERT_EQ(got.status, 0) << got.out;
    const json::Value payload = json::parse(got.out);
    EXPECT_EQ(payload["title"], "Premi\u00e8re Chanson");
    EXPECT_EQ(payload["artist"], "Some Band");
    EXPECT_EQ(payload["album"], "First Album");
    EXPECT_EQ(payload["playing"], true);
    EXPECT_EQ(payload["bundleIdentifier"], "mpv");
    EXPECT_TRUE(payload["processIdentifier"].is_number_integer());

    // Exit status 0 is not taken as proof: each command is confirmed by asking the player. Here 1
    // pauses, and 2 sets the paused player playing again.
    EXPECT_EQ(adapter(player->bus_address(), "send 1").status, 0);
    EXPECT_TRUE(eventually([&] { return player->playback_status() == "Paused"; }));
    EXPECT_EQ(adapter(player->bus_address(), "send 2").status, 0);
    EXPECT_TRUE(eventually([&] { return player->playback_status() == "Playing"; }));

    // The position is in microseconds, so this is 60 s into a track of 120 s. The check accepts 59
    // s and up, as a seek may land slightly early.
    EXPECT_EQ(adapter(player->bus_address(), "seek 60000000").status, 0);
    EXPECT_TRUE(eventually([&] {
        auto position = player->property("Position");
        if (!position) return false;
        // The property comes as text with its type in front, so the number begins 6 characters
        // after the start of "int64 ".
        auto at = position->rfind("int64 ");
        return at != std::string::npos && std::stoll(position->substr(at + 6)) >= 59'000'000;
    }));

    // An unknown command number, a negative position and an unknown word all give status 2, which
    // marks a wrong call; a call that is well formed but fails gives 1.
    EXPECT_EQ(adapter(player->bus_address(), "send 9").status, 2);
    EXPECT_EQ(adapter(player->bus_address(), "seek -5").status, 2);
    EXPECT_EQ(adapter(player->bus_address(), "bogus").status, 2);
}

// Players that own their names and never answer, listed before the real one: every one
// is asked at once, so the adapter still answers within its bound; a command named for
// one player reaches that one alone.
TEST_F(MediaAdapter, PlayersThatNeverAnswerCostOneBoundAndACommandReachesTheOneNamed) {
    // Keeps the ten players alive for the whole test; each would leave the bus when its object is
    // destroyed.
    std::vector<std::unique_ptr<korvel::testing::ScriptedPlayer>> hung;
    for (int i = 0; i < 10; ++i) {
        korvel::testing::ScriptedPlayer::Options options;
        options.name = "aaa.hung" + std::to_string(i);
        options.joins = player->bus_address();
        options.answers = false;
        hung.push_back(korvel::testing::ScriptedPlayer::start(options));
        ASSERT_TRUE(hung.back());
    }
    Ran got = adapter(player->bus_address(), "get");
    ASSERT_EQ(got.status, 0) << got.out;
    const json::Value payload = json::parse(got.out);
    EXPECT_EQ(payload["title"], "Premi\u00e8re Chanson");
    // The name is taken from the payload, not assumed, so the command below goes to the very
    // player that was reported.
    const std::string named = payload["busName"].get<std::string>();
    EXPECT_TRUE(named.starts_with("org.mpris.MediaPlayer2.mpv")) << named;
    EXPECT_EQ(adapter(player->bus_address(), "send 1 " + named).status, 0);
    EXPECT_TRUE(eventually([&] { return player->playback_status() == "Paused"; }));
    // Both names have no player behind them, but the first has the form of a player's name and
    // fails with 1 when nobody owns it, while the second lacks the prefix and is refused as a
    // wrong call with 2.
    EXPECT_EQ(adapter(player->bus_address(), "send 0 org.mpris.MediaPlayer2.gone").status, 1);
    EXPECT_EQ(adapter(player->bus_address(), "send 0 org.example.notaplayer").status, 2);
}

// "stream" running on a bus of its own: the lines it prints, read within a bound, and
// lines written to its standard input as korveld writes them.
class Streaming {
public:
    explicit Streaming(const std::string& bus) {
        int fds[2];
        int in[2];
        if (::pipe(fds) != 0) return;
        if (::pipe(in) != 0) return;
        // The child puts its pipe ends on standard output and input, closes the originals and
        // becomes the adapter; it exits with 127 if that fails. Each process closes the ends it
        // does not use, since a write end left open would keep the reader from ever seeing the end
        // of the stream.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 1);
            ::dup2(in[0], 0);
            ::close(fds[0]);
            ::close(fds[1]);
            ::close(in[0]);
            ::close(in[1]);
            ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
            ::execl(program.c_str(), program.c_str(), "stream", "--no-diff", "--debounce=200", "--no-artwork", "--micros",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        ::close(in[0]);
        fd_ = fds[0];
        input_ = in[1];
    }
    // The signal ends the adapter even if it ignores the closed input, and waitpid then collects
    // it so that no zombie is left. Nothing is signalled when the fork never happened, as pid_ is
    // then -1, which kill would take to mean every process.
    ~Streaming() {
        if (input_ >= 0) ::close(input_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) ::close(fd_);
    }
    // The caller supplies the newline that ends a command. A failed assertion returns only from
    // this function, so the calling test runs on.
    void tell(const std::string& line) { ASSERT_EQ(::write(input_, line.data(), line.size()), static_cast<ssize_t>(line.size())); }
    // The payloads that follow until one satisfies `shows`; whether one did.
    bool until(const std::function<bool(const json::Value&)>& shows) {
        // Payloads that do not match are consumed and lost, so successive calls see strictly later
        // ones. The 20 s apply to each line, not to the whole search.
        for (json::Value next = this->next(); next.is_object(); next = this->next())
            if (shows(next)) return true;
        return false;
    }
    // The next whole line's payload, or null when none comes within 20 s.
    json::Value next() {
        // Fixed once for the whole call, so a line that arrives in small pieces cannot stretch the
        // wait.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            // Buffered text comes first, because one read may bring several lines: after "a\nb\n"
            // this call returns the first line and the next call returns the second without
            // waiting on the pipe.
            if (auto end = buffer_.find('\n'); end != std::string::npos) {
                const std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return json::parse(line)["payload"];
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            // A timeout and a failed poll both end in null, and so does the end of the output
            // below; callers see only that no further line came.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return nullptr;
            char chunk[4096];
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n <= 0) return nullptr;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    int input_ = -1;
    std::string buffer_;
};

// korveld names the player a song is followed in: the stream reports it first while it
// plays or is paused, not a lookalike that plays and is listed first; without a name, the
// first that plays again.
TEST(MediaAdapterStream, ThePlayerKorveldFollowsIsReportedBeforeALookalikeListedFirst) {
    auto options = testing::ScriptedPlayer::browserOptions("chromium.instance3");
    auto lookalike = testing::ScriptedPlayer::start(options);
    ASSERT_TRUE(lookalike) << "the private bus or the scripted player did not come up";
    lookalike->show("https://listen.tidal.com.evil.example/track/21", "Playing", "Lookalike", "Band");
    options.name = "chromium.instance7";
    options.joins = lookalike->bus_address();
    auto followed = testing::ScriptedPlayer::start(options);
    ASSERT_TRUE(followed);
    followed->show("https://listen.tidal.com/track/5", "Playing", "Followed", "Band");
    Streaming stream(lookalike->bus_address());
    auto titled = [](const char* title) {
        // The presence of the title is checked first, since a payload with nothing playing leaves
        // it out.
        return [title](const json::Value& shown) { return shown.contains("title") && shown["title"] == title; };
    };
    ASSERT_TRUE(stream.until(titled("Lookalike"))) << "the first that plays counts while none is followed";

    stream.tell("follow org.mpris.MediaPlayer2.chromium.instance7\n");
    ASSERT_TRUE(stream.until(titled("Followed")));
    followed->setStatus("Paused");
    json::Value shown;
    // The payload is copied into shown as it is tested, so the one that ended the search can be
    // examined afterwards.
    ASSERT_TRUE(stream.until([&](const json::Value& s) { return (shown = s).contains("playing") && shown["playing"] == false; }));
    EXPECT_EQ(shown["title"], "Followed") << "a paused followed player still counts first";
    EXPECT_EQ(shown["busName"], "org.mpris.MediaPlayer2.chromium.instance7");

    // At this point the followed player is paused and the lookalike plays, so dropping the name is
    // enough to bring the lookalike back.
    stream.tell("follow\n");
    EXPECT_TRUE(stream.until(titled("Lookalike")));
}

// A player that tells one change with one signal, and nothing else on the bus after it:
// the change is printed all the same, not only once some later message wakes the
// adapter.
TEST(MediaAdapterStream, OneSignalOfAChangeIsPrinted) {
    auto player = testing::ScriptedPlayer::start(testing::ScriptedPlayer::browserOptions("chromium.instance7"));
    ASSERT_TRUE(player) << "the private bus or the scripted player did not come up";
    Streaming stream(player->bus_address());
    // The state at the start is printed unasked. It is taken off the stream here, so that the next
    // line can only be about a change.
    const json::Value first = stream.next();
    ASSERT_TRUE(first.is_object()) << "the adapter printed nothing at its start";
    EXPECT_EQ(first["playing"], false);
    EXPECT_FALSE(first.contains("title"));

    for (const char* title : {"Second", "Third"}) {
        player->show(std::string("https://listen.example/track/") + title, "Playing", title, "Band");
        // The very next line has to be the change, unlike a search with until, so a stray or
        // repeated line between the two titles would fail the test as well.
        const json::Value shown = stream.next();
        ASSERT_TRUE(shown.is_object()) << "the change to " << title << " was never printed";
        EXPECT_EQ(shown["title"], title);
        EXPECT_EQ(shown["artist"], "Band");
        EXPECT_EQ(shown["playing"], true);
    }
}

TEST(MediaAdapterAlone, WithoutABusOrAPlayerItFailsPlainly) {
    // The socket does not exist, so the connection fails; this is a failure at run time, hence 1
    // and not the 2 of a wrong call.
    EXPECT_EQ(adapter("unix:path=/nonexistent/bus", "get").status, 1);
}

}  // namespace
}  // namespace korvel::platform::media
