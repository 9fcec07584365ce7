#pragma once
// The words the settings use for model values, so every view that shows a value words it
// the same way: an output's kind, the volume moved to the device, a guest's level and end,
// what guests may do, the remote's certificate state, the network choices, why phones can't
// use this computer's Apple Music, and when a phone was last seen. Each reads only its
// arguments (and the current locale and time zone).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QString>

#include "app/store/sources/own_sign_in.h"
#include "app/wire/output_profile.h"
#include "app/wire/remote.h"
#include "app/wire/volume.h"

namespace korvel::app::settings {

QString settingsText(OutputKind kind);
// "2.5 dB moved to the device" in the locale's digits; none unless something above 0 dB was moved.
std::optional<QString> settingsMovedNote(const Volume& volume);
QString settingsText(GuestLevel level);
// The guest's level and the local hour and minute it ends, on a 24-hour clock whatever the
// locale's style ("Music + Controls, until 09:05").
QString settingsDetail(const RemoteGuest& guest);
// What guests may do at this access level, as a sentence.
QString settingsAllows(GuestAccess access);
QString settingsText(RemoteHttps::State state);
// The network picker's rows in the order of `RemoteLan::choices`: "Automatic", one
// "name (address)" per interface, and a configured interface that has gone "(not connected)".
std::vector<std::pair<std::optional<std::string>, QString>> settingsChoices(const RemoteLan& lan);
// Why phones can't browse Apple Music through this computer, in the Remote tab's words: the
// music services file doesn't set it up, Apple didn't confirm this computer's storefront, or
// no player holds korveld's stream (`told` none), so korveld tells phones nothing plays here.
// None once phones browse its catalogue: its songs never play on this computer, and phones
// find them on TIDAL, which the row itself says.
std::optional<QString> settingsWhy(const std::optional<AppleForPhones>& told);
// "Last seen " and how long ago `when` was at `now`, in words ("5 minutes ago", "yesterday");
// both are seconds since 1970.
QString lastSeen(std::int64_t when, std::int64_t now);

}  // namespace korvel::app::settings
