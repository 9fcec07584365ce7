// The rates thread on the real korveld: a player's track shows through the now-playing
// adapter, a plugin answers it with the rate it wants, and the simulated USB interface
// is switched to that rate, hushed and faded back in; asks that cannot be carried out
// change nothing.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "base/json.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"
#include "tests/zov/plugin_folder/scripted_module.h"

namespace korvel::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTrack =
    R"({"type":"data","payload":{"title":"Song","artist":"Band","album":"Album","playing":true,)"
    R"("bundleIdentifier":"org.mpris.MediaPlayer2.mpv","elapsedTimeMicros":1000000,"timestampEpochMicros":1700000000000000}})"
    "\n";

// A now-playing adapter whose stream prints the track once the test writes it, then
// stays, as a player that goes on playing.
class Adapter {
public:
    explicit Adapter(const fs::path& root) : root_(root) {
        fs::create_directories(framework());
        fs::create_directories(root_ / "Resources");
        write(root_ / "Resources/mediaremote-adapter.pl", R"PL(use strict; use warnings;
my ($fw, @args) = @ARGV;
$| = 1;
exit 0 unless @args && $args[0] eq 'stream';
select(undef, undef, undef, 0.05) until -e "$fw/stream.txt";
open my $h, '<', "$fw/stream.txt" or die; print while <$h>; close $h;
sleep 1000;
)PL");
        for (const fs::path& dir : {root_, root_ / "Resources", root_ / "Frameworks", framework()})
            ::chmod(dir.c_str(), 0755);
    }
    const fs::path& root() const { return root_; }
    void stream(const std::string& lines) const {
        const fs::path part = root_ / "stream.part";
        write(part, lines);
        fs::rename(part, framework() / "stream.txt");
    }

private:
    fs::path framework() const { return root_ / "Frameworks/MediaRemoteAdapter.framework"; }
    static void write(const fs::path& path, const std::string& text) {
        write_file(path, text);
        ::chmod(path.c_str(), 0644);
    }
    fs::path root_;
};

class RateAsks : public ::testing::Test {
protected:
    // Starts korveld on a world whose only output is a USB interface at 48 kHz that
    // also runs at 44.1 kHz, with the scripted plugin answering each track with
    // `actions`.
    void start(const json::Value& actions, const std::string& device_uid = "dac") {
        json::Value device{{"uid", device_uid},       {"name", "USB DAC"},
                           {"transport", "usb"},      {"rate", 48000},
                           {"rates", {44100, 48000}}, {"volume", "none"}};
        json::Value world{{"devices", json::Value::array({device})},
                          {"processes", json::Value::array({{{"pid", 700},
                                                             {"bundle_id", "com.example.tone"},
                                                             {"play", {{"sine", 1000}, {"dbfs", -20}}}}})}};
        write_file(dir_.path() / "world.json", json::write(world));

        const fs::path plugins = data_ / "plugins";
        fs::create_directories(plugins);
        fs::copy_file(kScriptedModule, plugins / "scripted.dylib");
        write_file(plugins / "installed.json",
                   json::write(json::Value::array(
                       {{{"id", "scripted"}, {"version", "1.0"}, {"sha256", sha256sum(kScriptedModule)}}})));
        json::Value state{{"enabled", true},
                          {"selected", "flat"},
                          {"plugins",
                           {{"limiter", {{"enabled", false}}},
                            {"scripted", {{"replies", json::Value::object()}}}}},
                          {"presets", json::Value::array({{{"id", "flat"},
                                                           {"name", "Flat"},
                                                           {"auto_preamp", true},
                                                           {"global", 0.0},
                                                           {"bands", json::Value::array()}}})}};
        write_file(data_ / "zov.json", json::write(state));

        daemon_ = DaemonProcess::start({"--port", "0", "--data", data_.string(), "--adapter", adapter_.root().string()},
                                       {{"KORVEL_AUDIO_WORLD", (dir_.path() / "world.json").string()}});
        ASSERT_TRUE(daemon_ && daemon_->wait_listening()) << (daemon_ ? daemon_->not_listening() : "");
        // The plugin answers what plays only once the engine plays on the interface:
        // it is told of the player already while the engine starts, and an ask then
        // sets the rate with nothing to hush. The track shows after, as a player
        // started after korvel would.
        ASSERT_TRUE(eventually([&] {
            const json::Value s = status();
            return s["output_device"] == device_uid && s["sample_rate"] == 48000;
        })) << daemon_->stderr_text();
        EXPECT_EQ(status()["dac"], true);
        HttpConnection http(daemon_->port());
        const json::Value replies{{"replies", {{"now_playing", {{"actions", actions}}}}}};
        auto answered = http.exchange("POST", "/plugins/scripted", {{"Content-Type", "application/json"}},
                                      json::write(replies));
        ASSERT_TRUE(answered && answered->status == 200) << (answered ? answered->body : "no answer");
        adapter_.stream(kTrack);
    }
    json::Value status() {
        HttpConnection http(daemon_->port());
        auto reply = http.exchange("GET", "/state");
        return reply && reply->status == 200 ? json::parse(reply->body)["status"] : json::Value();
    }
    bool logged(const std::string& line) {
        return eventually([&] { return daemon_->stderr_text().find(line) != std::string::npos; });
    }

    TempFolder dir_;
    const fs::path data_ = dir_.path() / "data";
    Adapter adapter_{dir_.path() / "adapter"};
    std::unique_ptr<DaemonProcess> daemon_;
};

TEST_F(RateAsks, APluginsAskForTheTrackSwitchesTheInterfaceWhichFadesBackInOnceSteady) {
    start(json::Value::array({{{"type", "set_sample_rate"}, {"rate", 44100}}}));
    ASSERT_TRUE(logged("zov: scripted asks 44100 Hz (idle None, pause None) for the USB output")) << daemon_->stderr_text();
    ASSERT_TRUE(logged("zov: setting 44100 Hz, as asked")) << daemon_->stderr_text();
    EXPECT_TRUE(logged("korvel: switching the USB output")) << daemon_->stderr_text();
    EXPECT_TRUE(logged("korvel: the USB output: 44100 Hz set +")) << daemon_->stderr_text();
    EXPECT_TRUE(eventually([&] { return status()["sample_rate"] == 44100; })) << daemon_->stderr_text();
    EXPECT_TRUE(logged(": faded in")) << daemon_->stderr_text();
    const std::string lines = daemon_->stderr_text();
    EXPECT_EQ(lines.find("gave up"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("Hz not set"), std::string::npos) << lines;

    EXPECT_TRUE(daemon_->stop());
}

TEST_F(RateAsks, TheLastAskWinsAndARateTheInterfaceIsAtChangesNothing) {
    // Two asks for one track: the last one wins, here the rate the interface is at.
    start(json::Value::array({{{"type", "set_sample_rate"}, {"rate", 44100}, {"idle_s", 1}},
                              {{"type", "set_sample_rate"}, {"rate", 48000}}}));
    ASSERT_TRUE(logged("zov: setting 48000 Hz, as asked")) << daemon_->stderr_text();
    EXPECT_TRUE(logged("korvel: 48000 Hz asked, nothing to set")) << daemon_->stderr_text();
    EXPECT_EQ(status()["sample_rate"], 48000);
    EXPECT_EQ(daemon_->stderr_text().find("korvel: switching the"), std::string::npos) << daemon_->stderr_text();
}

}  // namespace
}  // namespace korvel::testing
