#pragma once
// Reads a zip archive back with libzip: each entry's name and bytes; nothing when the
// archive cannot be opened.

#include <zip.h>

#include <filesystem>
#include <map>
#include <string>

namespace korvel::app::testing {

inline std::map<std::string, std::string> zipEntries(const std::filesystem::path& archive) {
    std::map<std::string, std::string> out;
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    if (!zip) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st);
        std::string bytes(st.size, '\0');
        zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
        if (st.size > 0) zip_fread(file, bytes.data(), st.size);
        zip_fclose(file);
        out[st.name] = bytes;
    }
    zip_close(zip);
    return out;
}

}  // namespace korvel::app::testing
