// The now-playing service on a real adapter (a perl script that plays its part) and a
// manual clock: reports merged and announced, the adapter's supervision and restart
// pace, garbage lines, the audio-log reader, artwork and media commands.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/json.h"
#include "tests/zov/now_playing/fake_adapter.h"
#include "zov/now_playing/now_playing.h"

namespace zov::now_playing {
namespace {
namespace now_playing_test {

using namespace std::chrono_literals;
using testing::FakeAdapter;

// Time moves only when the service sleeps or a test moves it. Only the pauses of the
// test's own thread are recorded (artwork fetches pause on threads of their own).
struct ManualClock {
    // Guards the times and the recorded pauses, because artwork fetches read and move this clock
    // from their own threads.
    std::mutex mutex;
    Instant now = Instant{} + 1000s;
    // Unix time in seconds. It starts at the very moment kSong names (1700000000000000
    // microseconds), so that song's position of 1 s is measured just as the clock starts.
    double wall = 1'700'000'000;
    std::vector<std::chrono::milliseconds> sleeps;
    // Runs after each recorded pause; a test uses it to change the adapter's part between two runs
    // or to end the supervisor.
    std::function<void()> after_sleep;
    // The thread that builds the fixture also runs the test body, so a supervise() called straight
    // from a test has its pauses recorded.
    const std::thread::id owner = std::this_thread::get_id();

    // The three functions keep a pointer to this object, so it must stay in place for as long as
    // anything holds the clock.
    Clock clock() {
        return Clock{
            [this] {
                std::lock_guard lock(mutex);
                return now;
            },
            [this](std::chrono::milliseconds pause) {
                const bool own = std::this_thread::get_id() == owner;
                {
                    std::lock_guard lock(mutex);
                    // A pause on another thread still moves the time below but leaves no record,
                    // so the expected lists of pauses stay exact while artwork is being fetched.
                    if (own) sleeps.push_back(pause);
                    now += pause;
                    wall += std::chrono::duration<double>(pause).count();
                }
                // Called once the lock is released: the mutex is not recursive, so a hook that
                // calls advance() under it would lock it twice.
                if (own && after_sleep) after_sleep();
            },
            [this] {
                std::lock_guard lock(mutex);
                return wall;
            },
        };
    }
    // Moves both times together without recording a pause or running after_sleep, so a test can
    // let time pass in the middle of a run.
    void advance(std::chrono::nanoseconds by) {
        std::lock_guard lock(mutex);
        now += by;
        wall += std::chrono::duration<double>(by).count();
    }
};

// Waits in real time, since it watches other threads and processes that do not follow the manual
// clock. It looks every 10 ms for up to 20 s.
bool eventually(const std::function<bool()>& ready) {
    for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
        if (ready()) return true;
        std::this_thread::sleep_for(10ms);
    }
    // One last look, for a condition that came true during the final 10 ms pause.
    return ready();
}

// The payload must be JSON on a single line, because the line feed added here is what ends the
// message.
std::string data_line(const std::string& payload) { return R"({"type":"data","payload":)" + payload + "}\n"; }

constexpr const char* kSong =
    R"({"title":"Song","artist":"Band","album":"Album","playing":true,"bundleIdentifier":"org.mpris.MediaPlayer2.mpv","elapsedTimeMicros":1000000,"timestampEpochMicros":1700000000000000})";

// Members are destroyed in reverse order, so the service pointer goes before the clock and the
// adapter folder it works with. Keep those two declared ahead of it.
class NowPlayingTest : public ::testing::Test {
protected:
    FakeAdapter fake;
    ManualClock manual;
    std::shared_ptr<NowPlaying> service;
    std::mutex told_mutex;
    std::vector<State> told;
    // Takes a lock because a change may be announced from an artwork thread while the test reads
    // the list.
    OnChange on_change = [this](const State& s) {
        std::lock_guard lock(told_mutex);
        told.push_back(s);
    };

    void SetUp() override {
        std::string why;
        auto adapter = Adapter::bundled(fake.root(), &why);
        ASSERT_TRUE(adapter) << why;
        // Limits how long a call to the adapter may take, in real time; a hung script would
        // otherwise hold a test for its 1000 s sleep.
        adapter->timeout = 2s;
        service = NowPlaying::make(adapter, manual.clock());
        // No process counts as playing audio, so the results do not depend on what the machine
        // running the tests plays.
        service->outputs_audio = [](std::int32_t) { return false; };
        service->set_format_log([](const std::string&) {});
    }
    // Artwork fetches started by the tests hold the service and its clock: they end
    // once their track is gone, and the clock must outlive them.
    void TearDown() override {
        // GoogleTest runs TearDown also after a failed assertion in SetUp, when no service was
        // made yet.
        if (!service) return;
        service->update(State{}, {});
        // A count of one means that only the fixture still holds the service: no thread is left
        // that could touch the clock or the list of changes.
        EXPECT_TRUE(eventually([&] { return service.use_count() == 1; }));
    }
    // Stops the supervisor after `runs` pauses.
    void stop_after(std::size_t runs) {
        // The count is of pauses since `sleeps` was last cleared, so a test that supervises a
        // second time must clear the list and reset `stopping` first; otherwise the service stops
        // too early. The list is read without the lock because only this thread adds to it.
        manual.after_sleep = [this, runs] {
            if (manual.sleeps.size() >= runs) service->stopping = true;
        };
    }
    // Returns a copy, so the caller can go through it while further changes are added.
    std::vector<State> changes() {
        std::lock_guard lock(told_mutex);
        return told;
    }
};

TEST_F(NowPlayingTest, AdapterFoldersThatOthersMayWriteAreRefused) {
    EXPECT_EQ(service->adapter->program, "/usr/bin/perl");
    // The adapter holds resolved paths, so the expected ones are made canonical too; a temporary
    // folder reached through a symbolic link would differ otherwise.
    EXPECT_EQ(service->adapter->args,
              (std::vector<std::string>{std::filesystem::canonical(fake.script()).string(),
                                        std::filesystem::canonical(fake.framework()).string()}));
    for (auto path : {fake.script(), fake.framework(), fake.root() / "Resources", fake.framework() / "calls.txt"}) {
        // Nothing has called the script yet, so the file must be made here for stat() to find it.
        // It stands for any file inside the framework, not only the framework's own folder.
        FakeAdapter::write(fake.framework() / "calls.txt", "");
        struct stat st{};
        // The mode is kept to be put back at the end of the round; a path left writable would make
        // the following rounds fail for the wrong reason.
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        ::chmod(path.c_str(), st.st_mode | S_IWOTH);
        std::string why;
        EXPECT_FALSE(Adapter::bundled(fake.root(), &why)) << path;
        EXPECT_NE(why.find("is writable by others"), std::string::npos) << why;
        ::chmod(path.c_str(), st.st_mode);
    }
    // With every mode restored the same folder is accepted, which ties the refusals above to the
    // write permission alone.
    EXPECT_TRUE(Adapter::bundled(fake.root()));
    std::filesystem::remove(fake.script());
    EXPECT_FALSE(Adapter::bundled(fake.root()));
    EXPECT_FALSE(Adapter::bundled(fake.root() / "missing"));
}

TEST_F(NowPlayingTest, AnAdapterThatKeepsFailingIsRestartedAtAGrowingPaceAndReadsEmptyMeanwhile) {
    fake.stream(data_line(kSong));
    fake.exit_with(3);
    stop_after(8);
    ::testing::internal::CaptureStderr();
    service->supervise(NowPlaying::Supervised::adapter, on_change, {});
    const std::string log = ::testing::internal::GetCapturedStderr();

    // The pause doubles after each short run and is capped: 32 s would become 64 s, so it is 60 s
    // from there on.
    std::vector<std::chrono::milliseconds> want = {1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s};
    EXPECT_EQ(manual.sleeps, want);
    EXPECT_NE(log.find("zov: now playing adapter exited: exit status: 3"), std::string::npos) << log;
    // Only the first call is compared, because the song also starts artwork fetches, whose "get"
    // calls may land in the same record in any order.
    EXPECT_EQ(fake.calls().find("stream --no-diff --debounce=200 --no-artwork --micros\n"), 0u) << fake.calls();
    // Each run: the song, then the unavailable state once the adapter ended.
    auto seen = changes();
    // Eight runs with two announcements each.
    ASSERT_EQ(seen.size(), 16u);
    for (std::size_t i = 0; i < seen.size(); i += 2) {
        EXPECT_EQ(seen[i].title, "Song");
        EXPECT_FALSE(seen[i + 1].available);
        // The whole state is compared, so nothing of the song, such as its artist or position, may
        // remain once the adapter has ended.
        EXPECT_EQ(seen[i + 1], State{});
    }
    EXPECT_FALSE(service->state().available);
    EXPECT_EQ(service->adapter_pid.load(), 0);
}

// The line feed at the end of the text adds no empty last line, so the result can be compared with
// a plain list.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// An adapter that cannot start (no session bus) is retried at the same pace, but what
// it says is logged once for each run of equal failures: a different failure is told,
// and so is the end of the run once the adapter answers.
TEST_F(NowPlayingTest, AnAdapterFailingTheSameWayIsLoggedOncePerRunOfFailures) {
    const std::string no_bus = "korvel-media-adapter: no session bus: No medium found";
    struct Run {
        const char* stream;
        const char* errors;
        int exit;
    };
    const std::vector<Run> runs = {
        {"", "korvel-media-adapter: no session bus: No medium found\n", 1},
        {"", "korvel-media-adapter: no session bus: No medium found\n", 1},
        {"", "korvel-media-adapter: no session bus: No medium found\n", 2},
        {R"({"type":"data","payload":{}})" "\n", "", 0},  // no title: no artwork fetch
        {"", "korvel-media-adapter: no session bus: No medium found\n", 1},
        {"", "korvel-media-adapter: no session bus: No medium found\n", 1},
    };
    auto play = [&](const Run& run) {
        fake.stream(run.stream);
        fake.errors(run.errors);
        fake.exit_with(run.exit);
    };
    // The first part is set before the supervisor starts. Afterwards the number of pauses is the
    // index of the next run: after one pause runs[1] is played, and after six the service stops.
    play(runs[0]);
    manual.after_sleep = [&] {
        if (manual.sleeps.size() < runs.size()) play(runs[manual.sleeps.size()]);
        else service->stopping = true;
    };
    ::testing::internal::CaptureStderr();
    service->supervise(NowPlaying::Supervised::adapter, on_change, {});
    const std::string log = ::testing::internal::GetCapturedStderr();

    const std::string again =
        "zov: now playing adapter is started again after 1, 2, 4 ... 60 s; the same failure is not logged again";
    // Run 1 fails like run 0, so only the notice is added. Run 2 has the same text but another
    // status, so it is told in full. Run 3 answers, which closes the series of three failures, and
    // run 4 is therefore told in full again although it equals run 0; run 5 brings its notice.
    EXPECT_EQ(lines_of(log), (std::vector<std::string>{
                                 no_bus, "zov: now playing adapter exited: exit status: 1", again,
                                 no_bus, "zov: now playing adapter exited: exit status: 2",
                                 "zov: now playing adapter runs again after 3 failed starts",
                                 "zov: now playing adapter exited: exit status: 0",
                                 no_bus, "zov: now playing adapter exited: exit status: 1", again}))
        << log;
    // The run that answered does not reset the pace: it was short, so 8 s follow it, then 16 s and
    // 32 s.
    EXPECT_EQ(manual.sleeps, (std::vector<std::chrono::milliseconds>{1s, 2s, 4s, 8s, 16s, 32s}));
    const std::string calls = fake.calls();
    // One line per run: the report without a title asked for no artwork, so no "get" call is among
    // them.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 6) << calls;
    EXPECT_FALSE(service->state().available);
}

// Linux has no audio log naming source formats: no log tool is started, and that the
// formats stay unknown is said once.
TEST_F(NowPlayingTest, WithoutAnAudioLogOnlyTheAdapterRuns) {
    EXPECT_TRUE(service->log_command.empty());
    fake.stream(data_line(kSong));
    // Keeps the stream open; if the script ended after its line, the state would turn empty again
    // and the wait below could miss the song.
    fake.linger();
    ::testing::internal::CaptureStderr();
    service->start(on_change, {});
    EXPECT_TRUE(eventually([&] { return service->state().title == "Song"; }));
    service->stop();
    // The service's threads must have let go of it before the captured text is read, or a late
    // line could escape the checks.
    EXPECT_TRUE(eventually([&] { return service.use_count() == 1; }));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines_of(log).front(), kNoFormatsText) << log;
    // The text stands at position 0, so a search from position 1 finds only a second occurrence.
    EXPECT_EQ(log.find(kNoFormatsText, 1), std::string::npos) << log;
    EXPECT_EQ(log.find("log stream"), std::string::npos) << log;
    EXPECT_EQ(service->log_pid.load(), 0);
}

// The player korveld follows is told to a stream that no longer reads it: the line is
// lost, and the process that tells it (a test here, which leaves SIGPIPE as it is) lives on.
TEST_F(NowPlayingTest, AFollowedPlayerToldToAStreamThatStoppedReadingEndsNothing) {
    fake.stream(data_line(kSong));
    fake.linger();
    // The script closes its standard input before it prints the song, so once the title is seen
    // the reading end is already gone.
    fake.deaf();
    ::testing::internal::CaptureStderr();
    service->start(on_change, {});
    EXPECT_TRUE(eventually([&] { return service->state().title == "Song"; }));
    // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process.
    // Getting past these calls is therefore the main check; the player changes each time so that
    // there is something new to tell.
    for (const char* player : {"org.mpris.MediaPlayer2.one", "org.mpris.MediaPlayer2.two"}) service->follow(player);
    service->follow(std::nullopt);
    EXPECT_EQ(service->state().title, "Song");
    service->stop();
    EXPECT_TRUE(eventually([&] { return service.use_count() == 1; }));
    (void)::testing::internal::GetCapturedStderr();
}

TEST_F(NowPlayingTest, ARunOfAMinuteOrMoreRestartsAfterOneSecond) {
    fake.stream(data_line(kSong));
    stop_after(3);
    bool first = true;
    OnChange slow = [&](const State& s) {
        // This call comes while the adapter's output is still being read, so moving the clock here
        // makes the run itself two minutes long.
        if (s.available && first) manual.advance(120s);  // the first run lasts two minutes
        first = false;
        on_change(s);
    };
    service->supervise(NowPlaying::Supervised::adapter, slow, {});
    // The long run is followed by 1 s; the two short runs after it give 2 s and 4 s.
    EXPECT_EQ(manual.sleeps, (std::vector<std::chrono::milliseconds>{1s, 2s, 4s}));
}

TEST_F(NowPlayingTest, GarbageLinesAreSkipped) {
    const std::string lines[] = {
        "not json at all",
        R"({"type":"data")",  // cut short
        R"({"type":"other","payload":{"title":"X"}})",
        R"({"type":"DATA","payload":{"title":"X"}})",
        R"({"payload":{"title":"X"}})",
        R"(["data",{"title":"X"}])",
        "\"data\"",
        "",
        "\xff\xfe\x00 binary",
        std::string(20000, 'x'),
    };
    for (const std::string& garbage : lines) {
        told.clear();
        manual.sleeps.clear();
        // The previous round ended by setting this, and its pause is still in the list; without
        // clearing both, the supervisor would not make a full run.
        service->stopping = false;
        // The song comes first, so a garbage line that was taken as a report would show up as an
        // extra change between the song and the empty state.
        fake.stream(data_line(kSong) + garbage + "\n");
        stop_after(1);
        service->supervise(NowPlaying::Supervised::adapter, on_change, {});
        auto seen = changes();
        // Exactly the song and the empty state at the end of the run.
        ASSERT_EQ(seen.size(), 2u) << garbage.substr(0, 40);
        EXPECT_EQ(seen[0].title, "Song");
    }
    // Invalid UTF-8 is replaced, and a last line without a line feed still counts.
    told.clear();
    // The hook from the last round is still set, so an emptied list again means one run and one
    // pause.
    manual.sleeps.clear();
    service->stopping = false;
    // The byte e9 is not followed by the continuation bytes UTF-8 requires, so it is invalid here;
    // the closing quote after it must survive the replacement for the JSON to be read.
    fake.stream("{\"type\":\"data\",\"payload\":{\"title\":\"Caf\xe9\"}}");
    service->supervise(NowPlaying::Supervised::adapter, on_change, {});
    auto seen = changes();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].title, "Caf\uFFFD");
}

// Leaves album, time stamp, measuring time and process unset, so whatever the stored state shows
// for them was carried over from an earlier report.
State report(const char* title, bool playing, std::optional<double> elapsed) {
    State s;
    s.available = true;
    s.title = title;
    s.artist = "A";
    s.playing = playing;
    s.elapsed = elapsed;
    return s;
}

TEST_F(NowPlayingTest, ReportsAreMergedAndOnlyRealChangesAnnounced) {
    service->adapter.reset();  // no artwork fetches here
    auto first = report("one", true, 10);
    first.album = "Album";
    first.timestamp = "t1";
    first.measured_at = 1;
    first.pid = 7;
    service->update(first, on_change);
    ASSERT_EQ(changes().size(), 1u);

    // Playing on as expected, 10 s later: nothing announced, but stored.
    manual.advance(10s);
    // 10 s of play after position 10 is just where the clock expects the track to be.
    auto on = report("one", true, 20);
    on.timestamp = "t2";
    service->update(on, on_change);
    EXPECT_EQ(changes().size(), 1u);
    EXPECT_EQ(service->state().timestamp, "t2");
    EXPECT_EQ(service->state().album, "Album");  // kept from the same track
    EXPECT_EQ(service->state().pid, 7);

    // 2.5 s off what the clock expects: a jump.
    manual.advance(10s);
    // The last stored position was 20 and 10 s have passed, so 30 is expected; 32.5 is more than 2
    // s away from it.
    service->update(report("one", true, 32.5), on_change);
    EXPECT_EQ(changes().size(), 2u);

    // No position for the same track: the previous one, its time stamp and clock stay.
    service->update(report("one", true, std::nullopt), on_change);
    EXPECT_EQ(service->state().elapsed, 32.5);
    EXPECT_EQ(changes().size(), 2u);

    // Paused: a new time stamp alone is stored quietly; a move of more than 2 s is not.
    service->update(report("one", false, 32.5), on_change);
    EXPECT_EQ(changes().size(), 3u);
    // A paused track is expected to stand still: a minute later 32.5 is still the right position,
    // so only the time stamp differs.
    manual.advance(60s);
    auto stamped = report("one", false, 32.5);
    stamped.timestamp = "t9";
    service->update(stamped, on_change);
    EXPECT_EQ(changes().size(), 3u);
    // From 32.5 to 35 is a move of 2.5 s, enough to be announced while paused.
    service->update(report("one", false, 35), on_change);
    EXPECT_EQ(changes().size(), 4u);

    // Another track: nothing carried over.
    service->update(report("two", true, std::nullopt), on_change);
    EXPECT_EQ(changes().size(), 5u);
    EXPECT_EQ(service->state().elapsed, std::nullopt);
    EXPECT_EQ(service->state().album, std::nullopt);
}

TEST_F(NowPlayingTest, ArtworkOfTheNewTrackIsFetchedAndKeptWhileItPlays) {
    // The \n inside the base64 is a JSON escape, so the decoder meets a real line feed in the
    // middle of the data and has to skip it.
    fake.get_reply(R"({"title":"Song","artist":"Band","bundleIdentifier":"org.mpris.MediaPlayer2.mpv",)"
                   R"("artworkMimeType":"image/png","artworkData":"iVBORw0K\nGgo="})");
    service->update(State::payload(korvel::json::parse(kSong)), on_change);
    // The update only starts the fetch, which runs on a thread of its own, so its result has to be
    // waited for.
    ASSERT_TRUE(eventually([&] { return service->artwork().has_value(); }));
    EXPECT_EQ(service->artwork()->first, "image/png");
    EXPECT_EQ(service->artwork()->second, std::string("\x89PNG\r\n\x1a\n"));
    EXPECT_TRUE(service->state().artwork);
    EXPECT_TRUE(changes().back().artwork);

    // Another track empties the cache even without a title.
    State untitled;
    untitled.available = true;
    service->update(untitled, on_change);
    EXPECT_FALSE(service->artwork());
    EXPECT_FALSE(service->state().artwork);
}

TEST_F(NowPlayingTest, ArtworkRepliesThatDoNotFitAreRetriedThenGivenUp) {
    struct Case {
        // An image type that is unusable does not cost the picture, which is served as plain
        // bytes; another track's title, bad base64, empty data or a reply that is not JSON means
        // that nothing is kept.
        const char* reply;
        const char* served_as;  // null: nothing kept
    };
    const Case cases[] = {
        {R"({"title":"Song","artist":"Band","bundleIdentifier":"org.mpris.MediaPlayer2.mpv","artworkMimeType":"text/plain","artworkData":"AAEC"})", "application/octet-stream"},
        {R"({"title":"Song","artist":"Band","bundleIdentifier":"org.mpris.MediaPlayer2.mpv","artworkMimeType":"image/","artworkData":"AAEC"})", "application/octet-stream"},
        {R"({"title":"Song","artist":"Band","bundleIdentifier":"org.mpris.MediaPlayer2.mpv","artworkMimeType":"image/ png","artworkData":"AAEC"})", "application/octet-stream"},
        {R"({"title":"Song","artist":"Band","bundleIdentifier":"org.mpris.MediaPlayer2.mpv","artworkMimeType":"image/png","artworkData":"AA*C"})", nullptr},
        {R"({"title":"Other","artist":"Band","bundleIdentifier":"org.mpris.MediaPlayer2.mpv","artworkMimeType":"image/png","artworkData":"AAEC"})", nullptr},
        {R"({"title":"Song","artist":"Band","bundleIdentifier":"org.mpris.MediaPlayer2.mpv","artworkMimeType":"image/png","artworkData":""})", nullptr},
        {"not json", nullptr},
    };
    const State track = State::payload(korvel::json::parse(kSong));
    for (const Case& c : cases) {
        fake.get_reply(c.reply);
        manual.sleeps.clear();
        // Ends the track of the previous case and empties its artwork, so a picture found below
        // comes from this case.
        service->update(State{}, {});
        // Without an adapter the update below starts no fetch of its own. The direct call to
        // fetch_artwork is then the only one, and it runs on this thread, where its pauses are
        // recorded and its result is ready on return.
        service->adapter.reset();
        service->update(track, {});
        service->adapter = Adapter::bundled(fake.root());
        service->fetch_artwork(track, on_change);
        if (c.served_as) {
            ASSERT_TRUE(service->artwork()) << c.reply;
            EXPECT_EQ(service->artwork()->first, c.served_as);
            // The length is given because the data begins with a zero byte, at which a plain
            // literal would end.
            EXPECT_EQ(service->artwork()->second, std::string("\0\1\2", 3));
        } else {
            EXPECT_FALSE(service->artwork()) << c.reply;
            EXPECT_EQ(manual.sleeps, (std::vector<std::chrono::milliseconds>{750ms, 2000ms, 4000ms})) << c.reply;
        }
    }
}

TEST_F(NowPlayingTest, MediaCommandsAndSeeks) {
    // The name is checked before availability: an unknown command is a 400 even though nothing
    // plays yet.
    EXPECT_EQ(service->send("stop"), (Refusal{400, "unknown media command \"stop\""}));
    EXPECT_EQ(service->send("next"), (Refusal{503, "now playing is unavailable"}));
    EXPECT_EQ(service->seek(1), (Refusal{503, "now playing is unavailable"}));
    // A known song without an adapter is refused just like no song at all. Having no adapter also
    // keeps the update from fetching artwork, whose "get" line would spoil the exact record
    // compared below.
    service->adapter.reset();
    service->update(State::payload(korvel::json::parse(kSong)), {});
    EXPECT_EQ(service->send("play"), (Refusal{503, "now playing is unavailable"}));
    service->adapter = Adapter::bundled(fake.root());
    // The adapter was made anew, so the limit from SetUp is gone; a short one keeps the hang at
    // the end to about a second.
    service->adapter->timeout = 1s;

    for (const char* command : {"play", "pause", "toggle", "next", "previous"}) EXPECT_EQ(service->send(command), std::nullopt);
    // Seconds become whole microseconds: -3 is raised to 0, 12.5 gives 12500000, 0.0000015 is 1.5
    // microseconds and rounds to 2, and a value that is not a number gives 0.
    for (double at : {-3.0, 12.5, 0.0000015, std::nan("")}) EXPECT_EQ(service->seek(at), std::nullopt);
    // The complete record: the commands refused earlier never reached the script.
    EXPECT_EQ(fake.calls(), "send 0\nsend 1\nsend 2\nsend 4\nsend 5\nseek 0\nseek 12500000\nseek 2\nseek 0\n");

    fake.exit_with(1);
    EXPECT_EQ(service->send("next"), (Refusal{502, "media next: exit status: 1"}));
    EXPECT_EQ(service->seek(3), (Refusal{502, "media seek: exit status: 1"}));
    fake.exit_with(0);
    fake.hang(true);
    EXPECT_EQ(service->send("next"), (Refusal{502, "media next: timed out"}));
}

TEST_F(NowPlayingTest, TheLogReaderFillsTheFormatAndTellsTheNextTrack) {
    service->adapter.reset();
    // Ties process 188 to an application; any other process has no bundle, so its format lines
    // cannot be matched to the player.
    service->bundle_of = [](std::int32_t pid) -> std::optional<std::string> {
        if (pid == 188) return "/Applications/Player.app/";
        return std::nullopt;
    };
    auto playing = report("one", true, std::nullopt);
    playing.pid = 188;
    playing.app = "com.player";
    service->update(playing, on_change);
    // The name is the bundle folder's without its ".app" ending.
    EXPECT_EQ(service->state().app_name, "Player");

    const std::string line =
        "t Df Player[188:2e5f] [com.apple.coreaudio:AQ] Input format: 2 ch, 44100 Hz, lpcm, from 24-bit source";
    const std::string stranger =
        "t Df Other[99:1] [com.apple.coreaudio:AQ] Input format: 2 ch, 96000 Hz, lpcm, from 24-bit source";
    // The shell takes the two lines as $0 and $1, so their brackets and spaces need no quoting
    // inside the script.
    service->log_command = {"/bin/sh", "-c", "printf '%s\\n%s\\n' \"$0\" \"$1\"", line, stranger};
    stop_after(1);
    std::vector<Upcoming> next;
    service->supervise(NowPlaying::Supervised::log, on_change, [&](const Upcoming& u) { next.push_back(u); });
    // The player's line came right after the track's report and so counts as its own; the 96000 Hz
    // of the unknown process 99 is not taken.
    EXPECT_EQ(service->state().sample_rate, 44100u);
    EXPECT_EQ(service->state().bit_depth, 24u);
    EXPECT_EQ(changes().back().sample_rate, 44100u);
    // A line chosen for the current track announces no next one.
    EXPECT_TRUE(next.empty());

    // Ten seconds on, the player opens its next track's format near the end.
    auto near_end = playing;
    // At 10 of 12 seconds the end is near, so the lead is told as the time left instead of one
    // learnt for the application.
    near_end.duration = 12;
    near_end.elapsed = 10;
    service->update(near_end, on_change);
    // With the supervisor's pause of 1 s, the track is now 11 s old, past the first five seconds
    // in which a line is taken as its own.
    manual.advance(10s);
    auto upcoming = service->format_line(
        "t Df Player[188:2e5f] [com.apple.coreaudio:AQ] Input format: 2 ch, 96000 Hz, lpcm, from 24-bit source", on_change);
    ASSERT_TRUE(upcoming);
    // The upcoming state carries the new rate while the service's own state keeps the old one, so
    // the two can be told apart until the track changes.
    EXPECT_EQ(upcoming->state.sample_rate, 96000u);
    ASSERT_TRUE(std::holds_alternative<format::Formats::EndsIn>(upcoming->lead));
    EXPECT_EQ(service->state().sample_rate, 44100u);  // still this track's own

    // A log tool that can't start leaves now playing alone and is retried.
    told.clear();
    manual.sleeps.clear();
    service->stopping = false;
    service->log_command = {"/nonexistent/log"};
    stop_after(2);
    ::testing::internal::CaptureStderr();
    service->supervise(NowPlaying::Supervised::log, on_change, {});
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("zov: log stream: "), std::string::npos) << log;
    // Unlike an adapter that ends, a failing log tool does not empty the state, so nothing is
    // announced.
    EXPECT_TRUE(changes().empty());
    EXPECT_EQ(manual.sleeps, (std::vector<std::chrono::milliseconds>{1s, 2s}));
}

TEST(Base64, AsTheAdapterWritesIt) {
    EXPECT_EQ(decode_base64("aGVsbG8="), "hello");
    // White space is skipped, and the padding at the end may be missing.
    EXPECT_EQ(decode_base64("aGVs\r\n bG8"), "hello");
    // Reading stops at the first "=", so the "*" after it is not seen as an error.
    EXPECT_EQ(decode_base64("aGVsbG8=ignored*"), "hello");
    EXPECT_EQ(decode_base64("aGVsbG8x"), "hello1");
    // Eight characters give six bytes; the ninth brings only 6 bits, too few for another byte.
    EXPECT_EQ(decode_base64("aGVsbG8xY"), "hello1");  // leftover bits dropped
    // Empty text decodes to an empty result and is no failure; it is the artwork fetch that turns
    // empty data down.
    EXPECT_EQ(decode_base64(""), "");
    EXPECT_EQ(decode_base64("aGV*"), std::nullopt);
    // The "-" of the URL-safe alphabet is refused like any other foreign character.
    EXPECT_EQ(decode_base64("aGV-"), std::nullopt);
}

}  // namespace now_playing_test
}  // namespace
}  // namespace zov::now_playing
