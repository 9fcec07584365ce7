#pragma once
// The plugin library these tests install, and its digest as the system's sha256sum
// computes it.

#include <cstdio>
#include <filesystem>
#include <string>

namespace korvel::testing {

inline const std::filesystem::path kScriptedModule = std::filesystem::path(KORVEL_SCRIPTED_MODULES) / "scripted.so";

inline std::string sha256sum(const std::filesystem::path& path) {
    FILE* pipe = ::popen(("sha256sum '" + path.string() + "'").c_str(), "r");
    char out[65] = {};
    const std::size_t got = std::fread(out, 1, 64, pipe);
    ::pclose(pipe);
    return std::string(out, got);
}

}  // namespace korvel::testing
