#pragma once
// The sound domain with the domains it reads, wired as the store wires them: the plugin
// chain, the volume, the windows and the remotes, over a fake of what the domains share
// and a device status the test sets. The preset in effect is "flat".
#include <functional>
#include <string>
#include <utility>

#include "app/runtime/observed.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/remote_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/domains/volume_domain.h"
#include "app/store/domains/windows_domain.h"
#include "app/wire/device_status.h"

namespace korvel::app::testing {

struct SoundDomains {
    // `resync`: the store is asked to read the daemon's state again.
    SoundDomains(StoreShared& shared, std::function<void()> resync)
        : remotes(shared, {}),
          windows(shared, {}),
          sound(shared, {.plugins = chain,
                         .windows = windows,
                         .volumes = volumes,
                         .inEffect = [] { return std::string("flat"); },
                         .resync = std::move(resync)}),
          volumes(shared, {.status = status, .output = sound.output()}),
          chain(shared, {.output = sound.output(), .status = status, .remotes = remotes}) {}

    Observed<DeviceStatus> status;  // the engine's report, as the daemon's state carries it
    RemoteDomain remotes;
    WindowsDomain windows;
    SoundDomain sound;
    VolumeDomain volumes;
    PluginsDomain chain;
};

}  // namespace korvel::app::testing
