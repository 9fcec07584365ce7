#pragma once
// `RemoteSource`: what the remote settings read of the store and the commands they send:
// the phone remote's state, its pairing and copied links. Made by the store; once the
// store is gone every read answers nothing and every command does nothing. Reads are
// observed (see `PresetsSource`). Main thread only.

#include <functional>
#include <optional>
#include <string>

#include "app/wire/remote.h"

namespace korvel::app {

struct RemoteSource {
    // Reads.
    std::function<std::optional<Remote>()> remote;
    std::function<bool()> pairingShown;
    std::function<bool()> pairingLockedOut;
    std::function<std::optional<std::string>()> linkCopied;  // the phone whose link was just copied

    // Commands.
    std::function<void(bool)> setRemoteEnabled;
    std::function<void(bool)> showPairing;
    std::function<void(const std::string& phoneID)> copyLink;
    std::function<void(const std::string& phoneID)> revoke;
};

}  // namespace korvel::app
