#pragma once
// Another korveld to measure in place of this build's (KORVEL_BENCH_BEFORE), for a
// figure before a change beside the one after it.

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace korvel::bench {

inline std::optional<std::filesystem::path> before_program() {
    const char* named = std::getenv("KORVEL_BENCH_BEFORE");
    if (named == nullptr || *named == '\0') return std::nullopt;
    return std::filesystem::path(named);
}

}  // namespace korvel::bench
