#pragma once
// Who uses the phone remote: paired phones, guests with their level, the rule for new
// guests, the pairing window with its code, and the link that pairs a phone again.
// Times are whole seconds since 1970-01-01 00:00 UTC.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "app/json/keys.h"

namespace korvel::app {

struct RemotePhone {
    std::string id;  // the daemon's identifier, used in the phone routes
    std::string name;
    std::int64_t pairedAt = 0;
    std::int64_t lastSeen = 0;
    bool operator==(const RemotePhone&) const = default;
};

enum class GuestLevel { music, musicControls, full };
inline constexpr std::array<GuestLevel, 3> allGuestLevels = {GuestLevel::music, GuestLevel::musicControls,
                                                             GuestLevel::full};

// The level new guests get; `ask` leaves it to the member's invite.
enum class GuestAccess { ask, music, musicControls, full };
inline constexpr std::array<GuestAccess, 4> allGuestAccesses = {GuestAccess::ask, GuestAccess::music,
                                                                GuestAccess::musicControls, GuestAccess::full};

struct RemoteGuest {
    std::string id;
    GuestLevel level = GuestLevel::music;
    std::string name;
    std::int64_t joinedAt = 0;
    std::int64_t expiresAt = 0;
    bool operator==(const RemoteGuest&) const = default;
};

struct PairingWindow {
    std::string code;  // opaque: a new phone types it or carries it in its link
    std::optional<std::int64_t> openUntil;  // none while closed
    std::int64_t failures = 0;  // wrong codes against the current code
    bool operator==(const PairingWindow&) const = default;

    // The time left at `now` (seconds since 1970, with its fraction), rounded up: whole
    // minutes without a limit, a colon, two digits of seconds ("10:00", "180:00").
    std::string countdown(double now) const;
    // Five wrong codes lock the window.
    bool lockedOut() const { return failures >= 5; }
};

// The reply to a request for a link that pairs an existing phone again.
struct RemotePairing {
    std::string url;
    std::int64_t expiresAt = 0;
    bool operator==(const RemotePairing&) const = default;
};

}  // namespace korvel::app

namespace korvel::app::json {

template <>
struct EnumNames<GuestLevel> {
    static constexpr std::array names = {std::pair{GuestLevel::music, "music"},
                                         std::pair{GuestLevel::musicControls, "music_controls"},
                                         std::pair{GuestLevel::full, "full"}};
};
template <>
struct EnumNames<GuestAccess> {
    static constexpr std::array names = {std::pair{GuestAccess::ask, "ask"}, std::pair{GuestAccess::music, "music"},
                                         std::pair{GuestAccess::musicControls, "music_controls"},
                                         std::pair{GuestAccess::full, "full"}};
};
KORVEL_APP_KEYS(RemotePhone,
    key("id", &T::id), key("name", &T::name), key("paired_at", &T::pairedAt), key("last_seen", &T::lastSeen));
KORVEL_APP_KEYS(RemoteGuest,
    key("id", &T::id), key("level", &T::level), key("name", &T::name), key("joined_at", &T::joinedAt),
    key("expires_at", &T::expiresAt));
KORVEL_APP_KEYS(PairingWindow, key("code", &T::code), key("open_until", &T::openUntil), key("failures", &T::failures));
KORVEL_APP_KEYS(RemotePairing, key("url", &T::url), key("expires_at", &T::expiresAt));

// Their readers and writers are compiled once, in remote_people.cpp.
extern template struct RecordCoding<RemotePhone>;
extern template struct RecordCoding<RemoteGuest>;
extern template struct RecordCoding<PairingWindow>;
extern template struct RecordCoding<RemotePairing>;

}  // namespace korvel::app::json
