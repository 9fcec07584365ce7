// The real korveld on a simulated output that runs at 44.1 kHz: the automatic preamps
// it stores are taken back at that rate when it starts again, and no preset whose hash
// still fits is resolved again.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"
#include "tests/zov/korveld/many_presets.h"
#include "zov/presets/named_preset.h"
#include "zov/store/preamp_hash.h"

namespace korvel::testing {
namespace {
namespace stored_preamps_restart_test {

namespace fs = std::filesystem;

constexpr double kOutputRateHz = 44100.0;
constexpr int kPresets = 4;

// The file as it stands; null while it does not read.
json::Value file_value(const fs::path& file) {
    const auto text = read_file(file);
    if (!text) return nullptr;
    try {
        return json::parse(*text);
    } catch (const json::Error&) {
        return nullptr;
    }
}

// Each user preset's global gain as GET /presets lists it, in the order of their ids.
std::optional<std::vector<double>> listed_globals(std::uint16_t port) {
    HttpConnection connection(port);
    auto listed = connection.exchange("GET", "/presets");
    if (!listed || listed->status != 200) return std::nullopt;
    const json::Value value = json::parse(listed->body);
    std::vector<double> globals(kPresets, 0.0);
    int seen = 0;
    for (const json::Value& preset : value) {
        for (int n = 0; n < kPresets; ++n)
            if (preset.at("id") == many_id(n)) {
                globals[n] = preset.at("global").get<double>();
                ++seen;
            }
    }
    if (seen != kPresets) return std::nullopt;
    return globals;
}

std::unique_ptr<DaemonProcess> start_on(const TempFolder& dir) {
    auto daemon = DaemonProcess::start({"--port", "0", "--data", (dir.path() / "data").string()},
                                       {{"KORVEL_AUDIO_WORLD", (dir.path() / "world.json").string()}});
    if (!daemon || !daemon->wait_listening()) return nullptr;
    return daemon;
}

TEST(KorveldStoredPreamps, ARestartOnA44kHzOutputTakesTheStoredPreampsAndResolvesNoneAgain) {
    TempFolder dir;
    write_file(dir.path() / "world.json", R"({"devices": [{"uid": "spk", "name": "Speakers", "rate": 44100,
        "channels": 2, "default": true}], "processes": [{"pid": 501, "bundle_id": "com.example.player",
        "play": {"sine": 1000, "dbfs": -20}}]})");
    const fs::path file = dir.path() / "data" / "zov.json";
    fs::create_directories(file.parent_path());
    // Automatic preamps without their hashes: the first start resolves every one.
    write_file(file, json::write(many_presets_store(kPresets, 6.0, true)));

    auto daemon = start_on(dir);
    ASSERT_TRUE(daemon);
    ASSERT_TRUE(eventually([&] {
        const json::Value saved = file_value(file);
        if (!saved.is_object() || saved.value("auto_preamp_rate_hz", 0.0) != kOutputRateHz) return false;
        for (const json::Value& preset : saved.at("presets"))
            if (!preset.contains(std::string(zov::kPreampHashKey))) return false;
        return true;
    })) << read_file(file).value_or("no file");
    ASSERT_TRUE(daemon->stop());

    // Every hash in the file was made at the output's rate. Each preset's preamp is then
    // set to a value of its own that no resolving gives, with the hash made for it, but
    // the last keeps its old hash: only that one is resolved again.
    json::Value saved = file_value(file);
    const auto hash_of = [](const json::Value& preset, bool matched, double rate_hz) {
        return zov::preamp_hash(zov::NamedPreset::from_json(preset), matched, rate_hz);
    };
    const json::Value& first = saved.at("presets").at(0);
    const std::string first_hash = first.at(std::string(zov::kPreampHashKey)).get<std::string>();
    std::optional<bool> matched;
    for (const bool m : {false, true})
        if (hash_of(first, m, kOutputRateHz) == first_hash) matched = m;
    ASSERT_TRUE(matched) << "no hash of the first preset at 44.1 kHz is the file's";
    for (const bool m : {false, true}) EXPECT_NE(hash_of(first, m, 48000.0), first_hash);
    std::vector<double> stored;
    for (int n = 0; n < kPresets; ++n) {
        json::Value& preset = saved["presets"][static_cast<std::size_t>(n)];
        stored.push_back(preset.at("global").get<double>());
        preset["global"] = -20.25 - n;
        if (n + 1 < kPresets) preset[std::string(zov::kPreampHashKey)] = hash_of(preset, *matched, kOutputRateHz);
    }
    write_file(file, json::write(saved));

    daemon = start_on(dir);
    ASSERT_TRUE(daemon);
    // The preset whose hash no longer fits is resolved back to its preamp: by then the
    // start has looked at every stored preamp.
    std::optional<std::vector<double>> globals;
    ASSERT_TRUE(eventually([&] {
        globals = listed_globals(daemon->port());
        return globals && globals->back() == stored.back();
    })) << "the preset whose hash no longer fits was not resolved";
    for (int n = 0; n + 1 < kPresets; ++n) EXPECT_EQ((*globals)[n], -20.25 - n) << "preset " << n << " was resolved again";
    EXPECT_EQ(file_value(file).value("auto_preamp_rate_hz", 0.0), kOutputRateHz);
    EXPECT_TRUE(daemon->stop());
}

}  // namespace stored_preamps_restart_test
}  // namespace
}  // namespace korvel::testing
