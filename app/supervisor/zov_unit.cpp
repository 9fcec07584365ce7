#include "app/supervisor/zov_unit.h"

namespace korvel::app {

namespace {

// One word of ExecStart, in double quotes: a backslash and a quote take a backslash,
// '%' is doubled (no specifier) and '$' too (no variable).
std::optional<std::string> quoted(const std::string& word) {
    std::string out = "\"";
    for (char ch : word) {
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) return std::nullopt;
        if (ch == '\\' || ch == '"')
            out += '\\';
        else if (ch == '%' || ch == '$')
            out += ch;
        out += ch;
    }
    return out + "\"";
}

}  // namespace

std::optional<std::string> zovUnitText(const ZovService& service) {
    if (!service.executable.is_absolute()) return std::nullopt;
    auto command = quoted(service.executable.string());
    if (!command) return std::nullopt;
    for (const std::string& argument : service.arguments) {
        auto word = quoted(argument);
        if (!word) return std::nullopt;
        *command += " " + *word;
    }
    return "[Unit]\n"
           "Description=korvel's sound engine\n"
           "\n"
           "[Service]\n"
           "Type=exec\n"
           "ExecStart=" +
           *command +
           "\n"
           "Restart=on-failure\n"
           "RestartSec=1\n"
           "\n"
           "[Install]\n"
           "WantedBy=default.target\n";
}

}  // namespace korvel::app
