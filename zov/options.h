#pragma once
// The daemon's command line.

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace zov {

inline constexpr std::uint16_t kDefaultPort = 7531;

// The usage text, three lines each ended by a line feed.
extern const char* const kUsage;

struct RemoteAddress {
    std::string host;  // may be empty
    std::uint16_t port = 0;
};

struct Options {
    std::uint16_t port = kDefaultPort;
    std::optional<std::filesystem::path> data;
    bool audio = true;
    bool exit_with_parent = false;
    bool keep_app = false;
    std::optional<std::string> log;  // as written on the command line
    std::optional<std::filesystem::path> adapter;
    // The folder of the plugin libraries that come with korvel, installed at start.
    std::optional<std::filesystem::path> bundled;
    std::optional<RemoteAddress> remote;
};

struct PrintBuild {};
struct UsageError {};
using CommandLine = std::variant<Options, PrintBuild, UsageError>;

// Reads the arguments after the program name. `defaults` holds the default data
// folder. `--build` ends the reading at once; anything unknown is a usage error.
CommandLine read_command_line(const std::vector<std::string>& args, Options defaults);

// A decimal unsigned number that fits T, with an optional leading "+" and nothing else.
template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    T value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace zov
