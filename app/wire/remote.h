#pragma once
// The phone remote's whole state as the daemon reports it (GET /remote, the replies of
// the remote routes, the "remote" event). Each one replaces the store's copy whole.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/json/keys.h"
#include "app/wire/remote_lan.h"
#include "app/wire/remote_people.h"

namespace korvel::app {

struct RemoteHttps {
    enum class State {
        provisioning,
        waitingForDns,
        issuing,
        ready,
        renewing,
        updatingAddress,  // the host name is being pointed at this computer's current address
        retrying,         // the next attempt is due at `nextRetryAt`
        expired,
        keyUnavailable,
        listenerFailed,
    };
    State state = State::provisioning;
    std::optional<std::string> hostname;
    std::optional<std::string> urlBase;
    std::optional<std::string> ca;  // the certificate authority, as the daemon names it
    std::optional<std::int64_t> certificateExpiresAt;
    std::optional<std::string> error;
    std::optional<std::int64_t> nextRetryAt;
    bool operator==(const RemoteHttps&) const = default;
};

// The unencrypted listener that phones reach by IP address.
struct RemoteFallback {
    bool enabled = false;
    std::int64_t port = 0;
    bool running = false;
    std::optional<std::string> urlBase;
    std::optional<std::string> error;
    bool operator==(const RemoteFallback&) const = default;
};

struct Remote {
    bool enabled = false;
    std::int64_t port = 0;
    bool running = false;
    std::optional<std::string> urlBase;  // scheme, host and port, no path
    std::optional<std::string> error;
    std::vector<RemotePhone> phones;
    PairingWindow pairing;
    std::vector<RemoteGuest> guests;
    GuestAccess guestAccess = GuestAccess::ask;
    std::optional<bool> guestsBrowseLibrary;
    std::optional<RemoteHttps> https;
    std::optional<RemoteFallback> fallback;
    std::optional<RemoteLan> lan;
    bool operator==(const Remote&) const = default;

    // The link a new phone opens to pair: the chosen base (the fallback's with
    // `unencrypted`), "/#c=" and the pairing code; none without a base.
    std::optional<std::string> pairingURL(bool unencrypted) const;
};

}  // namespace korvel::app

namespace korvel::app::json {

template <>
struct EnumNames<RemoteHttps::State> {
    using S = RemoteHttps::State;
    static constexpr std::array names = {
        std::pair{S::provisioning, "provisioning"},   std::pair{S::waitingForDns, "waiting_for_dns"},
        std::pair{S::issuing, "issuing"},             std::pair{S::ready, "ready"},
        std::pair{S::renewing, "renewing"},           std::pair{S::updatingAddress, "updating_address"},
        std::pair{S::retrying, "retrying"},           std::pair{S::expired, "expired"},
        std::pair{S::keyUnavailable, "key_unavailable"}, std::pair{S::listenerFailed, "listener_failed"}};
};
KORVEL_APP_KEYS(RemoteHttps,
    key("state", &T::state), key("hostname", &T::hostname), key("url_base", &T::urlBase), key("ca", &T::ca),
    key("certificate_expires_at", &T::certificateExpiresAt), key("error", &T::error),
    key("next_retry_at", &T::nextRetryAt));
KORVEL_APP_KEYS(RemoteFallback,
    key("enabled", &T::enabled), key("port", &T::port), key("running", &T::running), key("url_base", &T::urlBase),
    key("error", &T::error));
KORVEL_APP_KEYS(Remote,
    key("enabled", &T::enabled), key("port", &T::port), key("running", &T::running), key("url_base", &T::urlBase),
    key("error", &T::error), key("phones", &T::phones), key("pairing", &T::pairing), key("guests", &T::guests),
    key("guest_access", &T::guestAccess), key("guests_browse_library", &T::guestsBrowseLibrary),
    key("https", &T::https), key("fallback", &T::fallback), key("lan", &T::lan));

// Their readers and writers are compiled once, in remote.cpp.
extern template struct RecordCoding<RemoteHttps>;
extern template struct RecordCoding<RemoteFallback>;
extern template struct RecordCoding<Remote>;

}  // namespace korvel::app::json
