#pragma once
// The words a window shows for an English sentence: its translation in the user's language,
// or the English sentence itself when there is none.

#include <QString>
#include <string>

#include "app/client/app_message.h"

namespace korvel::app {

inline QString say(const std::string& english) { return QString::fromStdString(localized(english)); }

}  // namespace korvel::app
