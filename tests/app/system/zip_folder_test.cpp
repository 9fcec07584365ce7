/*
 * Zips a small folder tree over an existing file and reads the archive back as a map of entry
 * names to contents, then makes zipFolder fail to check what the user would be told. It works on
 * real files in a scratch folder with a random name.
 */
#include "app/system/zip_folder.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "app/client/app_message.h"
#include "tests/app/zip_entries.h"

using namespace korvel::app;
namespace fs = std::filesystem;

using korvel::app::testing::zipEntries;

TEST(ZipFolder, TheFolderFilesSitAtTheTopOfTheArchiveAndAnOldArchiveIsReplaced) {
    const fs::path scratch = fs::temp_directory_path() / ("korvel.tests.zip-" + std::to_string(std::random_device{}()));
    fs::create_directories(scratch / "in" / "sub");
    std::ofstream(scratch / "in" / "manifest.json") << "{}\n";
    std::ofstream(scratch / "in" / "app.log") << std::string(100000, 'x');
    std::ofstream(scratch / "in" / "sub" / "a.txt") << "a";
    // This file is not a zip at all, so the archive can be read back properly only if the old
    // bytes are gone.
    std::ofstream(scratch / "out.zip") << "an older archive";

    zipFolder(scratch / "in", scratch / "out.zip");
    EXPECT_EQ(zipEntries(scratch / "out.zip"), (std::map<std::string, std::string>{
                                                {"app.log", std::string(100000, 'x')},
                                                {"manifest.json", "{}\n"},
                                                {"sub/a.txt", "a"},
                                            }));
    try {
        zipFolder(scratch / "in", scratch / "missing" / "out.zip");
        ADD_FAILURE() << "an archive in a missing folder was made";
    } catch (const std::exception& e) {
        // The failure says what went wrong, and the user is shown that, not a fallback.
        EXPECT_NE(std::string(e.what()).find("out.zip"), std::string::npos) << e.what();
        EXPECT_EQ(AppMessage::failure(e).english, e.what());
    }
    // A failed run must not create the missing parent folder either.
    EXPECT_FALSE(fs::exists(scratch / "missing"));
    fs::remove_all(scratch);
}
