#pragma once
// A fit asked of the "personal-autoeq" plugin (the room fit and the AutoEq headphone
// fit alike): one at a time, since both ask the same instance, and answered within a
// bound (the pacing's `plugin_fit`). A fit that hangs keeps only its own thread; until
// it returns, the next fit is refused at once as busy. Any thread.

#include <string>
#include <variant>

#include "base/json_fwd.h"
#include "korvel-host/plugin.h"
#include "zov/plugins/list.h"
#include "zov/support/status_text.h"

namespace zov {

// The sentences of a fit that cannot be had now.
struct FitRefusals {
    std::string busy;  // an earlier fit has not returned
    std::string slow;  // this one did not return within its bound
};

// The plugin's answer to `message`, or a 503 with one of `refusals`' sentences.
std::variant<korvel_host::Result<korvel::json::Value>, StatusText> fit_within(const PluginHandle& plugin,
                                                                              korvel::json::Value message,
                                                                              const FitRefusals& refusals);

}  // namespace zov
