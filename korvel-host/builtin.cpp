#include "korvel-host/builtin.h"

#include <stdexcept>

#include "korvel-host/load.h"
#include "plugins/limiter/limiter_plugin.h"
#include "plugins/per-device/per_device.h"

namespace korvel_host {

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
