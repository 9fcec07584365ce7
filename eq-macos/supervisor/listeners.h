#pragma once
// The listener callbacks that tell the supervisor what changed. They run on the
// audio server's notification thread, take no lock of the supervisor state and only
// record two process-wide values and send a message. Their client data is the
// process-lifetime message sender (a `MsgSender*`).

#include <atomic>
#include <cstdint>

#include "platform/audio/types.h"

namespace korvel::engine {

// Set by `service_restarted`; taken and cleared by the supervisor's reconcile.
extern std::atomic<bool> SERVICE_RESTARTED;
// The monotonic time in ns (of the sender's clock) of the last notification that the
// default output device changed.
extern std::atomic<std::uint64_t> OUTPUT_CHANGED_AT;

// Notification thread. Sends Changed; first stamps OUTPUT_CHANGED_AT when the
// system object's default output is among the addresses.
audio::Status property_changed(audio::ObjectId object, std::uint32_t count, const audio::Address* addresses,
                               void* client);
// Notification thread. Sends Apps.
audio::Status apps_changed(audio::ObjectId object, std::uint32_t count, const audio::Address* addresses,
                           void* client);
// Notification thread. Sets SERVICE_RESTARTED, then sends Reconcile.
audio::Status service_restarted(audio::ObjectId object, std::uint32_t count, const audio::Address* addresses,
                                void* client);

}  // namespace korvel::engine
