#pragma once
// What the Remote tab shows for a state of the store: its sections in order, and the
// texts of its rows that depend on time, names and sign-ins.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "app/store/sources/own_sign_in.h"
#include "app/wire/remote.h"

namespace korvel::app::settings {

enum class RemoteSection {
    remote,          // the header with its switch and status, and Advanced
    pairing,         // the listener runs
    phones,
    guests,
    playFromPhones,  // the listener runs and the streaming plugin is on
    waiting,         // no remote state yet: only the waiting line
    off,             // the remote plugin is off: only the off line
};

// The remote plugin off wins over everything; no state yet shows only the waiting line.
std::vector<RemoteSection> remoteSections(bool remoteOn, bool streamingOn, const std::optional<Remote>& remote);

// "Signed in to Apple Music, TIDAL" for the services ("apple", "tidal"); none for none.
std::optional<QString> signInLine(const std::vector<std::string>& services);
// This computer's TIDAL account as its row shows it, two lines: the username, else the
// e-mail address, else "Signed in"; then the details: beside a username its e-mail
// address and country (those known, ", " between), else the country alone; the details
// line may be empty.
std::vector<QString> tidalAccountLines(const OwnAccount& account);
// "Revoke Work phone?", or "Revoke this phone?" without a name.
QString revokeTitle(const std::optional<std::string>& name);

}  // namespace korvel::app::settings
