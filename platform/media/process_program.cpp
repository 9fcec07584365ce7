#include "platform/media/process_program.h"

#include <unistd.h>

#include <array>
#include <string_view>

namespace korvel::platform::media {

std::optional<std::string> programOf(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::array<char, 4096> path{};
    const ssize_t length = ::readlink(link.c_str(), path.data(), path.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return std::nullopt;
    std::string program(path.data(), static_cast<std::size_t>(length));
    // A program replaced on disk while it runs (a browser upgraded under it) is still that program.
    constexpr std::string_view kReplaced = " (deleted)";
    if (program.ends_with(kReplaced)) program.resize(program.size() - kReplaced.size());
    return program;
}

}  // namespace korvel::platform::media
