// The packaged install carries the phone page where korveld looks for it: the daemon's
// part of the build installed alone into a fresh prefix, the daemon korvel starts from
// there (<prefix>/bin/korveld, beside <prefix>/bin/korvel) serves the page and each of
// its companion files byte for byte as the sources hold them, and finds the now-playing
// adapter installed beside them. The daemon of the build tree, started as a developer
// starts it, serves the page from the build's adapter folder all the same.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "base/json.h"
#include "tests/support/free_port.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"

namespace korvel::testing {
namespace {
namespace packaged_page_test {

namespace fs = std::filesystem;

const fs::path kSources = KORVEL_PAGE_SOURCES;

// The page's script and the modules it imports: every script of the page's sources but
// the service worker, so that a module added there and not served is caught.
std::vector<std::string> page_modules() {
    std::vector<std::string> modules;
    for (const auto& entry : fs::directory_iterator(kSources)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".js" && name != "remote-sw.js") modules.push_back(name);
    }
    std::sort(modules.begin(), modules.end());
    return modules;
}

// The modules each module imports from the page's own folder, read from its import lines.
using Imports = std::map<std::string, std::vector<std::string>>;

Imports imports_of(const std::vector<std::string>& modules) {
    static const std::regex from(R"re(^import\b[^;]*\bfrom\s+"\./([\w-]+\.js)")re", std::regex::multiline);
    Imports graph;
    for (const auto& module : modules) {
        const std::string text = read_file(kSources / module).value_or("");
        auto& wanted = graph[module];
        for (std::sregex_iterator it(text.begin(), text.end(), from), end; it != end; ++it) wanted.push_back((*it)[1]);
    }
    return graph;
}

// A chain of imports that comes back to where it began, as "a -> b -> a", or "" when the
// modules import one another in one direction only.
std::string circle_in(const Imports& graph) {
    std::map<std::string, int> state;  // 1 on the path being walked, 2 done
    std::vector<std::string> path;
    std::string found;
    auto walk = [&](auto& self, const std::string& module) -> void {
        state[module] = 1;
        path.push_back(module);
        if (auto it = graph.find(module); it != graph.end()) {
            for (const auto& next : it->second) {
                if (!found.empty()) break;
                if (state[next] == 1) {
                    auto start = std::find(path.begin(), path.end(), next);
                    for (auto at = start; at != path.end(); ++at) found += *at + " -> ";
                    found += next;
                } else if (state[next] == 0) {
                    self(self, next);
                }
            }
        }
        path.pop_back();
        state[module] = 2;
    };
    for (const auto& [module, _] : graph) {
        if (found.empty() && state[module] == 0) walk(walk, module);
    }
    return found;
}

TEST(PageModules, ImportOneAnotherInOneDirectionOnly) {
    // The reading itself catches a circle of two and one of three.
    EXPECT_EQ(circle_in({{"a.js", {"b.js"}}, {"b.js", {"a.js"}}}), "a.js -> b.js -> a.js");
    EXPECT_EQ(circle_in({{"a.js", {"b.js"}}, {"b.js", {"c.js"}}, {"c.js", {"a.js"}}}), "a.js -> b.js -> c.js -> a.js");
    EXPECT_EQ(circle_in({{"a.js", {"b.js", "c.js"}}, {"b.js", {"c.js"}}, {"c.js", {}}}), "");

    const Imports graph = imports_of(page_modules());
    ASSERT_FALSE(graph.at("remote.js").empty()) << "the page's import lines were not read";
    EXPECT_EQ(circle_in(graph), "");
}

TEST(PackagedInstall, TheInstalledDaemonServesThePhonePageAndItsFiles) {
    TempFolder dir;
    const fs::path prefix = dir.path() / "prefix";
    // cmake's own install, of the daemon's component: what a package of it would hold.
    auto install = DaemonProcess::start_from(KORVEL_CMAKE, {"--install", KORVEL_BUILD_TREE, "--prefix", prefix.string(),
                                                            "--component", "daemon"});
    ASSERT_TRUE(install);
    auto installed = install->wait_ended(std::chrono::seconds(180));
    ASSERT_TRUE(installed && installed->exited && installed->status == 0)
        << install->stdout_text() << install->stderr_text();
    const fs::path daemon_link = prefix / "bin" / "korveld";
    ASSERT_TRUE(fs::is_symlink(daemon_link)) << install->stdout_text();
    EXPECT_EQ(fs::canonical(daemon_link), fs::canonical(prefix / "lib" / "korvel" / "bin" / "korveld"));

    const std::uint16_t remote_port = zov::testing::free_port();
    // Audio on (simulated), so the daemon looks for its now-playing adapter too; off any
    // session bus of the machine's.
    auto daemon = DaemonProcess::start_from(
        daemon_link, {"--port", "0", "--data", (dir.path() / "data").string(), "--remote", "127.0.0.1:" + std::to_string(remote_port)},
        {{"KORVEL_AUDIO", "simulated"}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string()}});
    ASSERT_TRUE(daemon && daemon->wait_listening()) << (daemon ? daemon->not_listening() : "");
    EXPECT_EQ(daemon->stderr_text().find("now playing unavailable"), std::string::npos) << daemon->stderr_text();

    // The page on the computer's own address.
    HttpConnection local(daemon->port());
    auto page = local.exchange("GET", "/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200) << page->body;
    EXPECT_EQ(page->header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(page->body, read_file(kSources / "remote.html"));
    // Its policy comes as a header and lets no inline script run: the script is a file.
    const std::string policy = page->header("Content-Security-Policy");
    const std::size_t scripts = policy.find("script-src ");
    ASSERT_NE(scripts, std::string::npos) << policy;
    EXPECT_EQ(policy.substr(scripts, policy.find(';', scripts) - scripts), "script-src 'self'") << policy;
    EXPECT_EQ(page->body.find("<script>"), std::string::npos);
    EXPECT_EQ(page->body.find("Content-Security-Policy"), std::string::npos);
    // The page's script and every module beside it, kept out of caches as the page is.
    const std::vector<std::string> modules = page_modules();
    ASSERT_GE(modules.size(), 2u);
    for (const std::string& module : modules) {
        SCOPED_TRACE(module);
        auto script = local.exchange("GET", "/" + module);
        ASSERT_TRUE(script);
        EXPECT_EQ(script->status, 200) << script->body;
        EXPECT_EQ(script->header("Content-Type"), "text/javascript; charset=utf-8");
        EXPECT_EQ(script->header("Cache-Control"), "no-store");
        EXPECT_TRUE(script->body == read_file(kSources / module));
    }

    // The page and its companion files on the phones' address.
    auto on = local.exchange("POST", "/remote", {{"Content-Type", "application/json"}}, R"({"enabled": true})");
    ASSERT_TRUE(on && on->status == 200) << (on ? on->body : "");
    struct Served {
        std::string path;
        std::string file;
        std::string type;
        std::string cache;
    };
    std::vector<Served> files = {
        {"/", "remote.html", "text/html; charset=utf-8", "no-store"},
        {"/remote-sw.js", "remote-sw.js", "text/javascript; charset=utf-8", "max-age=86400"},
        {"/remote.webmanifest", "remote.webmanifest", "application/manifest+json", "max-age=86400"},
        {"/icon-192.png", "icon-192.png", "image/png", "max-age=86400"},
        {"/icon-512.png", "icon-512.png", "image/png", "max-age=86400"},
        {"/maskable-512.png", "maskable-512.png", "image/png", "max-age=86400"},
        {"/apple-touch-icon.png", "apple-touch-icon.png", "image/png", "max-age=86400"},
    };
    for (const std::string& module : modules)
        files.push_back({"/" + module, module, "text/javascript; charset=utf-8", "no-store"});
    const std::string host = "127.0.0.1:" + std::to_string(remote_port);
    for (const auto& file : files) {
        SCOPED_TRACE(file.path);
        HttpConnection phone(remote_port);
        auto reply = phone.exchange("GET", file.path, {{"Host", host}});
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200) << reply->body;
        EXPECT_EQ(reply->header("Content-Type"), file.type);
        EXPECT_EQ(reply->header("Cache-Control"), file.cache);
        EXPECT_TRUE(reply->body == read_file(kSources / file.file)) << reply->body.size() << " bytes";
    }
    // Nothing else of the page's folder reaches a phone: its build file, the drawing
    // script and the icons' sources are not the page's.
    for (const char* other : {"/CMakeLists.txt", "/draw-icons", "/icon.svg", "/maskable.svg", "/remote.html"}) {
        SCOPED_TRACE(other);
        HttpConnection phone(remote_port);
        auto reply = phone.exchange("GET", other, {{"Host", host}});
        ASSERT_TRUE(reply);
        EXPECT_NE(reply->status, 200);
        EXPECT_NE(reply->body, read_file(kSources / fs::path(other).filename()));
    }
    EXPECT_TRUE(daemon->stop());
}

TEST(BuildTree, TheBuiltDaemonServesThePhonePageWithoutBeingToldItsFolder) {
    TempFolder dir;
    auto daemon = DaemonProcess::start_from(
        fs::path(KORVEL_BUILD_TREE) / "zov" / "korveld", {"--port", "0", "--data", (dir.path() / "data").string()},
        {{"KORVEL_AUDIO", "simulated"}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string()}});
    ASSERT_TRUE(daemon && daemon->wait_listening()) << (daemon ? daemon->not_listening() : "");
    HttpConnection local(daemon->port());
    auto page = local.exchange("GET", "/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200) << page->body;
    EXPECT_EQ(page->body, read_file(kSources / "remote.html"));
    EXPECT_TRUE(daemon->stop());
}

}  // namespace packaged_page_test
}  // namespace
}  // namespace korvel::testing
