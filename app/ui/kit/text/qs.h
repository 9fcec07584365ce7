#pragma once
// A UTF-8 string of the program's own (a name, a number's text) as Qt shows it.

#include <QString>
#include <string>

namespace korvel::app {

inline QString qs(const std::string& utf8) { return QString::fromStdString(utf8); }

}  // namespace korvel::app
