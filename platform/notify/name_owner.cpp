#include "platform/notify/name_owner.h"

#include <cstring>
#include <string_view>

#include "platform/notify/bus_loop.h"

namespace korvel::platform::notify {

namespace {

constexpr const char* kDaemon = "org.freedesktop.DBus";

// The daemon's answer to the AddMatch: a refusal leaves the owner as first asked.
int matchTaken(sd_bus_message*, void*, sd_bus_error*) { return 0; }

}  // namespace

NameOwner::~NameOwner() {
    sd_bus_slot_unref(match_);
    sd_bus_slot_unref(asked_);
}

int NameOwner::follow(sd_bus* bus, const char* name) {
    name_ = name;
    const std::string rule = std::string("type='signal',sender='") + kDaemon + "',path='/org/freedesktop/DBus',interface='" +
                             kDaemon + "',member='NameOwnerChanged',arg0='" + name_ + "'";
    int r = addMatch(bus, &match_, rule.c_str(), changed, matchTaken, this);
    // Asked after the match went out: the daemon takes one connection's messages in
    // order, so every change after the answer comes as a signal after it.
    if (r >= 0)
        r = sd_bus_call_method_async(bus, &asked_, kDaemon, "/org/freedesktop/DBus", kDaemon, "GetNameOwner", answered, this,
                                     "s", name_.c_str());
    return r;
}

bool NameOwner::sent(sd_bus_message* m) const {
    if (!owner_) return sentByOwnerOf(m, name_.c_str());
    const char* sender = sd_bus_message_get_sender(m);
    return sender && !owner_->empty() && *owner_ == sender;
}

int NameOwner::changed(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* owner = static_cast<NameOwner*>(self);
    // Only the daemon speaks as itself: a peer's copy sent straight to us carries its own
    // unique name as the sender.
    const char* sender = sd_bus_message_get_sender(m);
    if (!sender || std::strcmp(sender, kDaemon) != 0) return 0;
    const char *name = nullptr, *before = nullptr, *now = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &before, &now) < 0 || owner->name_ != name) return 0;
    owner->owner_ = now ? now : "";
    return 0;
}

int NameOwner::answered(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* owner = static_cast<NameOwner*>(self);
    owner->asked_ = sd_bus_slot_unref(owner->asked_);
    if (const sd_bus_error* error = sd_bus_message_get_error(m)) {
        if (sd_bus_error_has_name(error, "org.freedesktop.DBus.Error.NameHasNoOwner")) owner->owner_ = "";
        return 0;
    }
    const char* unique = nullptr;
    if (sd_bus_message_read(m, "s", &unique) >= 0 && unique) owner->owner_ = unique;
    return 0;
}

}  // namespace korvel::platform::notify
