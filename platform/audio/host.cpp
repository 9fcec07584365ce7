/*
 * Finds a process's program through its /proc exe link; a pid of zero or below, or a link that
 * cannot be read, gives nullopt.
 */
#include "platform/audio/host.h"

#include <unistd.h>

#include <array>
#include <string>

namespace korvel::audio::host {

std::optional<std::string> executable_path(std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::array<char, 4096> buffer{};
    const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (n <= 0) return std::nullopt;
    // readlink writes no terminator, so the length it returned bounds the string.
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

}  // namespace korvel::audio::host
