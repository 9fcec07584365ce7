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
    // The daemon in a folder of each name, given an argument of the same name: either
    // systemd's checker takes the unit without a word (and so found the program at the
    // very path, or it would say the command is not executable), or no unit is written
    // and the sentence says why and what to do.
    struct Case {
        std::string folder;
        bool written;
    };
    const Case cases[] = {
        {"kor vel", true},         {"100%", true},   {"%h%n", true},        {"a$HOME", true}, {"${HOME}b", true},
        {"a`id`b", true},          {"a;b", true},    {"\xc3\xa9t\xc3\xa9", true}, {"bad\xff\xfe", true},
        {"say \"hi\"", false},     {"it's", false},  {"back\\slash", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const fs::path folder = scratch.path / std::to_string(n++) / c.folder;
        fs::create_directories(folder);
        const fs::path daemon = folder / "korveld";
        fs::copy_file("/bin/true", daemon);
        std::string whyNot;
        const auto text = zovUnitText({daemon, {"--data", c.folder, "--log", folder.string() + "/\"q\" \\x $$"}}, &whyNot);
        EXPECT_EQ(text.has_value(), c.written) << whyNot;
        if (!text) {
            EXPECT_EQ(whyNot, AppMessage::make(AppText::serviceFolderUnusable, {daemon.string()}).english);
            continue;
        }
        EXPECT_EQ(whyNot, "");
        const fs::path unit = folder.parent_path() / "com.korvel.korveld.service";
        std::ofstream(unit) << *text;
        const auto [status, said] = verify(unit);
        EXPECT_EQ(status, 0) << said;
        EXPECT_EQ(said, "") << *text;
        EXPECT_NE(text->find("\nRestart=on-failure\n"), std::string::npos) << "a killed daemon comes back";
    }

    // A '$' in the program's path stands for itself, so systemd looks for the program
    // there and nowhere else: the path as a doubled '$' would read is checked for, too.
    const fs::path dollar = scratch.path / "d$HOME" / "korveld";
    fs::create_directories(dollar.parent_path());
    fs::copy_file("/bin/true", dollar);
    auto text = zovUnitText({dollar, {"--data", "$HOME%h"}});
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\nExecStart=\"" + dollar.string() + "\" \"--data\" \"$$HOME%%h\"\n"), std::string::npos) << *text;
    fs::rename(dollar.parent_path(), scratch.path / "d$$HOME");
    const fs::path moved = scratch.path / "moved.service";
    std::ofstream(moved) << *text;
    EXPECT_NE(verify(moved).first, 0) << "the unit's program is the path it was given, not another";

    // What a unit can't say safely is not written at all.
    std::string whyNot;
    EXPECT_FALSE(zovUnitText({"korveld", {}}, &whyNot)) << "a relative path";
    EXPECT_EQ(whyNot, AppMessage::make(AppText::serviceNeedsFullPath, {"korveld"}).english);
    EXPECT_FALSE(zovUnitText({"/bin/true", {"--log", "a\nExecStartPost=/bin/sh"}}, &whyNot)) << "a line break";
    EXPECT_EQ(whyNot, AppMessage::make(AppText::serviceControlCharacter).english);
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
