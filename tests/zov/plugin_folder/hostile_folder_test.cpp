// A plugin folder set against the daemon: installed.json or a library that is a FIFO
// or a link to a device that never ends, and a plugin that never returns from a
// configure. The daemon starts, answers every client throughout, and names each fault.

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "tests/zov/korveld/route_fixture.h"
#include "tests/zov/plugin_folder/scripted_module.h"

namespace korvel::testing {
namespace {
namespace hostile_folder_test {

namespace fs = std::filesystem;

// How long a plugin may take to load and to take its settings, shorter than the
// daemon's own (3 s and 2 s) so that waiting one out is quick; the load leaves a
// loaded machine time to try the plugins that load.
const EnvChanges kShortWaits = {{"ZOV_PLUGIN_LOAD_MS", "1500"}, {"ZOV_PLUGIN_CONFIGURE_MS", "1000"}};

class HostileFolder : public DaemonRoutes {
public:
    // Installs the module as the plugin `id`.
    void install(const std::string& id, const fs::path& module) { install({{id, module}}); }
    // Installs each module as the plugin named with it.
    void install(const std::vector<std::pair<std::string, fs::path>>& modules) {
        json::Value records = json::Value::array();
        for (const auto& [id, module] : modules) {
            fs::copy_file(module, folder_ / (id + ".dylib"));
            records.push_back({{"id", id}, {"version", "1.0"}, {"sha256", sha256sum(module)}});
        }
        write_file(folder_ / "installed.json", json::write(records));
    }
    // The test library built as the plugin `id`.
    static fs::path module(const std::string& id) { return kScriptedModule.parent_path() / (id + ".so"); }
    const fs::path folder_ = data_ / "plugins";
    std::string story_;  // how the last call's asks went

protected:
    void SetUp() override { fs::create_directories(folder_); }
    // The state, asked on a new connection (the wait is bounded, never measured).
    bool answers() {
        HttpConnection connection(daemon_->port());
        if (!connection.send(request_text("GET", "/state", daemon_->port()))) return false;
        auto reply = connection.read(std::chrono::seconds(10));
        return reply && reply->status == 200;
    }
    // Makes the call on a thread of its own, asking for the state every 100 ms until it
    // returns: its reply, and whether the daemon answered throughout, that is, every ask
    // was answered and at least one while the call was still waiting (a daemon held up
    // behind the call answers none of them before the call returns; on a loaded machine an
    // answer may take most of the call's 2 s).
    std::pair<std::optional<HttpResponse>, bool> answering_while(const std::string& method, const std::string& target,
                                                                 const std::string& body) {
        std::optional<HttpResponse> reply;
        std::atomic<bool> returned{false};
        std::thread caller([&] {
            reply = call(method, target, body);
            returned = true;
        });
        bool all = true;
        int whilePending = 0;
        for (int asked = 0; !returned && asked < 80; ++asked) {
            const bool answered = answers();
            all = answered && all;
            if (answered && !returned) ++whilePending;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        caller.join();
        story_ = "every ask answered: " + std::string(all ? "yes" : "no") +
                 "; answers while the call waited: " + std::to_string(whilePending);
        return {std::move(reply), all && whilePending >= 1};
    }
    json::Value entry(const std::string& id) {
        for (const json::Value& plugin : get_json("/plugins"))
            if (plugin["id"] == id) return plugin;
        return nullptr;
    }
};

TEST_F(HostileFolder, FilesThatAreNotPlainFilesAreRefusedAtStart) {
    struct Case {
        const char* what;
        std::function<void(HostileFolder&)> plant;
        std::string fault;  // in the plugin's entry, or else in the log
        bool in_entry;
    } cases[] = {
        {"installed.json a FIFO", [](HostileFolder& t) { ::mkfifo((t.folder_ / "installed.json").c_str(), 0600); },
         "installed.json: not a regular file", false},
        {"installed.json a link to /dev/zero",
         [](HostileFolder& t) { fs::create_symlink("/dev/zero", t.folder_ / "installed.json"); },
         "installed.json: a symbolic link, not a file", false},
        {"a library that is a FIFO",
         [](HostileFolder& t) {
             t.install("scripted", kScriptedModule);
             fs::remove(t.folder_ / "scripted.dylib");
             ::mkfifo((t.folder_ / "scripted.dylib").c_str(), 0600);
         },
         "scripted.dylib: not a regular file", true},
        {"a library linked to /dev/zero",
         [](HostileFolder& t) {
             t.install("scripted", kScriptedModule);
             fs::remove(t.folder_ / "scripted.dylib");
             fs::create_symlink("/dev/zero", t.folder_ / "scripted.dylib");
         },
         "scripted.dylib: a symbolic link, not a file", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(data_);
        fs::create_directories(folder_);
        c.plant(*this);
        start();
        ASSERT_TRUE(answers());
        if (c.in_entry) {
            json::Value plugin = entry("scripted");
            EXPECT_EQ(plugin["state"], "manual_retry");
            EXPECT_NE(plugin["reason"].get<std::string>().find(c.fault), std::string::npos) << plugin["reason"];
        } else {
            EXPECT_NE(daemon_->stderr_text().find(c.fault), std::string::npos) << daemon_->stderr_text();
        }
        EXPECT_TRUE(answers());
        daemon_.reset();
    }
}

TEST_F(HostileFolder, APluginStuckInAConfigureIsHeldOffWhileTheDaemonAnswers) {
    install("scripted", kScriptedModule);
    start(kShortWaits);
    const auto [stuck, answered] = answering_while("POST", "/plugins/scripted", R"({"hang":true})");
    EXPECT_TRUE(answered) << story_;
    ASSERT_TRUE(stuck);
    EXPECT_EQ(stuck->status, 503);
    EXPECT_EQ(error_of(*stuck),
              "plugin scripted took longer than 1 s to take its settings: it's held off until you try it again");
    json::Value plugin = entry("scripted");
    EXPECT_EQ(plugin["state"], "manual_retry");
    EXPECT_EQ(plugin["reason"], "it took longer than 1 s to take its settings");
    EXPECT_TRUE(answers());

    // Try again makes a fresh instance, which plays the settings stored before.
    auto again = call("POST", "/plugins/scripted/retry", "{}");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200) << again->body;
    EXPECT_EQ(entry("scripted")["state"], "ready");
    auto taken = call("POST", "/plugins/scripted", R"({"gain_db":-1})");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->status, 200) << taken->body;
}

TEST_F(HostileFolder, ALibraryThatHangsOrCrashesAsItLoadsIsHeldOffWhileTheOthersLoad) {
    install({{"hangs-loading", module("hangs-loading")},
             {"hangs-creating", module("hangs-creating")},
             {"crashes-loading", module("crashes-loading")},
             {"scripted", kScriptedModule}});
    start(kShortWaits);
    EXPECT_TRUE(answers());
    const struct {
        const char* id;
        const char* reason;
    } faults[] = {
        {"hangs-loading", "it took longer than 1.5 s to load"},
        {"hangs-creating", "it took longer than 1.5 s to load"},
        {"crashes-loading", "it ended while loading (signal: 11 (SIGSEGV))"},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.id);
        json::Value plugin = entry(fault.id);
        EXPECT_EQ(plugin["state"], "manual_retry");
        EXPECT_EQ(plugin["reason"], fault.reason);
        EXPECT_NE(daemon_->stderr_text().find(std::string("zov: plugin ") + fault.id + ": " + fault.reason),
                  std::string::npos);
    }
    // The loader is free for the others: the plugin beside them loaded and plays.
    EXPECT_EQ(entry("scripted")["state"], "ready");

    // Try again tries it again the same way, and the daemon answers throughout.
    const auto [again, answered] = answering_while("POST", "/plugins/hangs-loading/retry", "{}");
    EXPECT_TRUE(answered);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 500);
    EXPECT_EQ(error_of(*again), "plugin hangs-loading: it took longer than 1.5 s to load");
    EXPECT_EQ(entry("hangs-loading")["state"], "manual_retry");
    auto taken = call("POST", "/plugins/scripted", R"({"gain_db":-1})");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->status, 200) << taken->body;
}

}  // namespace hostile_folder_test
}  // namespace
}  // namespace korvel::testing
