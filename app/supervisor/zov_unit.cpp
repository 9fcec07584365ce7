#include "app/supervisor/zov_unit.h"

#include <cstdio>

#include "app/client/app_message.h"

namespace korvel::app {

namespace {

bool control(unsigned char ch) { return ch < 0x20 || ch == 0x7f; }

// One word of ExecStart in double quotes, as systemd unquotes it: '\' and '"' take a
// backslash, '%' is doubled (no specifier), a byte past ASCII is written "\xNN" (a unit
// file is UTF-8; the word need not be). systemd expands variables in the arguments alone:
// there '$' is doubled, in the executable it stands for itself.
std::string quoted(const std::string& word, bool executable) {
    std::string out = "\"";
    for (char ch : word) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte >= 0x80) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
            continue;
        }
        if (ch == '\\' || ch == '"')
            out += '\\';
        else if (ch == '%' || (ch == '$' && !executable))
            out += ch;
        out += ch;
    }
    return out + "\"";
}

}  // namespace

std::optional<std::string> zovUnitText(const ZovService& service, std::string* whyNot) {
    const std::string executable = service.executable.string();
    auto refuse = [&](AppText why) -> std::optional<std::string> {
        if (whyNot) *whyNot = AppMessage::make(why, {executable}).english;
        return std::nullopt;
    };
    if (!service.executable.is_absolute()) return refuse(AppText::serviceNeedsFullPath);
    for (char ch : executable) {
        if (control(static_cast<unsigned char>(ch))) return refuse(AppText::serviceControlCharacter);
        if (ch == '"' || ch == '\'' || ch == '\\') return refuse(AppText::serviceFolderUnusable);
    }
    std::string command = quoted(executable, true);
    for (const std::string& argument : service.arguments) {
        for (char ch : argument)
            if (control(static_cast<unsigned char>(ch))) return refuse(AppText::serviceControlCharacter);
        command += " " + quoted(argument, false);
    }
    return "[Unit]\n"
           "Description=korvel's sound engine\n"
           "\n"
           "[Service]\n"
           "Type=exec\n"
           "ExecStart=" +
           command +
           "\n"
           "Restart=on-failure\n"
           "RestartSec=1\n"
           "\n"
           "[Install]\n"
           "WantedBy=default.target\n";
}

}  // namespace korvel::app
