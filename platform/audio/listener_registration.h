#pragma once
// A listener registered on an object's property, as a server keeps it: each notification
// queues a copy, delivered only while the registration (by its id) still stands.

#include <cstdint>

#include "platform/audio/types.h"

namespace korvel::audio {

struct ListenerRegistration {
    std::uint64_t id;
    ObjectId object;
    Address address;
    Listener fn;
    void* client;
};

}  // namespace korvel::audio
