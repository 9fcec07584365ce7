/*
 * Loads JSON descriptions of audio devices, processes and bundles into a simulated server and
 * checks what that server then plays, records and answers. The two recording tests share one path:
 * load_world starts the players, the speaker's output goes to out.wav in a temporary folder, and
 * read_wav loads it for measurement. In both, the server lives in an inner block, so its
 * destructor has run before the recording is opened. The remaining tests make no recording and
 * check refused input, process and bundle lookups, and the default device.
 */
#include "base/json.h"
#include "platform/audio/world.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/platform/audio/sound_check.h"

namespace korvel::audio {
namespace {
namespace world_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Gives a test its own folder and deletes it with everything inside on scope exit. Declare it
// before the server that records into it, so that it is destroyed last.
struct TempFolder {
    fs::path path;
    TempFolder() {
        // mkdtemp overwrites the six X characters in place, so this must be a writable array and
        // not a pointer to a literal.
        char name[] = "/tmp/korvel-world-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~TempFolder() { fs::remove_all(path); }
};

// Returns the samples of all channels interleaved. If the file can't be opened the result is empty
// and info stays zeroed, so the callers' check on info.channels fails before any sample is used.
std::vector<float> read_wav(const fs::path& path, SF_INFO& info) {
    // libsndfile wants the format field zero when it opens an ordinary file for reading, and
    // callers pass an uninitialised info.
    info = {};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(f, samples.data(), info.frames);
    sf_close(f);
    return samples;
}

TEST(World, AFilePlayedThroughTheWorldIsRecordedByTheSpeaker) {
    TempFolder tmp;
    // A mono 750 Hz tone at 48 kHz, half a second, written with an independent writer.
    {
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        SNDFILE* f = sf_open((tmp.path / "tone.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        std::vector<float> tone(24000);
        // One period is 48000 / 750 = 64 samples, so the tone holds 375 whole periods with a peak
        // of 0.25.
        for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = float(0.25 * std::sin(2 * M_PI * 750 * double(i) / 48000));
        sf_writef_float(f, tone.data(), static_cast<sf_count_t>(tone.size()));
        // Closing completes the file on disk, which has to happen before load_world reads it.
        sf_close(f);
    }
    auto world = json::parse(R"({
        "devices": [{"uid": "dac", "name": "DAC", "transport": "usb", "rates": [44100, 48000], "record": "out.wav"}],
        "processes": [{"pid": 700, "bundle_id": "com.example.tone", "play": {"file": "tone.wav"}}]})");
    {
        SimulatedServer server(SimulatedServer::Mode::manual);
        load_world(server, world, tmp.path.string());
        // 200 ms at 48 kHz is 9600 frames. The size check below asks for 9000, doubled because the
        // vector counts both channels.
        server.advance(200ms);
        Value transport;
        ASSERT_EQ(server.get(server.device_id("dac"), {Selector::transport_type}, transport, nullptr), status::ok);
        EXPECT_EQ(std::get<std::uint32_t>(transport), static_cast<std::uint32_t>(Transport::usb));
    }
    SF_INFO info;
    auto recorded = read_wav(tmp.path / "out.wav", info);
    EXPECT_EQ(info.samplerate, 48000);
    ASSERT_EQ(info.channels, 2);
    ASSERT_GE(recorded.size(), 2u * 9000);
    // A sine of peak 0.25 has an RMS of about 0.1768. This measures channel 1 and the sine_break
    // check measures channel 0, so the mono file has to reach both sides.
    EXPECT_NEAR(testing::rms(recorded, 1), 0.25 / std::sqrt(2.0), 1e-3);
    // 24-bit quantisation of the file bounds how exactly the recurrence holds.
    EXPECT_LT(testing::sine_break(recorded, 750, 48000), 1e-6 * 4);
}

// A world's players begin on the same sample, though its device plays from the moment it
// is added: 500 players of one 12 kHz tone (a quarter turn a sample), on a device whose
// cycle is a single sample, sum to one tone 500 times as loud. A player added a cycle
// after another would be a quarter turn out of phase with it, and the sum far quieter.
TEST(World, TheWorldsPlayersBeginTogetherOnARunningDevice) {
    TempFolder tmp;
    json::Value players = json::Value::array();
    constexpr int kPlayers = 500;
    // Each player peaks at 10^(-60/20) = 0.001, so 500 in phase reach 0.5 and stay below full
    // scale.
    for (int pid = 700; pid < 700 + kPlayers; ++pid)
        players.push_back({{"pid", pid}, {"bundle_id", "com.example.tone"}, {"play", {{"sine", 12000}, {"dbfs", -60}}}});
    json::Value world = {{"devices", json::Value::array({{{"uid", "dac"}, {"name", "DAC"}, {"transport", "usb"},
                                                          {"buffer_frames", 1u}, {"record", "out.wav"}}})},
                         {"processes", players}};
    {
        SimulatedServer server(SimulatedServer::Mode::real_time);
        load_world(server, world, tmp.path.string());
        // A cycle of one sample mixing 500 players runs slower than real time on a busy
        // machine: the speaker plays until it has sounded a twentieth of a second.
        std::size_t played = 0, sounding = 0;
        for (const auto until = std::chrono::steady_clock::now() + 20s;
             sounding < 2400 && std::chrono::steady_clock::now() < until;) {
            const std::vector<float> taken = server.take_played("dac");
            // Once one left sample is non-zero, every later frame counts, even a silent one,
            // because a tone with four samples a period can cross zero on every other sample.
            for (std::size_t i = 0; i < taken.size(); i += 2, ++played)
                if (sounding > 0 || taken[i] != 0.0f) ++sounding;
            if (sounding < 2400) std::this_thread::sleep_for(20ms);
        }
        ASSERT_GE(sounding, 2400u) << "the speaker sounded " << sounding << " of " << played << " frames in 20 s";
    }
    SF_INFO info;
    const std::vector<float> recorded = read_wav(tmp.path / "out.wav", info);
    ASSERT_EQ(info.channels, 2);
    // From the first sample the players sound on.
    std::size_t from = 0;
    while (from < recorded.size() && recorded[from] == 0.0f) from += 2;
    ASSERT_GT(recorded.size(), from + 2 * 2400) << "less than a twentieth of a second recorded";
    // This is 500 * 0.001 = 0.5, with 0.0005 allowed either way. If half the players began one
    // sample late, the two halves would be a quarter turn apart and the samples would peak at only
    // 0.25.
    const double whole = kPlayers * std::pow(10.0, -60.0 / 20.0);
    float loudest = 0.0f;
    // Stepping by two from an even index keeps to the left channel.
    for (std::size_t i = from; i < recorded.size(); i += 2) loudest = std::max(loudest, std::abs(recorded[i]));
    EXPECT_NEAR(loudest, whole, whole * 1e-3) << "the players did not begin together";
}

// Each case is refused by an exception whose message must contain the given phrase; the rest of
// the wording is free to change.
TEST(World, BadWorldsAreRefusedWithASentenceNamingTheFault) {
    struct Case {
        const char* json;
        const char* says;
    };
    const Case cases[] = {
        {R"({"device": []})", "unknown field `device`"},
        {R"({"devices": [{"name": "x"}]})", "missing field `uid`"},
        {R"({"devices": [{"uid": "x", "transport": "carrier pigeon"}]})", "unknown transport"},
        {R"({"devices": [{"uid": "x", "rate": 0}]})", "`rate` must be above 0 Hz"},
        {R"({"devices": [{"uid": "x", "volume": "loud"}]})", "`volume` must be"},
        {R"({"processes": [{"pid": -4}]})", "`pid` must be a positive process id"},
        {R"({"processes": [{"pid": 9, "play": {"file": "/nonexistent/a.wav"}}]})", "cannot read the sound file"},
        {R"({"processes": [{"pid": 9, "path": "/p", "responsible": 0}]})", "`responsible` must be a positive"},
        {R"({"bundles": [{"path": "/Applications/X", "id": "x"}]})", "must end in .app"},
        {R"({"bundles": [{"path": "/Applications/X.app"}]})", "missing field `id`"},
    };
    for (const auto& c : cases) {
        // A fresh server for each case keeps anything loaded by an earlier one from affecting the
        // result.
        SimulatedServer server(SimulatedServer::Mode::manual);
        try {
            load_world(server, json::parse(c.json), "");
            ADD_FAILURE() << c.json << " was accepted";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

TEST(World, ProcessesNameTheirExecutablesAndBundlesNameTheirApps) {
    SimulatedServer server(SimulatedServer::Mode::manual);
    load_world(server, json::parse(R"({
        "processes": [{"pid": 41, "path": "/Applications/Web.app/Contents/MacOS/helper", "responsible": 40}],
        "bundles": [{"path": "/Applications/Web.app", "id": "com.example.web", "name": "Web", "agent": true}]})"),
               "");
    EXPECT_EQ(server.process_path(41), std::optional<std::string>("/Applications/Web.app/Contents/MacOS/helper"));
    // Process 40 is not listed in the world itself, yet it is still reported as responsible for
    // 41.
    EXPECT_EQ(server.responsible_pid(41), 40);
    EXPECT_EQ(server.responsible_pid(7), 7) << "a process unknown to the world is its own";
    auto bundle = server.open_bundle("/Applications/Web.app");
    ASSERT_TRUE(bundle.has_value());
    EXPECT_EQ(bundle->identifier, std::optional<std::string>("com.example.web"));
    // The world's `name` and `agent` are read back under the property list keys of a macOS bundle,
    // with true becoming the number 1.
    EXPECT_EQ(bundle->info.at("CFBundleDisplayName").text, "Web");
    EXPECT_EQ(bundle->info.at("LSUIElement").number, 1.0);
    EXPECT_FALSE(server.open_bundle("/Applications/Other.app").has_value());
}

TEST(World, WithoutAWorldFileTheDaemonHearsOneSpeakerDevice) {
    ::unsetenv(world_variable);
    auto server = open_world_server();
    EXPECT_EQ(server->census().devices, 1u);
    Value v;
    // The default output comes back as an object id, which then serves as the target of the name
    // and rate queries.
    ASSERT_EQ(server->get(system_object, {Selector::default_output}, v, nullptr), status::ok);
    Value name;
    ASSERT_EQ(server->get(std::get<std::uint32_t>(v), {Selector::name}, name, nullptr), status::ok);
    EXPECT_EQ(std::get<std::string>(name), "Speakers");
    Value rate;
    ASSERT_EQ(server->get(std::get<std::uint32_t>(v), {Selector::nominal_rate}, rate, nullptr), status::ok);
    EXPECT_EQ(std::get<double>(rate), 48000.0);
}

}  // namespace world_test
}  // namespace
}  // namespace korvel::audio
