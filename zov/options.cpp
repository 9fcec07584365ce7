/*
 * Turns the argument list into one of three outcomes: filled-in options, a request to print the
 * build, or a usage error. The options start from the caller's defaults and are overwritten from
 * left to right, so a repeated flag keeps its last value. The first argument that cannot be read
 * ends the loop, and what was gathered until then is dropped.
 */
#include "zov/options.h"

namespace zov {

const char* const kUsage =
    "usage: korveld [--port N] [--data DIR] [--no-audio] [--exit-with-parent] [--keep-app] [--log FILE]\n"
    "           [--adapter DIR] [--remote HOST:PORT] [--plugins DIR]\n"
    "       korveld --build\n";

CommandLine read_command_line(const std::vector<std::string>& args, Options options) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        // Wins over whatever follows, but not over an earlier error: "--port x --build" is a usage
        // error.
        if (flag == "--build") return PrintBuild{};
        if (flag == "--no-audio") {
            options.audio = false;
            continue;
        }
        if (flag == "--exit-with-parent") {
            options.exit_with_parent = true;
            continue;
        }
        if (flag == "--keep-app") {
            options.keep_app = true;
            continue;
        }
        bool takes_value = flag == "--port" || flag == "--data" || flag == "--log" || flag == "--adapter" ||
                           flag == "--remote" || flag == "--plugins";
        if (!takes_value || i + 1 >= args.size()) return UsageError{};
        // The next argument is the value even when it begins with dashes.
        const std::string& value = args[++i];
        if (flag == "--port") {
            auto port = parse_unsigned<std::uint16_t>(value);
            if (!port) return UsageError{};
            options.port = *port;
        } else if (flag == "--data") {
            options.data = std::filesystem::path(value);
        } else if (flag == "--log") {
            options.log = value;
        } else if (flag == "--adapter") {
            options.adapter = std::filesystem::path(value);
        } else if (flag == "--plugins") {
            options.bundled = std::filesystem::path(value);
        } else {
            // The last colon splits, so the host may hold colons itself: "::1:80" gives host "::1"
            // and port 80.
            auto colon = value.rfind(':');
            if (colon == std::string::npos) return UsageError{};
            auto port = parse_unsigned<std::uint16_t>(std::string_view(value).substr(colon + 1));
            if (!port) return UsageError{};
            options.remote = RemoteAddress{value.substr(0, colon), *port};
        }
    }
    return options;
}

}  // namespace zov
