#pragma once
// `RemotePart`: the store's state of the phone remote, one of the parts `EQStore` is made of and
// owns. The store's operations keep it; windows read it only through their sources. Main thread
// only.

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "app/runtime/observed.h"
#include "app/wire/remote.h"

namespace korvel::app {

struct RemotePart {
    // The phone remote: pairing and copied links as the remote settings show them.
    Observed<bool> pairingShown{false};
    Observed<std::set<std::string>> pairingKnown;  // phones already paired when pairing opened
    Observed<bool> pairingLockedOut{false};
    Observed<std::optional<std::string>> linkCopied;  // the phone whose link was just copied
    Observed<bool> pairingLinkCopied{false};
    Observed<std::optional<std::string>> pictureQRText;

    // The remote's state as last read.
    Observed<std::optional<Remote>> remote;

    // Told whether the phone remote runs, after the player bridge and the phone
    // measurement; unset: nobody else listens.
    std::function<void(bool)> followRemoteRunning;
};

}  // namespace korvel::app
