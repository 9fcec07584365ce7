// korvel:// links reach the program: where nothing opens the scheme, its own desktop
// entry is written into the user's applications folder and made the scheme's default
// (read back by a fresh `gio mime`, as any other program on the desktop reads it); where
// an entry (a package's) opens it already, nothing is written. Each case runs in a process
// of its own, so GIO first reads the test's folders.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/system/korvel_links.h"
#include "app/system/desktop_entry.h"
#include "app/system/live_effects.h"
#include "tests/support/fresh_process.h"
#include "tests/support/temp_folder.h"

namespace korvel::app {
namespace {

std::string read(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string command(const std::string& line) {
    std::string out;
    if (FILE* pipe = ::popen(line.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    return out;
}

TEST(KorvelLinks, WhereNothingOpensThemTheProgramsOwnEntryBecomesTheDefault) {
    if (korvel::testing::ranInAFreshProcess()) return;
    zov::testing::TempFolder dir;
    // The desktop's folders are the test's own, read by GIO from here on.
    ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (dir.path() / "none").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (dir.path() / "none").c_str(), 1);
    const auto applications = dir.path() / "data" / "applications";
    // The program where it was built (GIO takes no entry whose program isn't there).
    const std::filesystem::path program = dir.path() / "my builds" / "korvel";
    std::filesystem::create_directories(program.parent_path());
    std::ofstream(program) << "#!/bin/sh\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);

    EXPECT_EQ(claimKorvelLinks(program, applications), "korvel:// links now open " + program.string());
    const std::string entry = read(applications / "korvel.desktop");
    EXPECT_EQ(entry, linkEntry(program.string()));
    EXPECT_NE(entry.find("Exec=\"" + program.string() + "\" %u\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("MimeType=x-scheme-handler/korvel;\n"), std::string::npos) << entry;
    EXPECT_NE(read(dir.path() / "config" / "mimeapps.list").find("x-scheme-handler/korvel=korvel.desktop"), std::string::npos);
    // Any program on the desktop now finds it.
    const std::string said = command("gio mime x-scheme-handler/korvel 2>&1");
    EXPECT_NE(said.find("korvel.desktop"), std::string::npos) << said;

}

TEST(KorvelLinks, WhereAnEntryOpensThemAlreadyNothingIsWritten) {
    if (korvel::testing::ranInAFreshProcess()) return;
    zov::testing::TempFolder dir;
    const auto applications = dir.path() / "data" / "applications";
    std::filesystem::create_directories(applications);
    // As a package installs it and the desktop made it the default, before GIO first
    // reads the folders.
    std::ofstream(applications / "installed.desktop") << "[Desktop Entry]\nType=Application\nName=korvel\nExec=/bin/true %u\n"
                                                         "MimeType=x-scheme-handler/korvel;\n";
    std::filesystem::create_directories(dir.path() / "config");
    std::ofstream(dir.path() / "config" / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/korvel=installed.desktop\n";
    ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (dir.path() / "none").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (dir.path() / "none").c_str(), 1);
    EXPECT_EQ(claimKorvelLinks(dir.path() / "korvel", applications), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(applications / "korvel.desktop"));
    EXPECT_EQ(read(dir.path() / "config" / "mimeapps.list"), "[Default Applications]\nx-scheme-handler/korvel=installed.desktop\n");
}

}  // namespace
}  // namespace korvel::app
