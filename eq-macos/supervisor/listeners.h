#pragma once
// The listener callbacks that tell the supervisor what changed. They run on the
// audio server's notification thread, take no lock of the supervisor state and only
// record two process-wide values and send a message. Their client data is the
// process-lifetime message sender (a `MsgSender*`).

#include <atomic>
#include <cstdint>
#include <optional>

#include "eq-macos/supervisor/msg.h"
#include "eq-macos/support/error.h"
#include "platform/audio/server.h"
#include "platform/audio/types.h"

namespace korvel::engine {

// Set by `service_restarted`; taken and cleared by the supervisor's reconcile.
extern std::atomic<bool> SERVICE_RESTARTED;
// The monotonic time in ns (of the sender's clock) of the last notification that the
// default output device changed, or of the reconcile that read the change before its
// notification came (`Supervised::date_change_read_first`).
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

// Any thread but the IO thread. Adds `callback` on `address` of `object` with the
// message sender as client data: nothing, or {"watch audio property", status}.
std::optional<Error> listen_with(audio::Server& server, audio::ObjectId object, audio::Address address,
                                 MsgSender* sender, audio::Listener callback);
// The same with `property_changed` on {selector, global, element 0}.
std::optional<Error> listen(audio::Server& server, audio::ObjectId object, audio::Selector selector, MsgSender* sender);
// `listen` on the system object's unconnected players, where the server tells them (once,
// however often it is called).
void listen_unlinked(audio::Server& server, MsgSender* sender);
// Removes what `listen_unlinked` added (nothing when it added nothing).
void unlisten_unlinked(audio::Server& server, MsgSender* sender);
// The same with `apps_changed`.
std::optional<Error> listen_apps(audio::Server& server, audio::ObjectId object, audio::Selector selector,
                                 MsgSender* sender);

}  // namespace korvel::engine
