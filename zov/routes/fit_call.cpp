/*
 * Runs a plugin fit under a time bound, one at a time. The caller claims g_fitting and the call
 * itself gives it back, so a fit that outlasts its bound goes on refusing later ones.
 */
#include "zov/routes/fit_call.h"

#include <atomic>
#include <exception>
#include <utility>

#include "base/json.h"
#include "zov/support/bounded_call.h"
#include "zov/support/pacing.h"

namespace zov {

namespace {

// Whether a fit is under way; set until its call returns, however long after its bound.
std::atomic<bool> g_fitting{false};

}  // namespace

std::variant<korvel_host::Result<korvel::json::Value>, StatusText> fit_within(const PluginHandle& plugin,
                                                                              korvel::json::Value message,
                                                                              const FitRefusals& refusals) {
    using Result = korvel_host::Result<korvel::json::Value>;
    // The exchange tests and claims in one step: of two requests arriving together, one gets false
    // and proceeds.
    if (g_fitting.exchange(true)) return StatusText{503, refusals.busy};
    bool started = false;
    // Plugin and message are captured by value because the call may outlive this function.
    auto fitted = call_within<Result>(
        "plugin-fit", pacing().plugin_fit,
        [plugin, message = std::move(message)] {
            Result result;
            try {
                result = plugin->handle(message);
            } catch (const std::exception& e) {
                result = Result::fail(e.what());
            }
            g_fitting.store(false);
            return result;
        },
        &started);
    // A call that never began cannot clear the flag, and later fits would all be refused as busy.
    if (!started) g_fitting.store(false);
    if (!fitted) return StatusText{503, refusals.slow};
    return std::move(*fitted);
}

}  // namespace zov
