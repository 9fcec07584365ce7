#pragma once
// Small hardware helpers of the engine: finding devices, reading text and object-list
// properties, the transport kind of a device and whether a process plays audio.
// Control threads only (never the IO thread).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "eq-macos/support/error.h"
#include "platform/audio/server.h"

namespace korvel::engine {

template <typename T>
using Result = std::variant<T, Error>;

// Transport kinds with the labels log lines use.
enum class Transport : std::uint8_t { BuiltIn = 0, Bluetooth, Usb, HdmiOrDisplayPort, Aggregate, Other };
const char* transport_label(Transport kind);

Result<audio::ObjectId> default_output(audio::Server& server);
Result<audio::ObjectId> device_of(audio::Server& server, const std::string& uid);
std::optional<std::string> output_uid(audio::Server& server);
Result<std::string> string_property(audio::Server& server, audio::ObjectId object, audio::Selector selector,
                                    const char* label);
Result<std::vector<audio::ObjectId>> object_list(audio::Server& server, audio::ObjectId object,
                                                 const audio::Address& address, const char* label);
Transport transport(audio::Server& server, audio::ObjectId device);
// The nominal sample rate in Hz; {"read sample rate", status} when unreadable.
Result<double> nominal_rate(audio::Server& server, audio::ObjectId device);
// Whether the device reads as alive (a failed read counts as not alive).
bool alive(audio::Server& server, audio::ObjectId device);
bool outputs_audio(audio::Server& server, std::int32_t pid);
// Whether any process plays audio now (a failed read counts as none).
bool any_process_plays(audio::Server& server);

}  // namespace korvel::engine
