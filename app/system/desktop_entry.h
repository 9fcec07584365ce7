#pragma once
// The XDG desktop entries korvel writes for itself: the autostart entry that starts it at
// login, and the one through which korvel:// links (a sign-in's return) reach it. Each
// throws for a program path that no entry can hold (one with a line break).

#include <string>

namespace korvel::app {

std::string autostartEntry(const std::string& program);
std::string linkEntry(const std::string& program);

}  // namespace korvel::app
