/*
 * Copies the plugin libraries listed in the bundled folder into the plugin folder and records them
 * there. A list, folder or records file that can't be used ends the run before anything is copied,
 * while trouble with one library skips only that plugin. Versions and hashes decide whether a
 * library replaces an installed one. The records are written once, after all the copies, and
 * problems are collected in the result for the caller to log.
 */
#include "zov/plugins/bundled.h"

#include <charconv>
#include <optional>
#include <system_error>
#include <variant>

#include "base/json.h"
#include "zov/plugins/installed.h"
#include "zov/plugins/plain_file.h"
#include "zov/plugins/records.h"
#include "zov/store/store.h"

namespace zov::plugins {

namespace fs = std::filesystem;
namespace json = korvel::json;

namespace {

// `id` and `file` become parts of paths, so an entry leaves read_list only after both have been
// checked.
struct Bundled {
    std::string id;
    std::string version;
    std::string file;
};

// The id becomes the library's file name in the plugin folder, so dots and slashes are refused
// along with everything else outside ASCII letters, digits and "-".
bool plain_id(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

// A name inside the folder: no separator, not hidden, not "." or "..".
bool plain_file(std::string_view name) { return !name.empty() && name.front() != '.' && name.find('/') == std::string_view::npos; }

// One bad entry throws for the whole list, so its good entries aren't installed either. Repeated
// ids are not refused here.
std::vector<Bundled> read_list(const std::string& text) {
    const json::Value list = json::parse(text);
    if (!list.is_array()) throw json::Error("invalid type: " + std::string(json::kind_name(list)) + ", expected a list of plugins");
    if (list.size() > kMostBundled) throw json::Error("more than " + std::to_string(kMostBundled) + " plugins");
    std::vector<Bundled> out;
    for (const json::Value& entry : list) {
        json::expect_object(entry, "bundled plugin");
        Bundled b{json::to_string(json::need(entry, "id"), "id"), json::to_string(json::need(entry, "version"), "version"),
                  json::to_string(json::need(entry, "file"), "file")};
        if (!plain_id(b.id)) throw json::Error("bad id " + json::write(json::Value(b.id)));
        if (!plain_file(b.file)) throw json::Error("plugin " + b.id + ": bad file name " + json::write(json::Value(b.file)));
        if (b.version.empty()) throw json::Error("plugin " + b.id + ": empty version");
        out.push_back(std::move(b));
    }
    return out;
}

// Whether the bundled library replaces what `record` installed.
bool replaces(const InstalledPlugin& record, const Bundled& bundled, const std::string& sha256) {
    // With the same version the hash decides, so a rebuilt library replaces its predecessor
    // without a new number. A newer installed version stays whatever its hash.
    const int order = compare_versions(record.version, bundled.version);
    return order < 0 || (order == 0 && record.sha256 != sha256);
}

std::string records_text(const std::vector<InstalledPlugin>& records) {
    json::Value list = json::Value::array();
    for (const InstalledPlugin& r : records) list.push_back({{"id", r.id}, {"sha256", r.sha256}, {"version", r.version}});
    return json::write_pretty(list) + "\n";
}

// A dotted version's numbers, or none when a piece is not a decimal number.
std::optional<std::vector<std::uint64_t>> numbers(std::string_view version) {
    std::vector<std::uint64_t> out;
    for (;;) {
        const std::size_t dot = version.find('.');
        const std::string_view piece = version.substr(0, dot);
        std::uint64_t n = 0;
        auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
        // from_chars stops at the first character that isn't a digit, so "2b" is caught by the end
        // check and a number too large for 64 bits by the error. The empty piece in "1..2" or
        // after the dot in "1." also gives none.
        if (piece.empty() || error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
        out.push_back(n);
        if (dot == std::string_view::npos) return out;
        version.remove_prefix(dot + 1);
    }
}

}  // namespace

// Compares number by number, not as text: 1.10 is above 1.9 because 10 > 9. Missing pieces count
// as 0, so 1.2 equals 1.2.0.
int compare_versions(std::string_view a, std::string_view b) {
    const auto x = numbers(a), y = numbers(b);
    // A version that doesn't read sorts below one that does, and two such versions are equal. A
    // bundled "dev" therefore never replaces an installed "1.0", but an installed "dev" gives way
    // to a bundled "1.0".
    if (!x || !y) return (x ? 1 : 0) - (y ? 1 : 0);
    for (std::size_t i = 0; i < std::max(x->size(), y->size()); ++i) {
        const std::uint64_t p = i < x->size() ? (*x)[i] : 0, q = i < y->size() ? (*y)[i] : 0;
        if (p != q) return p < q ? -1 : 1;
    }
    return 0;
}

Installation install_bundled(const fs::path& bundled, const fs::path& plugin_folder) {
    Installation done;
    std::vector<Bundled> list;
    {
        const PlainFile text = read_plain(bundled / kBundledList, kMaxRecordsBytes);
        if (text.error) {
            done.problems.push_back(*text.error);
            return done;
        }
        try {
            list = read_list(text.bytes);
        } catch (const json::Error& e) {
            done.problems.push_back((bundled / kBundledList).string() + ": " + e.what());
            return done;
        }
    }
    std::error_code made;
    fs::create_directories(plugin_folder, made);
    if (made) {
        done.problems.push_back(plugin_folder.string() + ": " + made.message());
        return done;
    }
    // Stopping here keeps the final write from replacing an unreadable records file with a list
    // that lacks the plugins already installed.
    auto read = read_records(plugin_folder);
    if (auto* error = std::get_if<std::string>(&read)) {
        done.problems.push_back(*error + ": nothing installed");
        return done;
    }
    std::vector<InstalledPlugin> records = std::get<std::vector<InstalledPlugin>>(std::move(read));

    for (const Bundled& b : list) {
        // The library is read before the records are consulted because `replaces` needs its hash.
        // An id listed twice meets, the second time, the record its first entry left.
        const PlainFile library = read_plain(bundled / b.file, kMaxLibraryBytes);
        if (library.error) {
            done.problems.push_back("plugin " + b.id + ": " + *library.error);
            continue;
        }
        const std::string& sha256 = library.sha256;
        auto record = std::find_if(records.begin(), records.end(), [&](const InstalledPlugin& r) { return r.id == b.id; });
        if (record != records.end() && !replaces(*record, b, sha256)) continue;
        // The record changes only after the copy succeeded; on failure it still describes the
        // earlier library.
        if (auto error = write_whole_file(plugin_folder / (b.id + ".dylib"), library.bytes)) {
            done.problems.push_back("plugin " + b.id + ": " + *error);
            continue;
        }
        InstalledPlugin fresh{b.id, b.version, sha256};
        if (record != records.end()) *record = std::move(fresh);
        else records.push_back(std::move(fresh));
        done.installed.push_back(b.id);
    }
    // When no library was copied the records file isn't touched.
    if (!done.installed.empty()) {
        if (auto error = write_whole_file(plugin_folder / kRecordsFile, records_text(records))) {
            done.problems.push_back(*error);
            // The new copies aren't recorded if this write fails, so none of them is reported as
            // installed.
            done.installed.clear();
        }
    }
    return done;
}

}  // namespace zov::plugins
