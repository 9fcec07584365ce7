#include "eq-macos/supervisor/listeners.h"

#include <algorithm>

#include "eq-macos/supervisor/msg.h"

namespace korvel::engine {

std::atomic<bool> SERVICE_RESTARTED{false};
std::atomic<std::uint64_t> OUTPUT_CHANGED_AT{0};

audio::Status property_changed(audio::ObjectId object, std::uint32_t count, const audio::Address* addresses,
                               void* client) {
    auto* sender = static_cast<MsgSender*>(client);
    if (object == audio::system_object) {
        for (std::uint32_t i = 0; i < count; ++i) {
            if (addresses[i].selector != audio::Selector::default_output) continue;
            if (auto* clock = sender->clock())
                OUTPUT_CHANGED_AT.store(static_cast<std::uint64_t>(clock->now().time_since_epoch().count()));
            break;
        }
    }
    // A device's new rate is followed at once: forced while the speakers sleep, it is the
    // rate they wake at, and an engine still at the old one when they do plays the first
    // cycles at the wrong rate and is then retuned under the sound. Nothing else of a
    // rate change comes in a burst to wait out.
    const bool rate = object != audio::system_object &&
                      std::any_of(addresses, addresses + count, [](const audio::Address& a) {
                          return a.selector == audio::Selector::nominal_rate;
                      });
    sender->send(rate ? Msg::Reconcile : Msg::Changed);  // a supervisor that is gone drops it
    return audio::status::ok;
}

audio::Status apps_changed(audio::ObjectId, std::uint32_t, const audio::Address*, void* client) {
    static_cast<MsgSender*>(client)->send(Msg::Apps);
    return audio::status::ok;
}

audio::Status service_restarted(audio::ObjectId, std::uint32_t, const audio::Address*, void* client) {
    SERVICE_RESTARTED.store(true);
    static_cast<MsgSender*>(client)->send(Msg::Reconcile);
    return audio::status::ok;
}

std::optional<Error> listen_with(audio::Server& server, audio::ObjectId object, audio::Address address,
                                 MsgSender* sender, audio::Listener callback) {
    if (audio::Status st = server.add_listener(object, address, callback, sender); st != audio::status::ok)
        return Error{"watch audio property", st};
    return std::nullopt;
}

std::optional<Error> listen(audio::Server& server, audio::ObjectId object, audio::Selector selector, MsgSender* sender) {
    return listen_with(server, object, audio::Address{selector}, sender, &property_changed);
}

namespace {
const audio::Address unlinked_address{audio::Selector::unlinked_processes};
}  // namespace

void listen_unlinked(audio::Server& server, MsgSender* sender) {
    if (!server.has(audio::system_object, unlinked_address)) return;
    unlisten_unlinked(server, sender);
    (void)listen(server, audio::system_object, audio::Selector::unlinked_processes, sender);
}

void unlisten_unlinked(audio::Server& server, MsgSender* sender) {
    server.remove_listener(audio::system_object, unlinked_address, &property_changed, sender);
}

std::optional<Error> listen_apps(audio::Server& server, audio::ObjectId object, audio::Selector selector,
                                 MsgSender* sender) {
    return listen_with(server, object, audio::Address{selector}, sender, &apps_changed);
}

}  // namespace korvel::engine
