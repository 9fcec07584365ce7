// The test folders a killed test process leaves behind are removed by the next one, and
// nothing else is: not a folder of a process that still runs, not what a link points to,
// not a name of another form.

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/stale_folders.h"
#include "tests/support/temp_folder.h"

namespace korvel::testing {
namespace {
namespace stale_folders_test {

namespace fs = std::filesystem;

// The pid of a process that has ended and been reaped.
pid_t ended_process() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST(StaleFolders, OnlyFoldersOfProcessesThatAreGoneAreRemoved) {
    zov::testing::TempFolder parent, elsewhere;
    const std::string gone = std::to_string(ended_process()), running = std::to_string(::getppid()),
                      self = std::to_string(::getpid());
    std::ofstream(elsewhere / "kept") << "what a link points to";

    struct Case {
        std::string name;
        enum { folder, link, file } kind;
        bool removed;
    };
    const Case cases[] = {
        {"zov-test-" + gone + "-a1B2c3", Case::folder, true},
        {"zov-test-" + running + "-a1B2c3", Case::folder, false},
        {"zov-test-" + self + "-a1B2c3", Case::folder, false},
        {"zov-test-" + gone + "-linked", Case::link, false},
        {"zov-test-" + gone + "-afile1", Case::file, false},
        {"zov-test-a1B2c3", Case::folder, false},
        {"zov-test-" + gone + "-short", Case::folder, false},
        {"zov-test-" + gone + "x-a1B2c3", Case::folder, false},
        {"zov-other-" + gone + "-a1B2c3", Case::folder, false},
    };
    for (const Case& c : cases) {
        const fs::path path = parent / c.name;
        if (c.kind == Case::folder) {
            fs::create_directories(path / "inside");
            std::ofstream(path / "inside" / "recording.wav") << "samples";
        } else if (c.kind == Case::link) {
            fs::create_directory_symlink(elsewhere.path(), path);
        } else {
            std::ofstream(path) << "a file";
        }
    }

    remove_stale_folders(parent.path(), "zov-test-");

    for (const Case& c : cases)
        EXPECT_EQ(!fs::exists(fs::symlink_status(parent / c.name)), c.removed) << c.name;
    EXPECT_TRUE(fs::exists(elsewhere / "kept"));
}

TEST(StaleFolders, ANewFolderIsNamedAfterItsProcess) {
    zov::testing::TempFolder made;
    EXPECT_EQ(folder_owner(made.path().filename().string(), "zov-test-"), ::getpid()) << made.path();
}

}  // namespace stale_folders_test
}  // namespace
}  // namespace korvel::testing
