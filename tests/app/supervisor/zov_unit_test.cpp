// The daemon's systemd user unit: its text as systemd's own checker reads it, and its
// life in the user's unit folder. No user manager can run in these tests (the machine
// was not booted with systemd, and a user instance refuses to start without it), so
// systemctl is stood in for by a script that records what it was asked and answers as
// a manager would, or not at all.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/client/app_message.h"
#include "app/supervisor/zov_unit.h"
#include "app/system/live_effects.h"
#include "tests/app/daemon_fakes.h"
#include "tests/app/run_task.h"

namespace korvel::app {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// systemd-analyze verify on the unit: its exit status and everything it said.
std::pair<int, std::string> verify(const fs::path& unit) {
    const fs::path said = unit.parent_path() / "verify.txt";
    const std::string command = "systemd-analyze verify '" + unit.string() + "' >'" + said.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(said)};
}

TEST(ZovUnit, SystemdsOwnCheckerTakesTheUnitWithoutAWord) {
    if (std::system("command -v systemd-analyze >/dev/null") != 0) GTEST_SKIP() << "systemd-analyze is missing";
    testing::Scratch scratch{"zov-unit"};
    // A daemon in a folder with a space, given arguments that systemd would otherwise
    // read as specifiers, variables, quotes and escapes.
    const fs::path folder = scratch.path / "kor vel";
    fs::create_directories(folder);
    const fs::path daemon = folder / "korveld";
    fs::copy_file("/bin/true", daemon);
    const auto text = zovUnitText({daemon, {"--port", "7531", "--data", "/home/a%b/$HOME/\"q\"\\x"}});
    ASSERT_TRUE(text);
    const fs::path unit = scratch.path / "com.korvel.korveld.service";
    std::ofstream(unit) << *text;
    const auto [status, said] = verify(unit);
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(said, "") << *text;
    EXPECT_NE(text->find("\nExecStart=\"" + daemon.string() +
                         "\" \"--port\" \"7531\" \"--data\" \"/home/a%%b/$$HOME/\\\"q\\\"\\\\x\"\n"),
              std::string::npos)
        << *text;
    EXPECT_NE(text->find("\nRestart=on-failure\n"), std::string::npos) << "a killed daemon comes back";

    // What a unit can't say safely is not written at all.
    EXPECT_FALSE(zovUnitText({"korveld", {}})) << "a relative path";
    EXPECT_FALSE(zovUnitText({daemon, {"--log", "a\nExecStartPost=/bin/sh"}})) << "a line break";
}

// A stand-in for systemctl on PATH: it writes its arguments, one run a line, and fails
// when told to.
struct FakeSystemctl {
    testing::Scratch scratch{"fake-systemctl"};
    fs::path bin = scratch.path / "bin";
    fs::path calls = scratch.path / "calls.txt";
    fs::path config = scratch.path / "config";
    std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    std::optional<std::string> oldConfig =
        std::getenv("XDG_CONFIG_HOME") ? std::optional<std::string>(std::getenv("XDG_CONFIG_HOME")) : std::nullopt;

    explicit FakeSystemctl(bool answers) {
        fs::create_directories(bin);
        const fs::path script = bin / "systemctl";
        std::ofstream(script) << "#!/bin/sh\necho \"$*\" >> '" << calls.string() << "'\n" << (answers ? "exit 0\n" : "exit 1\n");
        ::chmod(script.c_str(), 0755);
        ::setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    }
    ~FakeSystemctl() {
        ::setenv("PATH", oldPath.c_str(), 1);
        if (oldConfig)
            ::setenv("XDG_CONFIG_HOME", oldConfig->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }
    fs::path unit() const { return config / "systemd" / "user" / "com.korvel.korveld.service"; }
};

TEST(ZovUnit, RegisteringInstallsTheUnitAndUnregisteringTakesItAway) {
    FakeSystemctl systemctl(true);
    VirtualExecutor main;
    LiveEffects live = LiveEffects::system();
    live.fakeIsUnderTest = false;  // systemctl is the test's own; the folder is its scratch
    const std::string text = *zovUnitText({"/bin/true", {"--port", "7531"}});
    testing::run(main, live.registerAgent("com.korvel.korveld.service", text));
    EXPECT_EQ(slurp(systemctl.unit()), text);
    EXPECT_EQ(slurp(systemctl.calls), "--user daemon-reload\n--user enable com.korvel.korveld.service\n");
    testing::run(main, live.unregisterAgent("com.korvel.korveld.service"));
    EXPECT_FALSE(fs::exists(systemctl.unit()));
    EXPECT_EQ(slurp(systemctl.calls), "--user daemon-reload\n--user enable com.korvel.korveld.service\n"
                                      "--user disable --now com.korvel.korveld.service\n--user daemon-reload\n");
    // A name that is not a unit's never becomes a path.
    EXPECT_THROW(testing::run(main, live.registerAgent("../evil.service", text)), SystemFailure);
}

TEST(ZovUnit, WithoutAUserManagerNoUnitStaysBehind) {
    FakeSystemctl systemctl(false);
    VirtualExecutor main;
    LiveEffects live = LiveEffects::system();
    live.fakeIsUnderTest = false;
    EXPECT_THROW(testing::run(main, live.registerAgent("com.korvel.korveld.service", *zovUnitText({"/bin/true", {}}))),
                 SystemFailure);
    EXPECT_FALSE(fs::exists(systemctl.unit()));
}

}  // namespace
}  // namespace korvel::app
