#pragma once
// `EnabledSwitch`: the equaliser's switch as the user throws it. A switch shows at once, a switch
// off ends a band solo, the latest three switches count towards the "compared with the
// equaliser off" mark (three within 20 s), and the daemon is told; while a switch is on its
// way (`sent`) and until the state that took it came (`landed`), the daemon's published
// switch does not replace the user's. A failure no newer switch overtook re-reads the
// daemon's state before it is shown. Main thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/runtime/observed.h"
#include "app/store/store_shared.h"

namespace korvel::app {

class BandSolo;
class HealthDomain;
class NoticesDomain;
class VolumeDomain;

class EnabledSwitch {
public:
    using Date = std::chrono::system_clock::time_point;
    // Tells the store's merge, which holds the switch against older state, that a switch
    // left and that it ended (with the revision it landed at, none when it failed).
    struct Held {
        std::function<void()> sent;
        std::function<void(std::optional<std::int64_t>)> ended;
    };
    EnabledSwitch(StoreShared& shared, HealthDomain& health, BandSolo& solo, VolumeDomain& volumes,
                  NoticesDomain& notices, Held held, std::function<void()> resync);
    EnabledSwitch(const EnabledSwitch&) = delete;
    EnabledSwitch& operator=(const EnabledSwitch&) = delete;

    // The latest switches, oldest first, at most three.
    std::vector<Date> toggles;
    // Whether the user compared the sound with the equaliser on and off since the panel
    // last closed.
    const Observed<bool>& compared() const { return compared_; }

    // Switches the equaliser on or off.
    void set(bool on);
    // The panel closed: the switches before it count no more.
    void panelClosed();

private:
    StoreShared& shared_;
    HealthDomain& health_;
    BandSolo& solo_;
    VolumeDomain& volumes_;
    NoticesDomain& notices_;
    Held held_;
    std::function<void()> resync_;
    Observed<bool> compared_{false};
    void setCompared(bool compared) {
        if (compared_.peek() != compared) compared_.set(compared);
    }
};

}  // namespace korvel::app
