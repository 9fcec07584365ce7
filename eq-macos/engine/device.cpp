/*
 * Reads properties of audio objects through `audio::Server` and turns the replies into typed
 * values. A reply is used only when the status is ok and the variant holds the expected type.
 * Readers of a single value report a wrong type as `status::param`, `object_list` gives an empty
 * list for it, and the yes-or-no helpers answer false. No state is kept between calls, so they can
 * come in any order.
 */
#include "eq-macos/engine/device.h"

#include <algorithm>

namespace korvel::engine {

using audio::Address;
using audio::Scope;
using audio::Selector;
using audio::Value;
namespace status = audio::status;

const char* transport_label(Transport kind) {
    switch (kind) {
    case Transport::BuiltIn: return "built-in";
    case Transport::Bluetooth: return "Bluetooth";
    case Transport::Usb: return "USB";
    case Transport::HdmiOrDisplayPort: return "HDMI or DisplayPort";
    case Transport::Aggregate: return "aggregate";
    case Transport::Other: break;
    }
    return "other";
}

Result<audio::ObjectId> default_output(audio::Server& server) {
    Value v;
    audio::Status st = server.get(audio::system_object, Address{Selector::default_output}, v);
    if (st != status::ok) return Error{"find default output device", st};
    if (audio::byte_size(v) != 4 || !std::holds_alternative<std::uint32_t>(v))
        return Error{"find default output device", status::param};
    return std::get<std::uint32_t>(v);
}

Result<audio::ObjectId> device_of(audio::Server& server, const std::string& uid) {
    Value v, q = uid;
    // The uid is the input of the translation and travels as the qualifier, by pointer beside the
    // address.
    audio::Status st = server.get(audio::system_object, Address{Selector::translate_uid_to_device}, v, &q);
    if (st != status::ok) return Error{"find the output device", st};
    if (!std::holds_alternative<std::uint32_t>(v)) return Error{"find the output device", status::param};
    // The lookup can succeed and still find nothing: object 0 then stands for an unknown uid and
    // becomes an error here, so callers never get 0 as a device.
    if (std::get<std::uint32_t>(v) == 0) return Error{"find the output device", status::bad_device};
    return std::get<std::uint32_t>(v);
}

Result<std::string> string_property(audio::Server& server, audio::ObjectId object, Selector selector,
                                    const char* label) {
    Value v;
    audio::Status st = server.get(object, Address{selector}, v);
    if (st != status::ok) return Error{label, st};
    if (audio::byte_size(v) != 8 || !std::holds_alternative<std::string>(v)) return Error{label, status::param};
    return std::get<std::string>(v);
}

std::optional<std::string> output_uid(audio::Server& server) {
    auto device = default_output(server);
    // Both failures collapse into no value, so a caller that needs the status has to use the two
    // readers itself.
    if (std::holds_alternative<Error>(device)) return std::nullopt;
    auto uid = string_property(server, std::get<audio::ObjectId>(device), Selector::device_uid, "read UID");
    if (std::holds_alternative<Error>(uid)) return std::nullopt;
    return std::get<std::string>(uid);
}

Result<std::vector<audio::ObjectId>> object_list(audio::Server& server, audio::ObjectId object, const Address& address,
                                                 const char* label) {
    std::size_t bytes = 0;
    audio::Status st = server.get_size(object, address, bytes);
    if (st != status::ok) return Error{label, st};
    std::vector<audio::ObjectId> ids;
    // Fewer bytes than one id takes mean an empty list, which is a success and not an error.
    if (bytes < 4) return ids;
    Value v;
    st = server.get(object, address, v);
    if (st != status::ok) return Error{label, st};
    if (auto* list = std::get_if<std::vector<audio::ObjectId>>(&v)) {
        // The list can change between the two reads, so it is cut to the size announced first: 8
        // bytes allow 2 ids even if 3 arrive, and if only 1 arrives, 1 is kept.
        std::size_t room = bytes / 4;
        ids.assign(list->begin(), list->begin() + static_cast<std::ptrdiff_t>(std::min(room, list->size())));
    }
    return ids;
}

Transport transport(audio::Server& server, audio::ObjectId device) {
    Value v;
    if (server.get(device, Address{Selector::transport_type}, v) != status::ok || !std::holds_alternative<std::uint32_t>(v))
        return Transport::Other;
    using T = audio::Transport;
    // The number is cast unchecked, so it may match no enumerator; `default` catches that and
    // gives `Other`.
    switch (static_cast<T>(std::get<std::uint32_t>(v))) {
    case T::built_in: return Transport::BuiltIn;
    case T::bluetooth:
    case T::bluetooth_le: return Transport::Bluetooth;
    case T::usb: return Transport::Usb;
    case T::hdmi:
    case T::display_port: return Transport::HdmiOrDisplayPort;
    case T::aggregate:
    case T::auto_aggregate: return Transport::Aggregate;
    default: return Transport::Other;
    }
}

bool outputs_audio(audio::Server& server, std::int32_t pid) {
    Value object, q = pid;
    // Object 0 means that the audio server has no process object for this pid, which counts as not
    // playing, just like a failed read.
    if (server.get(audio::system_object, Address{Selector::translate_pid_to_process}, object, &q) != status::ok ||
        !std::holds_alternative<std::uint32_t>(object) || std::get<std::uint32_t>(object) == 0)
        return false;
    Value running;
    if (server.get(std::get<std::uint32_t>(object), Address{Selector::process_running_output}, running) != status::ok ||
        !std::holds_alternative<std::uint32_t>(running))
        return false;
    return std::get<std::uint32_t>(running) != 0;
}

Result<double> nominal_rate(audio::Server& server, audio::ObjectId device) {
    audio::Value v;
    audio::Status st = server.get(device, audio::Address{audio::Selector::nominal_rate}, v);
    if (st != audio::status::ok) return Error{"read sample rate", st};
    if (!std::holds_alternative<double>(v)) return Error{"read sample rate", audio::status::param};
    return std::get<double>(v);
}

bool alive(audio::Server& server, audio::ObjectId device) {
    audio::Value v;
    return server.get(device, audio::Address{audio::Selector::is_alive}, v) == audio::status::ok &&
           std::holds_alternative<std::uint32_t>(v) && std::get<std::uint32_t>(v) != 0;
}

bool any_process_plays(audio::Server& server) {
    auto processes = object_list(server, audio::system_object, Address{Selector::process_object_list}, "list processes");
    const auto* ids = std::get_if<std::vector<audio::ObjectId>>(&processes);
    if (!ids) return false;
    // A process may end between the listing and its own read. The failed read passes it by and the
    // search goes on, stopping at the first process that plays.
    return std::any_of(ids->begin(), ids->end(), [&](audio::ObjectId process) {
        Value running;
        return server.get(process, Address{Selector::process_running_output}, running) == status::ok &&
               std::holds_alternative<std::uint32_t>(running) && std::get<std::uint32_t>(running) != 0;
    });
}

}  // namespace korvel::engine
