// The program a desktop entry's command runs, told from the files only where nobody but
// root or this user could have put another there, and only for a compiled program.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/media/default_browser.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using korvel::platform::media::programNamed;

namespace {

// A compiled program of the system's own, copied: what a browser's file is to the kernel.
void compiledAt(const fs::path& at) {
    fs::create_directories(at.parent_path());
    fs::copy_file("/bin/true", at, fs::copy_options::overwrite_existing);
    fs::permissions(at, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
}

}  // namespace

TEST(ProgramNamed, IsToldOnlyForACompiledProgramNobodyElseCouldHavePutThere) {
    zov::testing::TempFolder dir;
    const fs::path root = dir.path();
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
    compiledAt(root / "lib/browser/browser");
    fs::create_directories(root / "bin");
    fs::create_symlink("../lib/browser/browser", root / "bin/browser");
    // A launcher script: what runs first is its interpreter.
    std::ofstream(root / "bin/launcher") << "#!/bin/sh\nexec " << (root / "lib/browser/browser").string() << " \"$@\"\n";
    fs::permissions(root / "bin/launcher", fs::perms::owner_all);
    // A program others may replace, and one in a folder others may write to.
    compiledAt(root / "bin/shared");
    fs::permissions(root / "bin/shared", fs::perms::group_write, fs::perm_options::add);
    compiledAt(root / "open/browser");
    fs::permissions(root / "open", fs::perms::others_write, fs::perm_options::add);
    // A folder everybody may write to but only its owners may take things out of (/tmp's kind).
    compiledAt(root / "sticky/mine/browser");
    fs::permissions(root / "sticky", fs::perms::all | fs::perms::sticky_bit);
    compiledAt(root / "here/browser");

    const std::string real = (root / "lib/browser/browser").string();
    const std::string path = (root / "empty").string() + ":" + (root / "bin").string();
    struct Row {
        const char* what;
        std::string command;
        std::string path;
        std::optional<std::string> program;
    };
    for (const Row& row : std::vector<Row>{
             {"found on PATH, its link followed", "browser", path, real},
             {"named whole", (root / "bin/browser").string(), "", real},
             {"a script", "launcher", path, std::nullopt},
             {"a program others may change", "shared", path, std::nullopt},
             {"in a folder others may write to", (root / "open/browser").string(), "", std::nullopt},
             {"below a sticky folder, in one of its own", (root / "sticky/mine/browser").string(), "",
              (root / "sticky/mine/browser").string()},
             {"named from wherever it ran", "./here/browser", "", std::nullopt},
             {"only in a PATH folder that means wherever it ran", "browser", ".:" + (root / "here").string().substr(1), std::nullopt},
             {"nowhere", "nothing", path, std::nullopt},
             {"no command", "", path, std::nullopt},
         }) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(programNamed(row.command, row.path), row.program);
    }
}
