#include "korvel-host/builtin.h"

#include <cstdint>
#include <stdexcept>
#include <utility>

#include "korvel-host/load.h"
#include "plugins/limiter/limiter_plugin.h"
#include "plugins/per-device/per_device.h"

namespace korvel_host {

namespace {

// A built-in plugin answers a status question the same until it is asked something
// else: its stages' ticks never throw (so none can panic), and it keeps no fault or
// stage preparation of its own. The daemon's fault watch leaves built-in plugins out
// on the strength of this.
template <class P>
constexpr bool answers_only_when_asked =
    !korvel_plugin::detail::HasFault<P> && !korvel_plugin::detail::HasStagePreparation<P> &&
    noexcept(std::declval<typename P::Stage&>().tick(std::declval<double*>(), std::uint32_t{}));

static_assert(answers_only_when_asked<korvel_limiter::LimiterPlugin>);
static_assert(answers_only_when_asked<korvel_per_device::PerDevice>);

}  // namespace

const std::array<const Api*, 2>& builtin_tables() noexcept {
    static const std::array<const Api*, 2> tables = {&korvel_per_device::table(), &korvel_limiter::table()};
    return tables;
}

FramesEntry builtin_frames_entry(const Api& api) noexcept {
    return &api == &korvel_limiter::table() ? korvel_limiter::frames_entry() : nullptr;
}

std::shared_ptr<Plugin> sweep_tune_limiter() {
    static const std::shared_ptr<Plugin> limiter = [] {
        auto plugin = builtin(korvel_limiter::table());
        if (!plugin->configure(korvel::json::Value{{"enabled", true}})) {
            throw std::logic_error("the limiter takes enabled");
        }
        return plugin;
    }();
    return limiter;
}

}  // namespace korvel_host
