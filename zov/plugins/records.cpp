#include "zov/plugins/records.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/json.h"

namespace zov::plugins {

namespace json = korvel::json;

std::variant<std::vector<InstalledPlugin>, std::string> read_records(const std::filesystem::path& plugin_folder) {
    const std::filesystem::path path = plugin_folder / kRecordsFile;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        if (errno == ENOENT) return std::vector<InstalledPlugin>{};
        return path.string() + ": " + std::strerror(errno);
    }
    std::stringstream text;
    text << file.rdbuf();
    std::vector<InstalledPlugin> records;
    try {
        const json::Value list = json::parse(text.str());
        if (!list.is_array()) throw json::Error("invalid type: " + std::string(json::kind_name(list)) + ", expected a list of records");
        for (const json::Value& entry : list) {
            json::expect_object(entry, "record");
            records.push_back(InstalledPlugin{json::to_string(json::need(entry, "id"), "id"),
                                              json::to_string(json::need(entry, "version"), "version"),
                                              json::to_string(json::need(entry, "sha256"), "sha256")});
        }
    } catch (const json::Error& e) {
        return path.string() + ": " + e.what();
    }
    return records;
}

}  // namespace zov::plugins
