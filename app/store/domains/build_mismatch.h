#pragma once
// The message shown when the daemon's build (`zov`; empty: a build too old to say) does not
// belong to this application's (`app`): after an update that did not finish (`updatedFrom`),
// a restart of the computer; otherwise a restart of korvel. None when they match or either
// is a development build.

#include <optional>
#include <string>

#include "app/client/app_message.h"

namespace korvel::app {

std::optional<AppMessage> buildMismatchMessage(const std::optional<std::string>& updatedFrom, const std::string& app,
                                               const std::optional<std::string>& zov);

}  // namespace korvel::app
