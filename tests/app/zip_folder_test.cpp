/*
 * Packs a small scratch folder with zipFolder, then reads the archive back through libzip, so the
 * check doesn't rest on the code that wrote it. Expected and actual contents are both maps from
 * entry name to bytes, so a missing or wrongly prefixed entry fails just as a changed byte does.
 */
#include "app/shell/zip_folder.h"

#include <zip.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include <gtest/gtest.h>

using namespace korvel::app;
namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> entries(const fs::path& archive) {
    std::map<std::string, std::string> out;
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    // An unreadable archive gives an empty map, which then fails the comparison with the three
    // expected entries.
    if (!zip) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st);
        std::string bytes(st.size, '\0');
        zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
        zip_fread(file, bytes.data(), st.size);
        zip_fclose(file);
        out[st.name] = bytes;
    }
    zip_close(zip);
    return out;
}

}  // namespace

TEST(ZipFolder, TheFolderFilesSitAtTheTopOfTheArchiveAndAnOldArchiveIsReplaced) {
    const fs::path scratch = fs::temp_directory_path() / ("korvel.tests.zip-" + std::to_string(std::random_device{}()));
    fs::create_directories(scratch / "in" / "sub");
    std::ofstream(scratch / "in" / "manifest.json") << "{}\n";
    std::ofstream(scratch / "in" / "app.log") << std::string(100000, 'x');
    std::ofstream(scratch / "in" / "sub" / "a.txt") << "a";
    // This text is no zip archive, so the entries below can be read only if zipFolder replaced it.
    std::ofstream(scratch / "out.zip") << "an older archive";

    zipFolder(scratch / "in", scratch / "out.zip");
    EXPECT_EQ(entries(scratch / "out.zip"), (std::map<std::string, std::string>{
                                                {"app.log", std::string(100000, 'x')},
                                                {"manifest.json", "{}\n"},
                                                {"sub/a.txt", "a"},
                                            }));
    // The archive's parent folder doesn't exist: the call has to throw, and must not create that
    // folder on the way.
    EXPECT_THROW(zipFolder(scratch / "in", scratch / "missing" / "out.zip"), std::runtime_error);
    EXPECT_FALSE(fs::exists(scratch / "missing"));
    fs::remove_all(scratch);
}
