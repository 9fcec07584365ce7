#pragma once
// The domains of the current output as the store wires them, for a domain that reads the
// output, its plugins or its windows: the sound, its volume and plugin chain, the windows
// and the remotes, over a fake of what the domains share and a device status the test
// sets. Nothing re-reads the daemon's state; the preset in effect is "flat".
#include <string>

#include "app/runtime/observed.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/remote_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/domains/volume_domain.h"
#include "app/store/domains/windows_domain.h"
#include "app/wire/device_status.h"

namespace korvel::app::testing {

struct OutputDomains {
    OutputDomains(StoreShared& shared, const Observed<DeviceStatus>& status)
        : remotes{shared, {}},
          windows{shared, {}},
          sound{shared, {.chain = chain, .windows = windows, .volumes = volumes,
                         .inEffect = [] { return std::string("flat"); }, .resync = [] {}}},
          volumes{shared, {.status = status, .output = sound.output()}},
          chain{shared, {.output = sound.output(), .status = status, .remotes = remotes}} {}
    OutputDomains(const OutputDomains&) = delete;
    OutputDomains& operator=(const OutputDomains&) = delete;

    RemoteDomain remotes;
    WindowsDomain windows;
    SoundDomain sound;
    VolumeDomain volumes;
    PluginsDomain chain;
};

}  // namespace korvel::app::testing
