#pragma once
// What the application asks of the phone remote: a partial change of its settings (POST
// /remote), a phone's new name (POST /remote/phones/{id}), and the remote plugin's
// member of the plugin map, which carries nothing but its presence.

#include <optional>
#include <string>

#include "app/json/keys.h"
#include "app/wire/presence.h"
#include "app/wire/remote_people.h"

namespace korvel::app {

// Only the members that are set are sent; the daemon leaves the others as they are.
struct RemoteRequest {
    std::optional<bool> enabled;
    std::optional<std::int64_t> port;
    std::optional<GuestAccess> guestAccess;
    std::optional<bool> guestsBrowseLibrary;
    std::optional<bool> fallback;
    // Not set: no key. Set to none: the automatic choice, sent as null. Set to a name.
    std::optional<std::optional<std::string>> interface;
    bool operator==(const RemoteRequest&) const = default;
};

struct PhoneName {
    std::string name;
    bool operator==(const PhoneName&) const = default;
};

struct RemoteSettings {
    bool operator==(const RemoteSettings&) const = default;
};

}  // namespace korvel::app

namespace korvel::app::json {

template <>
struct Coding<RemoteRequest> {
    static RemoteRequest read(const Value& v, const Path& path);
    static Value write(const RemoteRequest& r, const Path& path);
};
KORVEL_APP_KEYS(PhoneName, key("name", &T::name));
template <>
struct Coding<RemoteSettings> : wire::PresenceCoding<RemoteSettings> {};

// Their readers and writers are compiled once, in remote_requests.cpp.
extern template struct RecordCoding<PhoneName>;

}  // namespace korvel::app::json
