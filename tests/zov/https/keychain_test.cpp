// The certificate store: a private folder of private files, written whole.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"
#include "zov/https/keychain.h"

namespace zov::remote_tls {
namespace {
namespace keychain_test {

// Runs FolderKeychain on a real temporary folder: items are written, replaced, read, removed and
// refused, with permissions read through stat. The calls that change the store return nothing on
// success and a sentence on failure, so ASSERT_FALSE on a put means it worked.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    // The mask drops the file-type bits, so a folder's 040700 compares equal to 0700.
    return info.st_mode & 0777;
}

TEST(FolderKeychain, PrivateFilesWrittenWholeAndNamesKeptInside) {
    zov::testing::TempFolder temp;
    FolderKeychain keychain(temp / "store");
    EXPECT_FALSE(std::get<std::optional<std::string>>(keychain.get("tls")));
    EXPECT_FALSE(keychain.remove("tls"));

    ASSERT_FALSE(keychain.put("tls", "first"));
    ASSERT_FALSE(keychain.put("tls", "second"));
    EXPECT_EQ(std::get<std::optional<std::string>>(keychain.get("tls")), "second");
    EXPECT_EQ(mode_of(temp / "store"), 0700u);
    EXPECT_EQ(mode_of(keychain.file_of("tls")), 0600u);

    for (const char* name : {"../escape", "/etc/x", "", ".", "a/b"}) {
        auto file = keychain.file_of(name);
        EXPECT_EQ(file.parent_path(), temp / "store") << name;
        ASSERT_FALSE(keychain.put(name, name)) << name;
        EXPECT_EQ(std::get<std::optional<std::string>>(keychain.get(name)), name);
    }
    EXPECT_FALSE(std::filesystem::exists(temp / "escape"));
    // One file for tls and one for each of the five odd names makes six, so no two names share a
    // file and the empty name has its own.
    std::size_t files = 0;
    for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(temp / "store")) ++files;
    EXPECT_EQ(files, 6u);  // no temporary left behind

    ASSERT_FALSE(keychain.remove("tls"));
    EXPECT_FALSE(std::get<std::optional<std::string>>(keychain.get("tls")));
}

TEST(FolderKeychain, RefusesAFolderOpenToOthers) {
    zov::testing::TempFolder temp;
    // chmod sets the mode outright, since what create_directory gives depends on the umask.
    std::filesystem::create_directory(temp / "open");
    ::chmod((temp / "open").c_str(), 0755);
    FolderKeychain keychain(temp / "open");
    EXPECT_EQ(keychain.put("tls", "x"), "the certificate store refused to update tls: the store's folder is open to other users");
}

}  // namespace keychain_test
}  // namespace
}  // namespace zov::remote_tls
