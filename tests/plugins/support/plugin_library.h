#pragma once
// A plugin library as the daemon meets it: the built file, opened with the dynamic
// loader and driven only through its exported table; and the same file installed in a
// data folder's plugin folder, where the daemon looks for it at start.

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/json.h"
#include "korvel-plugin/api.h"

namespace korvel::testing {

// The table the library at `path` exports; null when it does not open or export one.
inline const korvel_api* open_plugin_library(const std::filesystem::path& path) {
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    return static_cast<const korvel_api*>(::dlsym(library, "korvel_plugin"));
}

// The file's SHA-256 digest as the system's sha256sum writes it.
inline std::string sha256sum(const std::filesystem::path& path) {
    FILE* pipe = ::popen(("sha256sum '" + path.string() + "'").c_str(), "r");
    char out[65] = {};
    const std::size_t got = std::fread(out, 1, 64, pipe);
    ::pclose(pipe);
    return std::string(out, got);
}

// Installs the libraries of `plugins` ({id, path} pairs) in `data`'s plugin folder, with
// the records the daemon reads at start.
inline void install_plugins(const std::filesystem::path& data,
                            const std::vector<std::pair<std::string, std::filesystem::path>>& plugins) {
    const std::filesystem::path folder = data / "plugins";
    std::filesystem::create_directories(folder);
    json::Value records = json::Value::array();
    for (const auto& [id, path] : plugins) {
        std::filesystem::copy_file(path, folder / (id + ".dylib"), std::filesystem::copy_options::overwrite_existing);
        records.push_back(json::Value{{"id", id}, {"version", "1.0"}, {"sha256", sha256sum(path)}});
    }
    std::ofstream(folder / "installed.json") << json::write(records);
}

}  // namespace korvel::testing
