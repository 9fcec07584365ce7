#pragma once
// The connection that owns a well-known bus name, kept from the bus daemon's
// NameOwnerChanged, so that a signal's sender is checked against it without a round trip:
// any peer can send signals as fast as it likes, and each one asked about would hold the
// bus thread (and every real signal behind it) for a call to the daemon.

#include <optional>
#include <string>

#include <systemd/sd-bus.h>

namespace korvel::platform::notify {

class NameOwner {
public:
    NameOwner() = default;
    ~NameOwner();
    NameOwner(const NameOwner&) = delete;
    NameOwner& operator=(const NameOwner&) = delete;

    // On the bus's loop thread, or before the loop runs: starts following who owns `name`
    // on `bus` (the match on NameOwnerChanged and one GetNameOwner go out together and are
    // answered when the loop runs). The sd-bus status of the asking. Destroyed only once
    // the loop has stopped, while the bus still lives.
    int follow(sd_bus* bus, const char* name);

    // On the loop's thread, in a callback: whether `m` comes from the connection that owns
    // the name now. Until the daemon has said who does, it is asked (see sentByOwnerOf).
    bool sent(sd_bus_message* m) const;

    // On the loop's thread: the owner's unique name, "" when nobody owns the name, none
    // while it is not known yet.
    const std::optional<std::string>& owner() const { return owner_; }

private:
    static int changed(sd_bus_message* m, void* self, sd_bus_error*);
    static int answered(sd_bus_message* m, void* self, sd_bus_error*);

    std::string name_;
    std::optional<std::string> owner_;  // on the loop's thread
    sd_bus_slot* match_ = nullptr;
    sd_bus_slot* asked_ = nullptr;
};

}  // namespace korvel::platform::notify
