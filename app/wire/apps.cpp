/*
 * Finds an installed application's display name and icon name from its desktop entry. A lookup
 * goes from the identifier to the first matching file among the data folders, then through that
 * file line by line to the wanted key, whose value is unescaped. Nothing is cached, so each call
 * reads the disk again.
 */
#include "app/wire/apps.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/json/coding.h"

namespace korvel::app {

namespace {

std::vector<std::filesystem::path> userDataDirs() {
    std::vector<std::filesystem::path> dirs;
    // The user's own folder goes first, so an entry there hides a system one with the same
    // identifier. A variable set to an empty string counts as unset.
    if (const char* home = std::getenv("XDG_DATA_HOME"); home && *home)
        dirs.emplace_back(home);
    else if (const char* h = std::getenv("HOME"); h && *h)
        dirs.push_back(std::filesystem::path(h) / ".local/share");
    const char* system = std::getenv("XDG_DATA_DIRS");
    std::istringstream list(system && *system ? system : "/usr/local/share:/usr/share");
    // Empty parts are skipped: "/a::/b" gives "/a" and "/b".
    for (std::string dir; std::getline(list, dir, ':');)
        if (!dir.empty()) dirs.emplace_back(dir);
    return dirs;
}

// A desktop entry's string value with its escapes undone.
std::string unescaped(std::string_view raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept; this test also keeps the
        // `++i` below in range.
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            out.push_back(raw[i]);
            continue;
        }
        switch (raw[++i]) {
        case 's': out.push_back(' '); break;
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case 'r': out.push_back('\r'); break;
        // Other escapes lose just their backslash, so a doubled backslash becomes one.
        default: out.push_back(raw[i]);
        }
    }
    return out;
}

// The value of `key` in the entry's main group, if it has one.
std::optional<std::string> entryValue(const std::filesystem::path& file, std::string_view key) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    bool main = false;
    for (std::string line; std::getline(in, line);) {
        // With CRLF line ends the header would otherwise read "[Desktop Entry]\r" and never match.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with('[')) {
            // Any later group header switches this off again, so the "Name" of a "[Desktop Action
            // ...]" group is not taken.
            main = line == "[Desktop Entry]";
            continue;
        }
        if (!main) continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string_view keyPart(line.data(), eq);
        while (!keyPart.empty() && keyPart.back() == ' ') keyPart.remove_suffix(1);
        // The whole key is compared, so a translated "Name[de]" does not pass for "Name".
        if (keyPart != key) continue;
        std::string_view value(line);
        value.remove_prefix(eq + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        // The first match wins: "Name = My\sApp" gives "My App". The result is a copy, as `value`
        // only views `line`.
        return unescaped(value);
    }
    return std::nullopt;
}

}  // namespace

namespace {

// The desktop entry of the identifier, searched as `appName` says; none when none has it.
std::optional<std::filesystem::path> entryFile(const std::string& identifier,
                                               const std::vector<std::filesystem::path>& dataDirs) {
    // The identifier comes from the daemon: it names a file, never a path.
    if (identifier.empty() || identifier == "." || identifier == ".." ||
        identifier.find('/') != std::string::npos || identifier.find('\0') != std::string::npos)
        return std::nullopt;
    // The conditional yields a temporary vector, which the range-for keeps alive for the whole
    // loop.
    for (const auto& dir : dataDirs.empty() ? userDataDirs() : dataDirs) {
        std::filesystem::path file = dir / "applications" / (identifier + ".desktop");
        std::error_code error;
        // The error-code overload makes an inaccessible folder count as having no entry instead of
        // throwing.
        if (std::filesystem::is_regular_file(file, error)) return file;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> appName(const std::string& identifier, const std::vector<std::filesystem::path>& dataDirs) {
    auto file = entryFile(identifier, dataDirs);
    if (!file) return std::nullopt;
    if (auto name = entryValue(*file, "Name")) return name;
    // `stem` removes just the last extension, so "org.app.Player.desktop" gives "org.app.Player".
    return file->stem().string();
}

std::optional<std::string> appIconName(const std::string& identifier,
                                       const std::vector<std::filesystem::path>& dataDirs) {
    auto file = entryFile(identifier, dataDirs);
    if (!file) return std::nullopt;
    auto icon = entryValue(*file, "Icon");
    // An "Icon=" line with nothing after it counts as naming no icon.
    if (!icon || icon->empty()) return std::nullopt;
    return icon;
}

}  // namespace korvel::app

namespace korvel::app::json {

template struct RecordCoding<AppVolume>;
template struct RecordCoding<Apps>;
template struct RecordCoding<AppVolumeRequest>;

}  // namespace korvel::app::json
