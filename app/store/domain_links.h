#pragma once
// `DomainLinks`: what a change in one part of the store starts in the others, installed
// once the domains are built:
// - the connection and the switch reach the volume (its unread state, its switch) and the
//   notices; the EQ options, the device status and the output drop the engine gain, and the
//   status's output moves the notices and the volume;
// - the output reaches the headphone question, the clipping and device notifiers, the
//   volume and the limiter's frames;
// - the panel's opening and closing reach the tips, the notices, the stages just switched
//   on, the switches counted, the compare, the report of the edits and the headphone
//   question.
// Main thread only.

#include <vector>

#include "app/runtime/observed.h"
#include "app/store/store_connection.h"
#include "app/wire/device_status.h"

namespace korvel::app {

class CompareHold;
class EditingDomain;
class EnabledSwitch;
class HeadphonesDomain;
class HealthDomain;
class LevelsDomain;
class NoticesDomain;
class PluginsDomain;
class SoundDomain;
class VolumeDomain;
class WindowsDomain;

class ConnectionLoop;

class DomainLinks {
public:
    // The connection and the daemon's health the links follow.
    struct Core {
        ConnectionLoop& connection;
        HealthDomain& health;
    };
    struct Domains {
        SoundDomain& sound;
        PluginsDomain& plugins;
        VolumeDomain& volumes;
        LevelsDomain& levels;
        HeadphonesDomain& headphones;
        NoticesDomain& notices;
        WindowsDomain& windows;
        CompareHold& compare;
        EditingDomain& editing;
        EnabledSwitch& enabledSwitch;
    };
    DomainLinks(Core core, Domains domains) : core_(core), d_(domains) {}
    DomainLinks(const DomainLinks&) = delete;
    DomainLinks& operator=(const DomainLinks&) = delete;

    // The connection, the switch, the EQ options and the device status.
    void followCore();
    // The panel's opening and closing.
    void followPanel();
    // The output, and the headphone question's own following.
    void followOutput();

private:
    Core core_;
    Domains d_;
};

}  // namespace korvel::app
