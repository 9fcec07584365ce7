#pragma once
// The plugin libraries that come with korvel, and their installation into the plugin
// folder.
//
// A bundled folder holds "bundled.json", a list of {"file", "id", "version"} objects,
// and the library files it names (plain file names inside the folder). The build writes
// it beside the libraries it builds; a packaged install keeps it in lib/korvel/plugins.
// The application starts the daemon with "--plugins" on that folder, and the daemon,
// the one writer of its data folder, installs them at start, before it reads its
// installed records: a bundled library becomes "{id}.dylib" in the plugin folder with
// its record in "installed.json" when no record names its id, or when the record's
// version is older than the bundled one, or the same with another digest (a rebuild). A
// record of a newer version is left alone. So a fresh data folder gets every bundled
// plugin on its first run, and a newer korvel replaces what an older one installed.
// Control thread, at start only.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zov::plugins {

inline constexpr const char* kBundledList = "bundled.json";
// The most libraries a bundled folder may list; the list and the libraries are read
// within the plugin folder's own bounds.
inline constexpr std::size_t kMostBundled = 64;

// What one installation did: the ids installed, in list order, and one sentence per
// problem ("plugin <id>: ..." for one library, else about the folder). A library that
// fails is left out; the others go on.
struct Installation {
    std::vector<std::string> installed;
    std::vector<std::string> problems;
};

// Installs the libraries of `bundled` into `plugin_folder` (created when missing) as
// described above. Records of other ids keep their place; an unreadable
// "installed.json" is never written over, and nothing is installed then.
Installation install_bundled(const std::filesystem::path& bundled, const std::filesystem::path& plugin_folder);

// Compares dotted versions of decimal numbers ("1.10" after "1.9", a missing position
// counts 0): negative, 0 or positive. A version that does not read sorts before every
// one that does.
int compare_versions(std::string_view a, std::string_view b);

}  // namespace zov::plugins
