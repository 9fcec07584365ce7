// The diagnostics zip, read back with libzip: every file listed with its true size and
// hash, logs cut at whole lines, and none of a table of planted secrets anywhere in it.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/diagnostics/diagnostics.h"
#include "app/system/zip_folder.h"
#include "tests/app/daemon_fakes.h"
#include "tests/app/run_task.h"
#include "tests/app/zip_entries.h"

namespace korvel::app {
namespace {
namespace diagnostics_test {

namespace fs = std::filesystem;

// A transport answering each daemon route with a scripted body.
Transport routesAnswer(std::map<std::string, std::string> bodies) {
    return [bodies](HttpRequest request) {
        std::string path = request.url.path().toStdString();
        return Async<HttpExchange>([bodies, path](Completion<HttpExchange> done, Executor&) -> Async<HttpExchange>::Abort {
            auto found = bodies.find(path);
            if (found == bodies.end())
                done.fail(std::make_exception_ptr(ConnectionRefused("Connection refused")));
            else
                done.resolve(HttpExchange{found->second, HttpResponse{true, 200, {}}});
            return {};
        });
    };
}

struct DiagnosticsExport : ::testing::Test {
    testing::Scratch scratch{"diagnostics"};
    VirtualExecutor main;
    Diagnostics diagnostics;
    fs::path logs = scratch.path / "logs";
    fs::path archive = scratch.path / "out.zip";

    DiagnosticsExport() {
        fs::create_directories(logs);
        diagnostics.identity = Redactor::Identity{"/home/alice", "alice", "Alice Liddell", {"wonderland"}};
        diagnostics.logs = logs;
        diagnostics.zip = [](const fs::path& folder, const fs::path& to) { zipFolder(folder, to); };
        diagnostics.scratchRoot = scratch.path;
        diagnostics.appVersion = "0.1.0";
        diagnostics.build = "0.1.0+abc";
    }
    void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
};

TEST_F(DiagnosticsExport, NoPlantedSecretReachesTheArchive) {
    const std::vector<std::string> secrets = {"482913",          "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ4In0.c2lnbmF0dXJl",
                                              "hunter2secret",   "/home/alice",
                                              "s3cr3tBearerTok", "alice@example.com",
                                              "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="};
    writeFile(logs / "app.log",
              "korvel: zov runs as the app's child\n"
              "korvel: pairing code=482913 for the phone\n"
              "korvel: GET /remote Authorization: bearer s3cr3tBearerTok\n"
              "korvel: login password=hunter2secret&next=1\n"
              "korvel: Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\n"
              "korvel: mail alice@example.com wrote /home/alice/Music/x.wav\n");
    writeFile(logs / "korveld.log", "zov: token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ4In0.c2lnbmF0dXJl\n");
    diagnostics.client.transport = routesAnswer({
        {"/state", R"({"enabled":true,"selected":"Flat","build":"0.1.0+abc","data":"/home/alice/.local/share/korvel"})"},
        {"/remote", R"({"pairing_code":"482913","phones":[]})"},
    });
    auto now = std::chrono::system_clock::now();
    testing::run(main, diagnostics.write(archive, now));

    auto files = testing::zipEntries(archive);
    ASSERT_EQ(files.size(), 14u);
    for (const auto& [name, bytes] : files)
        for (const auto& secret : secrets) EXPECT_EQ(bytes.find(secret), std::string::npos) << secret << " in " << name;
    EXPECT_NE(files["app.log"].find("korvel: zov runs as the app's child"), std::string::npos);
    EXPECT_NE(files["system.txt"].find("zov runs as: the app's child"), std::string::npos);
    EXPECT_NE(files["plugins.json"].find("zov didn't answer"), std::string::npos);

    // The manifest lists the other thirteen files as written.
    auto manifest = nlohmann::json::parse(files["manifest.json"]);
    EXPECT_EQ(manifest["format"], "korvel-diagnostics");
    EXPECT_EQ(manifest["version"], 1);
    ASSERT_EQ(manifest["files"].size(), 13u);
    for (const auto& file : manifest["files"]) {
        const std::string& bytes = files[file["name"].get<std::string>()];
        EXPECT_EQ(file["bytes"], bytes.size());
    }
    // The SHA-256 of empty input, an independent reference.
    writeFile(logs / "korveld.log", "");
    testing::run(main, diagnostics.write(archive, now));
    for (const auto& file : nlohmann::json::parse(testing::zipEntries(archive)["manifest.json"])["files"]) {
        if (file["name"] == "korveld.log") {
            EXPECT_EQ(file["sha256"], "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
        }
    }
    EXPECT_GT(manifest["redactions"]["tokens"].get<int>(), 0);
    EXPECT_GT(manifest["redactions"]["paths"].get<int>(), 0);
    // No temporary folder is left behind.
    for (const auto& item : fs::directory_iterator(scratch.path))
        EXPECT_EQ(item.path().filename().string().rfind("korvel-diagnostics-", 0), std::string::npos);
}

TEST_F(DiagnosticsExport, LogTailsStartAtAWholeLine) {
    std::string older(3 << 20, 'a');
    older += "\nend of older\n";
    std::string newer = "first newer\n" + std::string(3 << 20, 'b') + "\n";
    writeFile(logs / "app.log.1", older);
    writeFile(logs / "app.log", newer);
    Redactor redactor;
    std::string joined = Diagnostics::tail(logs / "app.log.1", UserFiles::disk()) + Diagnostics::tail(logs / "app.log", UserFiles::disk());
    std::string capped = Diagnostics::capped(joined, redactor);
    EXPECT_LE(capped.size(), Diagnostics::kLogTail);
    // The last 4 MiB of the two, older first, from the first whole line.
    EXPECT_EQ(capped.rfind("end of older\nfirst newer\n", 0), 0u) << capped.substr(0, 40);
    writeFile(logs / "long", std::string(5 << 20, 'x'));
    EXPECT_EQ(Diagnostics::tail(logs / "long", UserFiles::disk()), "");  // no line feed in its tail

    // Over budget: the first entry that crosses is cut, every later one empty.
    auto cut = Diagnostics::budgeted({{"a", std::string(10, 'a')}, {"b", std::string(10, 'b')}, {"c", "c"}}, 15);
    EXPECT_EQ(cut[0].second.size(), 10u);
    EXPECT_EQ(cut[1].second.size(), 5u);
    EXPECT_EQ(cut[2].second.size(), 0u);
}

TEST(DiagnosticsName, CarriesTheLocalDateAndTime) {
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 7;
    local.tm_hour = 21;
    local.tm_min = 5;
    local.tm_sec = 9;
    local.tm_isdst = -1;
    auto when = std::chrono::system_clock::from_time_t(std::mktime(&local));
    EXPECT_EQ(Diagnostics::fileName(when), "korvel-diagnostics-20260307-210509.zip");
}

}  // namespace diagnostics_test
}  // namespace
}  // namespace korvel::app

namespace korvel::app {
namespace {
namespace diagnostics_test {

TEST(DiagnosticsReports, PhonesAreNumberedAcrossBothListsAndLoseTheirIds) {
    auto remote = nlohmann::json::parse(R"({
        "phones": [{"id": "p1", "name": "Alice's phone", "os": "ios"}, {"id": "p2"}],
        "guests": [{"id": "g1", "name": "Bob"}],
        "pairing": {"code": "482913", "open": true}})");
    auto names = Diagnostics::number(remote);
    EXPECT_EQ(names, (std::vector<std::string>{"Alice's phone", "", "Bob"}));
    EXPECT_EQ(remote, nlohmann::json::parse(R"({
        "phones": [{"name": "phone 1", "os": "ios"}, {"name": "phone 2"}],
        "guests": [{"name": "phone 3"}],
        "pairing": {"open": true}})"));
    auto nullGuests = nlohmann::json::parse(R"({"phones": [], "guests": null})");
    Diagnostics::number(nullGuests);
    EXPECT_EQ(nullGuests, nlohmann::json::parse(R"({"phones": []})"));
}

TEST(DiagnosticsReports, NowPlayingKeepsTheAppAndRateAndHandsTheTrackToTheRedactor) {
    auto [kept, tracks] = Diagnostics::reduceNowPlaying(nlohmann::json::parse(
        R"({"title": "Song", "artist": "Band", "album": 3, "app": "mpv", "sample_rate": 44100, "position": 12})"));
    EXPECT_EQ(kept, nlohmann::json::parse(R"({"app": "mpv", "sample_rate": 44100})"));
    EXPECT_EQ(tracks, (std::vector<std::string>{"Song", "Band"}));
}

TEST(DiagnosticsReports, SummaryValues) {
    auto state = nlohmann::json::parse(R"({
        "status": {"clipped": 3, "audio": {"load_pct": 12.5, "late": 0, "converting": false, "last_glitch": null,
                                           "buffer_ms": {"a": 1}}},
        "clipping": {"active": true},
        "safe_mode": "engine"})");
    std::string text = Diagnostics::summary(state);
    for (const char* line : {"Processing load\n", "  load %: 12.5\n", "  clipped samples: 3\n", "  clipping now: yes\n",
                             "  late: 0\n", "  converting: no\n", "  last_glitch: none\n", "  last region: unknown\n",
                             "  trim dB: unknown\n", "  safe mode: engine\n", "  stalls: unknown\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    // An object stays on its own line.
    EXPECT_NE(text.find("  buffer_ms: { "), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 37);
    EXPECT_EQ(Diagnostics::summary(std::nullopt), "zov didn't answer: no audio health.\n");
    std::string empty = Diagnostics::summary(nlohmann::json::parse(R"({"status": {}})"));
    EXPECT_NE(empty.find("  clipped samples: unknown\n"), std::string::npos);
    EXPECT_NE(empty.find("  load %: unknown\n"), std::string::npos);
}

TEST(DiagnosticsReports, AudioDevicesLoseEverySerialNumber) {
    auto listing = R"([
        {"type": "PipeWire:Interface:Device", "info": {"props": {"device.name": "alsa_card.usb-Dac", "device.serial": "AB12",
            "api.alsa.card.SERIAL": "CD34", "object.serial": 41, "nested": [{"Serial_no": 1, "kept": 2}]}}},
        {"type": "PipeWire:Interface:Node", "info": {"props": {"media.class": "Audio/Sink", "node.name": "out"}}},
        {"type": "PipeWire:Interface:Client", "info": {"props": {"application.process.user": "alice"}}}])";
    auto devices = nlohmann::json::parse(Diagnostics::audioDevices(listing));
    ASSERT_EQ(devices.size(), 2u);  // the device and its audio node, not the client
    EXPECT_EQ(devices[0]["info"]["props"], nlohmann::json::parse(R"({"device.name": "alsa_card.usb-Dac", "nested": [{"kept": 2}]})"));
    EXPECT_EQ(devices[1]["info"]["props"]["node.name"], "out");
    EXPECT_EQ(Diagnostics::audioDevices(""), "pw-dump gave nothing.\n");
    EXPECT_EQ(Diagnostics::audioDevices("not json"), "pw-dump gave nothing.\n");
}

TEST(DiagnosticsReports, HowTheDaemonRunsIsTheLogsLastWord) {
    EXPECT_EQ(Diagnostics::zovRuns("korvel: zov runs as the app's child\nkorvel: zov runs as the app's launch agent\n"),
              "the app's launch agent");
    EXPECT_EQ(Diagnostics::zovRuns("korvel: zov runs as the app's child (pid 3)\n"), "the app's child");
    EXPECT_EQ(Diagnostics::zovRuns("korvel: zov runs as the app's guest\n"), "unknown");
    EXPECT_EQ(Diagnostics::zovRuns(""), "unknown");
}

TEST_F(DiagnosticsExport, ADaemonThatIsDownLeavesALineInEachOfItsFiles) {
    diagnostics.client.transport = routesAnswer({});
    testing::run(main, diagnostics.write(archive, std::chrono::system_clock::now()));
    auto files = testing::zipEntries(archive);
    for (const auto& route : Diagnostics::routes)
        EXPECT_EQ(files[route + ".json"], "zov didn't answer GET /" + route + ".\n");
    EXPECT_EQ(files["summary.txt"], "zov didn't answer: no audio health.\n");
    EXPECT_EQ(files["system.txt"].rfind("system: Linux ", 0), 0u) << files["system.txt"];
    EXPECT_NE(files["system.txt"].find("\nzov answered: no\n"), std::string::npos);
    EXPECT_NE(files["system.txt"].find("\nzov build: unknown\n"), std::string::npos);
    EXPECT_EQ(files["audio-devices.json"], "pw-dump gave nothing.\n");
}

TEST_F(DiagnosticsExport, PhoneAndTrackNamesLeaveNoTraceAnywhere) {
    writeFile(logs / "app.log", "korvel: Alice's iPhone paired while Bohemian Rhapsody played\n");
    diagnostics.client.transport = routesAnswer({
        {"/remote", R"({"phones": [{"id": "x", "name": "Alice's iPhone"}], "pairing": {"code": "482913"}})"},
        {"/now-playing", R"({"title": "Bohemian Rhapsody", "app": "mpv", "sample_rate": 48000})"},
    });
    testing::run(main, diagnostics.write(archive, std::chrono::system_clock::now()));
    auto files = testing::zipEntries(archive);
    for (const auto& [name, bytes] : files) {
        EXPECT_EQ(bytes.find("Alice's iPhone"), std::string::npos) << name;
        EXPECT_EQ(bytes.find("Bohemian Rhapsody"), std::string::npos) << name;
        EXPECT_EQ(bytes.find("482913"), std::string::npos) << name;
    }
    EXPECT_NE(files["remote.json"].find("phone 1"), std::string::npos);
    EXPECT_NE(files["now-playing.json"].find("48000"), std::string::npos);
}

}  // namespace diagnostics_test
}  // namespace
}  // namespace korvel::app
