/*
 * Turns the plugin folder's list of installed plugins into InstalledPlugin values, reading it
 * through the bounded read_plain. The caller gets the whole list or one error text, since a bad
 * entry throws and drops those read before it.
 */
#include "zov/plugins/records.h"

#include "base/json.h"
#include "zov/plugins/plain_file.h"

namespace zov::plugins {

namespace json = korvel::json;

std::variant<std::vector<InstalledPlugin>, std::string> read_records(const std::filesystem::path& plugin_folder) {
    const std::filesystem::path path = plugin_folder / kRecordsFile;
    const PlainFile file = read_plain(path, kMaxRecordsBytes);
    // Tested before error, because a missing file sets error too and must count as an empty list.
    if (file.missing) return std::vector<InstalledPlugin>{};
    if (file.error) return *file.error;
    std::vector<InstalledPlugin> records;
    try {
        const json::Value list = json::parse(file.bytes);
        if (!list.is_array()) throw json::Error("invalid type: " + std::string(json::kind_name(list)) + ", expected a list of records");
        // Entries keep the file's order, and an id that occurs twice gives two records.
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
