// An idle daemon sleeps: started without audio and left alone, no thread of korveld
// wakes (each thread's context switches, as the kernel counts them, stay the same);
// with the engine running, its watches of the output sleep while nothing plays, the
// clipping watch sleeps while what plays is clean, the audio watch looks about once a
// second while the engine plays steadily, and the plugins' fault watch sleeps while no
// plugin's status can change without being asked.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/event_reader.h"
#include "tests/zov/korveld/http_client.h"
#include "tests/zov/korveld/read_so_far.h"
#include "tests/zov/korveld/recording.h"
#include "tests/zov/korveld/side_by_side.h"
#include "tests/zov/korveld/ten_bands.h"
#include "tests/zov/korveld/thread_wakeups.h"

namespace korvel::testing {
namespace {
namespace idle_test {

using namespace std::chrono_literals;

TEST(IdleKorveld, NoThreadWakesWithoutAudioOrClients) {
    TempFolder dir;
    auto daemon = DaemonProcess::start_listening(dir.path() / "data");
    ASSERT_TRUE(daemon);
    {
        HttpConnection connection(daemon->port());
        auto state = connection.exchange("GET", "/state");
        ASSERT_TRUE(state);
        ASSERT_EQ(state->status, 200);
    }
    // Whatever start-up and the request set going settles first: a thread that wakes
    // on a timer of its own never lets a second and a half go by in quiet.
    ASSERT_EQ(quiet_for(daemon->pid(), std::chrono::milliseconds(1500), {}, kDeadline), "")
        << "threads that kept waking";
    EXPECT_EQ(threads_woken(daemon->pid(), std::chrono::seconds(3)), "") << "threads that woke in 3 s";
}

// The daemon's watches of what the engine plays: the clipping watch, which sleeps until
// the engine's clip count rises, and the plugins' fault watch, which looks once a second
// only while a plugin's status can change without being asked.
bool clipping_watch(const std::string& thread) { return thread == "clipping"; }

// The watches are counted over what the engine plays, not over the test's own clock:
// the speakers record each frame the engine hands them (silence too, while no app
// plays), and a count is taken while they record a number of frames.
constexpr std::size_t kRateHz = 48000;
struct Played {
    std::filesystem::path recording;
    // The seconds of sound recorded so far.
    double seconds() const {
        return static_cast<double>(recorded_bytes(recording)) / (2 * sizeof(float) * kRateHz);
    }
    // Waits until the threads `counted` takes have gone `window` seconds of sound without
    // waking, as soon as they have: "" once they have, else the threads that kept waking.
    std::string quiet_for(pid_t pid, double window, const std::function<bool(const std::string&)>& counted) const {
        return testing::quiet_for(pid, window, [this] { return seconds(); }, counted, kDeadline);
    }
    // Runs while the speakers record `seconds` of sound.
    std::function<void()> span(double seconds) const {
        return [this, seconds] {
            const std::size_t frames = static_cast<std::size_t>(seconds * kRateHz);
            EXPECT_TRUE(wait_recorded(recording, recorded_bytes(recording), frames))
                << "the speakers stopped recording before " << seconds << " s of sound";
        };
    }
};

// How often the thread named `name` woke while `span` ran: the times it went to sleep
// itself. A busy machine also takes a running thread off its processor, which is no
// wake of its own and is not counted.
long wakes_of(pid_t pid, const std::string& name, const std::function<void()>& span) {
    const auto count = [&] {
        long total = 0;
        for (const auto& [thread, switches] : context_switches(pid, Switches::own))
            if (thread.rfind(name + " ", 0) == 0) total += switches;
        return total;
    };
    const long before = count();
    span();
    return count() - before;
}

// korveld on the simulated world's speakers with these processes, from this state file.
std::unique_ptr<DaemonProcess> start_in_world(const TempFolder& dir, const std::string& processes,
                                              const std::string& store) {
    write_file(dir.path() / "world.json",
               std::string(R"({"devices": [{"uid": "spk", "name": "Speakers", "rate": 48000, "channels": 2,)"
                           R"( "default": true, "record": "played.wav"}], "processes": )") +
                   processes + "}");
    std::filesystem::create_directories(dir.path() / "data");
    write_file(dir.path() / "data" / "zov.json", store);
    return DaemonProcess::start({"--port", "0", "--data", (dir.path() / "data").string()},
                                {{"KORVEL_AUDIO_WORLD", (dir.path() / "world.json").string()}});
}

bool engine_runs(HttpConnection& connection) {
    auto state = connection.exchange("GET", "/state");
    return state && state->status == 200 && json::parse(state->body)["status"]["running"] == true;
}

constexpr const char* kPlayer = R"([{"pid": 501, "bundle_id": "com.example.player", "play": {"sine": 1000, "dbfs": -20}}])";

// "Lift" raises 1 kHz by 12 dB with no limiter: a -3 dBFS tone through it clips, one of
// -20 dBFS does not; "flat" leaves either clean.
constexpr const char* kPresets =
    R"({"enabled": true, "selected": "%s", "advanced": {"matched": false, "level_match": false,)"
    R"( "volume": "auto"}, "plugins": {"limiter": {"enabled": false, "extra_loudness_db": 0.0}},)"
    R"( "presets": [{"id": "flat", "name": "Flat", "auto_preamp": true, "global": 0.0, "bands": []},)"
    R"( {"id": "lift", "name": "Lift", "auto_preamp": false, "global": 0.0, "bands": [{"type": 0,)"
    R"( "bypass": false, "frequency": 1000.0, "gain": 12.0, "bandwidth": 1.0, "q": 1.41}]}]})";

TEST(IdleKorveld, TheOutputWatchesWakeOnlyForWhatThereIsToLookAt) {
    struct Case {
        const char* what;
        const char* processes;
        const char* selected;
        bool clips;            // the clipping watch wakes and "clipping" is shown
    };
    const Case cases[] = {
        {"nothing plays", "[]", "flat", false},
        {"a clean tone", kPlayer, "lift", false},
        {"a tone the preset lifts past full scale",
         R"([{"pid": 501, "bundle_id": "com.example.player", "play": {"sine": 1000, "dbfs": -3}}])", "lift", true},
    };
    side_by_side(cases, std::function<void(const Case&)>([](const Case& c) {
        TempFolder dir;
        std::string presets(kPresets);
        presets.replace(presets.find("%s"), 2, c.selected);
        auto daemon = start_in_world(dir, c.processes, presets);
        ASSERT_TRUE(daemon && daemon->wait_listening()) << (daemon ? daemon->not_listening() : "");
        EventReader events(daemon->port());
        ASSERT_TRUE(events.wait_for("event: clipping\n")) << events.last_wait();
        HttpConnection connection(daemon->port());
        ASSERT_TRUE(eventually([&] { return engine_runs(connection); })) << daemon->stderr_text();
        const Played played{dir.path() / "played.wav"};
        const std::string shown = "event: clipping\ndata: {\"active\":true";
        const std::string ended = "event: clipping\ndata: {\"active\":false";
        // Clipping from the first sound on: "clipping" is shown before anything is counted.
        if (c.clips) {
            ASSERT_TRUE(events.wait_for(shown)) << events.last_wait() << daemon->stderr_text();
        }
        // The audio watch looks about once a second while the engine plays steadily (for
        // the health report, and to see a stall a second after the output's last call),
        // and not at all between the supervisor's passes while nothing plays.
        long watch = 0;
        EXPECT_TRUE(eventually([&] { return (watch = wakes_of(daemon->pid(), "korvel-audiowch", played.span(2))) <= 4; }))
            << "the audio watch woke " << watch << " times in 2 s of sound";
        // The watches with nothing to look at settle: no library plugin has a stage in the
        // chain, so no status can change, and a clean sound gives the clipping watch none.
        const auto resting = [clips = c.clips](const std::string& thread) {
            return plugin_watch(thread) || (!clips && clipping_watch(thread));
        };
        EXPECT_EQ(played.quiet_for(daemon->pid(), 1.5, resting), "") << "kept waking";
        // Then one span of 4 s of sound counts every watch at once: the audio watch looks
        // at most twice a second, the resting watches not once, and a clipping watch looks
        // while the clipping lasts (counted over the span's first 1.5 s).
        std::string looked;
        const std::string woke = threads_woken_while(daemon->pid(), [&] {
            watch = wakes_of(daemon->pid(), "korvel-audiowch", [&] {
                if (!c.clips) return played.span(4)();
                looked = threads_woken_while(daemon->pid(), played.span(1.5), clipping_watch);
                played.span(2.5)();
            });
        }, resting);
        EXPECT_LE(watch, 8) << "the audio watch woke " << watch << " times in 4 s of sound";
        EXPECT_EQ(woke, "") << "resting watches woke in 4 s of sound";
        // Over all that sound, "clipping" was never shown.
        if (!c.clips) {
            EXPECT_FALSE(has_come(events, shown)) << events.received();
            return;
        }
        EXPECT_NE(looked, "") << "the clipping watch did not look while the clipping lasted";
        const auto state = connection.exchange("GET", "/state");
        ASSERT_TRUE(state && state->status == 200);
        const json::Value clipping = json::parse(state->body)["clipping"];
        EXPECT_EQ(clipping["active"], true) << clipping.dump();
        EXPECT_GT(clipping["clipped"].get<double>(), 0.0) << clipping.dump();
        // Once the sound is clean the clipping ends after its hold, and the watch sleeps.
        const std::size_t before = events.received().size();
        const auto asked = std::chrono::steady_clock::now();
        auto selected = connection.exchange("POST", "/presets/select", {{"Content-Type", "application/json"}},
                                            R"({"id":"flat"})");
        ASSERT_TRUE(selected && selected->status == 200) << (selected ? selected->body : "no answer");
        ASSERT_TRUE(events.wait_for(ended, before)) << events.last_wait() << daemon->stderr_text();
        EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(300)) << "ended before its hold";
        EXPECT_EQ(played.quiet_for(daemon->pid(), 1.5, clipping_watch), "") << "kept waking";
        const std::size_t clean = events.received().size();
        EXPECT_EQ(threads_woken_while(daemon->pid(), played.span(2), clipping_watch), "");
        EXPECT_FALSE(has_come(events, shown, clean)) << events.received().substr(clean);
    }));
}

// While a tone plays through ten bands with no plugin stage, no plugin's status can
// change unasked, and the fault watch sleeps. A change to the built-in limiter rings it
// awake: its old instance is retired, watched until the engine plays without it and
// then released, and the watch sleeps again, the limiter's stage playing or not (a
// built-in plugin's status changes only when it is asked). A library plugin's stage
// keeps the watch asking: PluginRoutes' panic case.
TEST(IdleKorveld, ThePluginWatchAsksOnlyWhileAPluginStatusCanChange) {
    struct Case {
        const char* what;
        const char* limiter;  // the limiter's settings posted once the watch sleeps; none: nothing changes
    };
    const Case cases[] = {
        {"ten bands, the limiter off", nullptr},
        {"the limiter switched on", R"({"enabled":true,"extra_loudness_db":0.0})"},
        {"the limiter changed while it stays off", R"({"enabled":false,"extra_loudness_db":1.0})"},
    };
    side_by_side(cases, std::function<void(const Case&)>([](const Case& c) {
        TempFolder dir;
        auto daemon = start_in_world(dir, kPlayer, json::write(ten_bands_store(false)));
        ASSERT_TRUE(daemon && daemon->wait_listening()) << (daemon ? daemon->not_listening() : "");
        HttpConnection connection(daemon->port());
        ASSERT_TRUE(eventually([&] { return engine_runs(connection); })) << daemon->stderr_text();
        const Played played{dir.path() / "played.wav"};
        EXPECT_EQ(played.quiet_for(daemon->pid(), 1.5, plugin_watch), "") << "while the tone plays with no plugin stage";
        if (c.limiter) {
            auto posted = connection.exchange("POST", "/plugins/limiter", {{"Content-Type", "application/json"}},
                                              c.limiter);
            ASSERT_TRUE(posted && posted->status == 200) << (posted ? posted->body : "no answer");
            EXPECT_EQ(watch_wakes(daemon->pid(), true, plugin_watch, played.span(1.5)), "") << "the change rang the watch awake";
            EXPECT_EQ(played.quiet_for(daemon->pid(), 1.5, plugin_watch), "") << "kept waking";
        }
        EXPECT_EQ(threads_woken_while(daemon->pid(), played.span(3), plugin_watch), "")
            << "settled, over 3 s of sound: nothing retired is left to release";
        const auto state = connection.exchange("GET", "/state");
        ASSERT_TRUE(state && state->status == 200);
        EXPECT_EQ(json::parse(state->body)["plugin_errors"], json::Value::object());
    }));
}

// The "status" frames an event stream has given whole so far.
std::vector<json::Value> statuses_of(const EventReader& stream) {
    const std::string head = "event: status\ndata: ";
    const std::string& text = stream.received();
    std::vector<json::Value> found;
    for (auto at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
        const auto end = text.find("\n\n", at);
        if (end == std::string::npos) break;
        found.push_back(json::parse(text.substr(at + head.size(), end - at - head.size())));
    }
    return found;
}

// Nothing plays: a quiet korveld has no level to show, from its start on, wherever the
// clipping watch's first look falls against the engine's start. Several start side by
// side, so that their starts fall differently; each is read once its clipping watch has
// looked and gone to sleep: no status event carried a level, nor the status a client
// opening /events then reads.
TEST(IdleKorveld, AQuietKorveldShowsNoLevelFromItsStart) {
    struct Case {
        const char* what;
    };
    const Case cases[] = {{"the first"}, {"the second"}, {"the third"}, {"the fourth"}, {"the fifth"}, {"the sixth"}};
    side_by_side(cases, std::function<void(const Case&)>([](const Case&) {
        TempFolder dir;
        std::string presets(kPresets);
        presets.replace(presets.find("%s"), 2, "flat");
        auto daemon = start_in_world(dir, "[]", presets);
        ASSERT_TRUE(daemon && daemon->wait_listening()) << (daemon ? daemon->not_listening() : "");
        EventReader events(daemon->port());
        HttpConnection connection(daemon->port());
        ASSERT_TRUE(eventually([&] { return engine_runs(connection); })) << daemon->stderr_text();
        const Played played{dir.path() / "played.wav"};
        ASSERT_EQ(played.quiet_for(daemon->pid(), 1.5, clipping_watch), "") << "kept waking";
        EventReader opened(daemon->port());
        ASSERT_TRUE(opened.wait_for("event: clipping\n")) << opened.last_wait();
        ASSERT_TRUE(events.wait_for("event: status\n")) << events.last_wait();
        for (const EventReader* stream : {&events, &opened}) {
            const std::vector<json::Value> shown = statuses_of(*stream);
            EXPECT_FALSE(shown.empty()) << stream->received();
            for (const json::Value& status : shown) EXPECT_FALSE(status.contains("level")) << json::write(status);
        }
    }));
}

}  // namespace idle_test
}  // namespace
}  // namespace korvel::testing
