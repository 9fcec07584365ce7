#include "app/system/desktop_entry.h"

#include "app/client/app_message.h"

namespace korvel::app {

namespace {

// `program` as the quoted first argument of a desktop entry's Exec line.
std::string execQuoted(const std::string& program) {
    if (program.find_first_of("\n\r") != std::string::npos)
        throw SystemFailure("the application's path holds a line break");
    // The path is one quoted argument of Exec: inside the quotes '"', '`', '$' and '\'
    // take a backslash, and the entry's own string escapes double every backslash once
    // more; '%' is doubled so that it is no field code.
    std::string quoted;
    for (char ch : program) {
        if (ch == '\\')
            quoted += "\\\\\\\\";
        else if (ch == '"' || ch == '`' || ch == '$')
            quoted += std::string("\\\\") + ch;
        else if (ch == '%')
            quoted += "%%";
        else
            quoted += ch;
    }
    return "\"" + quoted + "\"";
}

}  // namespace

std::string autostartEntry(const std::string& program) {
    return "[Desktop Entry]\nType=Application\nName=korvel\nExec=" + execQuoted(program) + "\nX-GNOME-Autostart-enabled=true\n";
}

std::string linkEntry(const std::string& program) {
    return "[Desktop Entry]\nType=Application\nName=korvel\nComment=System-wide equaliser\nExec=" + execQuoted(program) +
           " %u\nIcon=korvel\nTerminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/korvel;\nStartupNotify=false\n";
}

}  // namespace korvel::app
