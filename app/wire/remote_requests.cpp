#include "app/wire/remote_requests.h"

#include "app/json/coding.h"

namespace korvel::app::json {

namespace {

// The members that travel the ordinary way; `interface` is handled apart.
struct Plain {
    std::optional<bool> enabled;
    std::optional<std::int64_t> port;
    std::optional<GuestAccess> guestAccess;
    std::optional<bool> guestsBrowseLibrary;
    std::optional<bool> fallback;
    std::optional<std::string> interface;
};

}  // namespace

KORVEL_APP_KEYS(Plain,
    key("enabled", &T::enabled), key("port", &T::port), key("guest_access", &T::guestAccess),
    key("guests_browse_library", &T::guestsBrowseLibrary), key("fallback", &T::fallback),
    key("interface", &T::interface));

RemoteRequest Coding<RemoteRequest>::read(const Value& v, const Path& path) {
    Plain p = json::read<Plain>(v, path);
    RemoteRequest r{p.enabled, p.port, p.guestAccess, p.guestsBrowseLibrary, p.fallback, std::nullopt};
    // A null reads as "not set": the automatic choice cannot be read back.
    if (p.interface) r.interface = p.interface;
    return r;
}

Value Coding<RemoteRequest>::write(const RemoteRequest& r, const Path& path) {
    Value out = json::write(Plain{r.enabled, r.port, r.guestAccess, r.guestsBrowseLibrary, r.fallback, std::nullopt},
                            path);
    if (r.interface) out["interface"] = json::write(*r.interface, path.member("interface"));
    return out;
}

template struct RecordCoding<PhoneName>;

}  // namespace korvel::app::json
