// The plugin folder on real files with a real plugin library: the private copy it makes
// and checks before every load, what it does with a copy that was tampered with, and
// the clean-up at start. Digests come from the system's sha256sum.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/zov/plugin_folder/scripted_module.h"

#include "tests/zov/korveld/daemon_process.h"
#include "zov/plugins/folder.h"

namespace zov::plugins {
namespace {
namespace folder_test {

namespace fs = std::filesystem;
using korvel::testing::read_file;
using korvel::testing::TempFolder;
using korvel::testing::write_file;
using korvel::testing::kScriptedModule;
using korvel::testing::sha256sum;


// lstat describes a symbolic link itself, not its target. The struct starts zeroed, so a path that
// can't be read fails the mode and link checks below instead of giving stray values.
struct stat stat_of(const fs::path& path) {
    struct stat st{};
    ::lstat(path.c_str(), &st);
    return st;
}

// Changes the last byte of a file in place, keeping its size.
void overwrite_last(const fs::path& path, char byte) {
    // Opening for both in and out keeps the existing content; out alone would truncate the file.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(-1, std::ios::end);
    file.put(byte);
}

// Each test gets its own temporary plugin folder holding the installed library but no "loaded"
// folder. The const members build on one another, so their declaration order matters: dir_, then
// folder_ and digest_, then record_ and copy_.
class PluginFolder : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder_);
        fs::copy_file(kScriptedModule, folder_ / "scripted.dylib");
    }
    std::string error_of(const InstalledPlugin& r) {
        // The answer holds a plugin at index 0 or an error text at index 1. The answer is dropped
        // on return, yet tests below rely on the copy still counting as opened by this process.
        auto answer = open(folder_, r);
        return answer.index() == 1 ? std::get<1>(answer) : std::string("loaded");
    }
    // Puts a copy in place by hand, as an earlier run of the daemon left it.
    void leave_copy() {
        fs::create_directories(copy_.parent_path());
        fs::copy_file(kScriptedModule, copy_);
        ::chmod(copy_.c_str(), 0400);
    }

    TempFolder dir_;
    const fs::path folder_ = dir_.path() / "plugins";
    const std::string digest_ = sha256sum(kScriptedModule);
    const InstalledPlugin record_{"scripted", "1.2", digest_};
    const fs::path copy_ = folder_ / "loaded" / "scripted" / (digest_ + ".dylib");
};

TEST_F(PluginFolder, RefusesABadIdBeforeABadDigest) {
    const std::string upper = [&] {
        std::string d = digest_;
        for (char& c : d) c = static_cast<char>(std::toupper(c));
        return d;
    }();
    // The first and fourth records are wrong in both fields, so their "bad id" shows that the id
    // is checked first. The last two carry the right digest in capitals and one cut to 63
    // characters.
    struct Case {
        InstalledPlugin record;
        const char* error;
    } cases[] = {
        {{"", "1", "nope"}, "bad id"},
        {{"a/b", "1", digest_}, "bad id"},
        {{"..", "1", digest_}, "bad id"},
        {{"a.b", "1", "nope"}, "bad id"},
        {{"scripted", "1", upper}, "bad sha256"},
        {{"scripted", "1", digest_.substr(1)}, "bad sha256"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.record), c.error) << c.record.id << " " << c.record.sha256;
    EXPECT_FALSE(fs::exists(folder_ / "loaded"));
}

TEST_F(PluginFolder, TheFirstLoadMakesAPrivateCopyAndLoadsIt) {
    auto answer = open(folder_, record_);
    ASSERT_EQ(answer.index(), 0u) << std::get<1>(answer);
    const auto& plugin = std::get<0>(answer);
    EXPECT_EQ(plugin->id(), "scripted");
    EXPECT_EQ(plugin->version(), "1.2");
    EXPECT_EQ(plugin->path(), copy_.string());

    // The mask drops the file type but keeps the setuid, setgid and sticky bits along with the
    // permissions, so a stray one of those fails too.
    EXPECT_EQ(stat_of(copy_.parent_path()).st_mode & 07777, 0700u);
    EXPECT_EQ(stat_of(copy_).st_mode & 07777, 0400u);
    EXPECT_EQ(stat_of(copy_).st_nlink, 1u);
    EXPECT_EQ(sha256sum(copy_), digest_);
    EXPECT_EQ(std::distance(fs::directory_iterator(copy_.parent_path()), fs::directory_iterator()), 1)
        << "no temporary file is left";
    EXPECT_TRUE(opened(copy_));
    EXPECT_EQ(load_path(folder_, record_), copy_);
}

TEST_F(PluginFolder, AnIntactCopyLoadsWithoutTheInstalledLibrary) {
    leave_copy();
    // With the library gone a load can only come from the copy, so a copy that passes its checks
    // is used as it is.
    fs::remove(folder_ / "scripted.dylib");
    EXPECT_EQ(error_of(record_), "loaded");
}

TEST_F(PluginFolder, ATamperedCopyIsMadeAnewFromTheInstalledLibrary) {
    struct Case {
        const char* what;
        void (*tamper)(const fs::path& copy);
    } cases[] = {
        {"others may write it", [](const fs::path& c) { ::chmod(c.c_str(), 0646); }},
        {"a second link", [](const fs::path& c) { fs::create_hard_link(c, c.string() + ".twin"); }},
        {"altered bytes", [](const fs::path& c) { std::ofstream(c, std::ios::app) << "tampered"; }},
        {"a symbolic link to a valid library",
         [](const fs::path& c) {
             // The bytes behind the link match the digest, so only a check on the link itself can
             // reject it.
             fs::remove(c);
             fs::create_symlink(kScriptedModule, c);
         }},
    };
    for (const Case& c : cases) {
        // A new folder for each case gives the copy a new path. An opened copy is never rewritten,
        // so with one shared path the second case could not be repaired.
        TempFolder dir;
        const fs::path folder = dir.path() / "plugins";
        fs::create_directories(folder / "loaded" / "scripted");
        fs::copy_file(kScriptedModule, folder / "scripted.dylib");
        const fs::path copy = load_path(folder, record_);
        fs::copy_file(kScriptedModule, copy);
        ::chmod(copy.c_str(), 0400);
        c.tamper(copy);
        auto answer = open(folder, record_);
        ASSERT_EQ(answer.index(), 0u) << c.what << ": " << std::get<1>(answer);
        EXPECT_EQ(fs::symlink_status(copy).type(), fs::file_type::regular) << c.what;
        // In the second-link case, rewriting the old file in place would leave its .twin link and
        // a count of 2; a count of 1 needs a separate file.
        EXPECT_EQ(stat_of(copy).st_nlink, 1u) << c.what;
        EXPECT_EQ(stat_of(copy).st_mode & 07777, 0400u) << c.what;
        EXPECT_EQ(sha256sum(copy), digest_) << c.what;
    }
}

TEST_F(PluginFolder, ATamperedCopyWithoutItsLibraryIsRefusedNamingTheLibrary) {
    leave_copy();
    ::chmod(copy_.c_str(), 0664);
    fs::remove(folder_ / "scripted.dylib");
    // The copy is rejected for its mode and making a new one then fails on the missing library, so
    // the error names the library and not the copy.
    EXPECT_EQ(error_of(record_), (folder_ / "scripted.dylib").string() + ": No such file or directory");
    EXPECT_FALSE(fs::exists(copy_)) << "the copy that failed its checks is gone";
}

TEST_F(PluginFolder, ALibraryThatIsNotItsRecordIsRefusedAndNothingIsWritten) {
    std::ofstream(folder_ / "scripted.dylib", std::ios::app) << "changed after it was recorded";
    EXPECT_EQ(error_of(record_), (folder_ / "scripted.dylib").string() + ": " + kMismatchText);
    EXPECT_FALSE(fs::exists(folder_ / "loaded" / "scripted"));
}

TEST_F(PluginFolder, AnOpenedCopyIsOnlyCheckedAgainNeverRewritten) {
    ASSERT_EQ(error_of(record_), "loaded");
    // The library is mapped: its size stays, and only its last byte (in the section
    // headers, which nothing reads at run time) changes. Root writes through 0400.
    const std::string original = *read_file(copy_);
    // XOR with a nonzero value always changes the byte, so the digest stops matching whatever the
    // byte was.
    overwrite_last(copy_, static_cast<char>(original.back() ^ 0x5a));
    // The error names the copy, not the library: the installed library is still intact, but it
    // isn't used to replace a copy already opened.
    EXPECT_EQ(error_of(record_), copy_.string() + ": " + kMismatchText);
    EXPECT_NE(*read_file(copy_), original) << "a copy this process opened is left alone";
    overwrite_last(copy_, original.back());
    EXPECT_EQ(error_of(record_), "loaded");
}

TEST_F(PluginFolder, CleanKeepsWhatARecordOrThisProcessNeeds) {
    const std::string other(64, 'b');
    const fs::path id_folder = folder_ / "loaded" / "scripted";
    fs::create_directories(id_folder);
    leave_copy();
    const char* removed[] = {"bbbb.dylib", ".bbbb.123.tmp", ".bbbb..tmp"};
    for (const char* pattern : removed) {
        std::string name = pattern;
        name.replace(name.find("bbbb"), 4, other);
        write_file(id_folder / name, "x");
    }
    write_file(id_folder / "notes.txt", "unrelated");
    write_file(id_folder / (std::string(64, 'B') + ".dylib"), "uppercase is not ours");
    write_file(folder_ / "loaded" / "stray.dylib", "a file, not an id folder");

    clean(folder_, {record_});
    // This test never opens the copy, so the record alone keeps it.
    EXPECT_TRUE(fs::exists(copy_));
    EXPECT_TRUE(fs::exists(id_folder / "notes.txt"));
    EXPECT_TRUE(fs::exists(id_folder / (std::string(64, 'B') + ".dylib")));
    EXPECT_TRUE(fs::exists(folder_ / "loaded" / "stray.dylib"));
    EXPECT_FALSE(fs::exists(id_folder / (other + ".dylib")));
    EXPECT_FALSE(fs::exists(id_folder / ("." + other + ".123.tmp")));
    EXPECT_FALSE(fs::exists(id_folder / ("." + other + "..tmp")));

    // Files that clean leaves alone would keep the folder from being empty, so they go first. With
    // no records the copy is then removed as well.
    fs::remove(id_folder / "notes.txt");
    fs::remove(id_folder / (std::string(64, 'B') + ".dylib"));
    clean(folder_, {});
    EXPECT_FALSE(fs::exists(id_folder)) << "an id folder left empty goes";
}

TEST_F(PluginFolder, CleanLeavesAnOpenedCopyAndALinkedLoadedFolderAlone) {
    ASSERT_EQ(error_of(record_), "loaded");
    // Passing no records removed the copy in the test above; here, having been opened is what
    // keeps it.
    clean(folder_, {});
    EXPECT_TRUE(fs::exists(copy_)) << "this process may have it mapped";

    TempFolder dir;
    const fs::path folder = dir.path() / "plugins";
    const fs::path real = dir.path() / "elsewhere";
    fs::create_directories(real / "scripted");
    write_file(real / "scripted" / (std::string(64, 'c') + ".dylib"), "x");
    fs::create_directories(folder);
    // The file's name has a digest's form and no record, so in a real "loaded" folder it would be
    // removed. It survives because clean doesn't go through the link.
    fs::create_directory_symlink(real, folder / "loaded");
    clean(folder, {});
    EXPECT_TRUE(fs::exists(real / "scripted" / (std::string(64, 'c') + ".dylib")));
}

}  // namespace folder_test
}  // namespace
}  // namespace zov::plugins
