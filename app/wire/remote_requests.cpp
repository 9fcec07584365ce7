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

template <>
struct KeyTable<Plain> {
    static constexpr auto keys = std::tuple{key("enabled", &Plain::enabled),
                                            key("port", &Plain::port),
                                            key("guest_access", &Plain::guestAccess),
                                            key("guests_browse_library", &Plain::guestsBrowseLibrary),
                                            key("fallback", &Plain::fallback),
                                            key("interface", &Plain::interface)};
};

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
